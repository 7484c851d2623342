// texture.cpp — the image on the water: one named file, or a random pick from
// a folder, loaded into the run's texture.
//
// A named file always wins; the folder is only listed when no name is set.
// Folder entries are candidates unless their name is shorter than four
// characters or ends in ".txt" (any case); subfolders are not told apart, so
// a subfolder can be picked and then fails to load. The pick is a reservoir
// sample: one rand() per candidate, in listing order, and candidate k (from 0)
// replaces the choice when rand() % (k + 1) is 0, which gives every candidate
// the same chance. The old texture goes only when there is something to load;
// a load that fails then leaves no texture until a later change succeeds.
#include "render/texture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "crt/crt.h"
#include "d3dx9/d3dx9.h"

namespace rillora {

namespace {

// LoadTextureFile's result when the file opened but could not be read whole.
constexpr int32_t kReadFailed = static_cast<int32_t>(E_FAIL);

bool IsTextureCandidate(const char* name, size_t capacity) {
  const size_t length = strnlen(name, capacity);
  return length >= 4 && crt::_stricmp(name + length - 4, ".txt") != 0;
}

// Closes a folder search on every way out, an exception included.
class FolderSearch {
 public:
  explicit FolderSearch(const std::string& pattern) : handle_(crt::_findfirst64i32(pattern.c_str(), &entry_)) {}
  ~FolderSearch() {
    if (handle_ != -1) crt::_findclose(handle_);
  }
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;

  bool started() const { return handle_ != -1; }
  const crt::_finddata64i32_t& entry() const { return entry_; }
  bool Next() { return crt::_findnext64i32(handle_, &entry_) == 0; }

 private:
  crt::_finddata64i32_t entry_{};
  intptr_t handle_;
};

// Lists the folder and draws the pick; returns the number of candidates and
// leaves the chosen path in *chosen (untouched when there are none).
int PickFromFolder(const std::string& prefix, std::string* chosen) {
  FolderSearch search(prefix + "*");
  if (!search.started()) return 0;
  int candidates = 0;
  do {
    const char* name = search.entry().name;
    if (!IsTextureCandidate(name, sizeof(search.entry().name))) continue;
    if (crt::rand() % (candidates + 1) == 0)
      chosen->assign(prefix).append(name, strnlen(name, sizeof(search.entry().name)));
    ++candidates;
  } while (search.Next());
  return candidates;
}

// The file's size from a seek to its end, or -1. A folder opened as a file
// reports an absurd size on some file systems: anything the texture creation
// cannot take (its size is a 32-bit count) is refused here, before allocating.
long FileSize(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  if (size < 0 || static_cast<unsigned long>(size) > std::numeric_limits<UINT>::max()) return -1;
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

// Reads the whole file into a malloc'd buffer, or returns null. Closes the file.
void* ReadWholeFile(FILE* file, size_t* size) {
  const long fileSize = FileSize(file);
  void* buffer = nullptr;
  if (fileSize >= 0) {
    const auto bytes = static_cast<size_t>(fileSize);
    // One byte at least, so an empty file still gets a buffer to hand on.
    buffer = std::malloc(bytes > 0 ? bytes : 1);
    // A short read (a file that shrank, a folder) leaves part of the buffer
    // unfilled: nothing of it is used then.
    if (buffer != nullptr && std::fread(buffer, 1, bytes, file) != bytes) {
      std::free(buffer);
      buffer = nullptr;
    }
    *size = bytes;
  }
  std::fclose(file);
  return buffer;
}

}  // namespace

int32_t LoadTextureFile(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
  FILE* file = crt::fopen(path, "rb");
  if (file == nullptr) return -1;
  size_t size = 0;
  void* buffer = ReadWholeFile(file, &size);
  if (buffer == nullptr) return kReadFailed;
  const HRESULT result = D3DXCreateTextureFromFileInMemory(device, buffer, static_cast<UINT>(size), texture);
  std::free(buffer);
  return result;
}

void ChangeTexture(IDirect3DDevice9* device, const TextureSource& source, ComPtr<IDirect3DTexture9>& texture) {
  const std::string addonPath(source.addonPath);
  std::string chosen;
  int candidates = 0;
  if (!source.name.empty()) {
    chosen.append(addonPath).append("/").append(source.name);
    candidates = 1;
  } else {
    candidates = PickFromFolder(addonPath + "/" + std::string(source.folder) + "/", &chosen);
  }
  if (candidates == 0) return;
  texture.Reset();
  LoadTextureFile(device, chosen.c_str(), texture.ReleaseAndGetAddressOf());
}

}  // namespace rillora
