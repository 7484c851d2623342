// addon_library.cpp — dlopen, dlsym and the checks a host makes on the way.

#include "addon_library.h"

#include "addon_entry_points.h"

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
  bool ok = addon_entry_points::ResolveAll(this, [&](const char* name, auto* out) {
    return Resolve(handle_, name, path, out, error);
  });
  if (!ok) Close();
  return ok;
}

void AddonLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  addon_entry_points::ForgetAll(this);
}

}  // namespace preview
