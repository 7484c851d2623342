// addon_module.cpp — LoadLibrary, GetProcAddress and the checks a host makes
// on the way.

#include "addon_module.h"

#include "../addon_entry_points.h"

#include "win_util.h"

namespace rillora_host {
namespace {

template <typename Fn>
bool Resolve(HMODULE module, const char* name, const std::string& path, Fn* out, std::string* error) {
  FARPROC symbol = GetProcAddress(module, name);
  if (symbol == nullptr) {
    *error = path + " lacks the export \"" + name + "\"";
    return false;
  }
  *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(symbol));
  return true;
}

}  // namespace

AddonModule::~AddonModule() { Close(); }

bool AddonModule::Open(const std::string& addonDir, std::string* error) {
  Close();
  const DWORD attributes = GetFileAttributesA(addonDir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = "add-on folder not found: " + addonDir + " (" + SystemMessage(GetLastError()) + ")";
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error = "not an add-on folder (not a directory): " + addonDir;
    return false;
  }
  std::string path = addonDir;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += kAddonLibraryName;
  if (!IsFile(path)) {
    *error = std::string("no add-on library in ") + addonDir + ": " + kAddonLibraryName + " is missing";
    return false;
  }
  // A full path with the altered search order: the DLL's own dependencies
  // are looked for next to it first, and no other DLL of the same name is
  // ever taken. No error dialog box: a headless run must not wait for one.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  module_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD code = GetLastError();
  SetErrorMode(oldMode);
  if (module_ == nullptr) {
    *error = "cannot load " + path + ": " + SystemMessage(code);
    return false;
  }
  const bool ok = addon_entry_points::ResolveAll(this, [&](const char* name, auto* out) {
    return Resolve(module_, name, path, out, error);
  });
  if (!ok) Close();
  return ok;
}

void AddonModule::Close() {
  if (module_ != nullptr) FreeLibrary(module_);
  module_ = nullptr;
  addon_entry_points::ForgetAll(this);
}

}  // namespace rillora_host
