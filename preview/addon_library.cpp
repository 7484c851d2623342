// addon_library.cpp — dlopen, dlsym and the checks a host makes on the way.

#include "addon_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace preview {
namespace {

// Looks up one export into a pointer of the export's own type.
template <typename Fn>
bool Resolve(void* handle, const char* name, const std::string& path, Fn* out, std::string* error) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    *error = path + " lacks the export \"" + name + "\"";
    return false;
  }
  *out = reinterpret_cast<Fn>(symbol);
  return true;
}

std::string OneLine(const char* text) {
  std::string s = text != nullptr ? text : "unknown reason";
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

bool CheckAddonFolder(const std::string& dir, std::string* error) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    *error = "add-on folder not found: " + dir + " (" + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "not an add-on folder (not a directory): " + dir;
    return false;
  }
  return true;
}

AddonLibrary::~AddonLibrary() { Close(); }

bool AddonLibrary::Open(const std::string& addonDir, std::string* error) {
  Close();
  if (!CheckAddonFolder(addonDir, error)) return false;
  const std::string path = addonDir + "/" + kAddonLibraryName;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = "no add-on library in " + addonDir + ": " + kAddonLibraryName + " is missing";
    return false;
  }
  // The path always holds a '/', so dlopen takes it as it is and never
  // searches the library path for a library of the same name.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = "cannot load " + path + ": " + OneLine(dlerror());
    return false;
  }
  bool ok = Resolve(handle_, "get_addon", path, &get_addon, error) &&
            Resolve(handle_, "Create", path, &Create, error) && Resolve(handle_, "Stop", path, &Stop, error) &&
            Resolve(handle_, "Destroy", path, &Destroy, error) &&
            Resolve(handle_, "GetStatus", path, &GetStatus, error) &&
            Resolve(handle_, "HasSettings", path, &HasSettings, error) &&
            Resolve(handle_, "GetSettings", path, &GetSettings, error) &&
            Resolve(handle_, "FreeSettings", path, &FreeSettings, error) &&
            Resolve(handle_, "SetSetting", path, &SetSetting, error);
  if (!ok) Close();
  return ok;
}

void AddonLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  get_addon = nullptr;
  Create = nullptr;
  Stop = nullptr;
  Destroy = nullptr;
  GetStatus = nullptr;
  HasSettings = nullptr;
  GetSettings = nullptr;
  FreeSettings = nullptr;
  SetSetting = nullptr;
}

}  // namespace preview
