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
//
// The folder's candidates are kept from one change to the next, in the
// caller's listing, while its modification time stays; only a regular file
// of at most kMaxPictureFileBytes is read.
#include "render/texture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "crt/crt.h"
#include "d3dx9/d3dx9.h"
#include "maths/input_file.h"

namespace rillora {

namespace {

// LoadTextureFile's result when the file opened but could not be read whole,
// or is larger than any picture we read.
constexpr int32_t kReadFailed = static_cast<int32_t>(E_FAIL);

// A folder changed this recently may change again within the same tick of
// its modification time (2 s on FAT, a few milliseconds elsewhere): its
// listing is used once and made again at the next change.
constexpr auto kSettledAfter = std::chrono::seconds(2);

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

// The folder's modification time; false when it cannot be told.
bool FolderWritten(const std::string& prefix, std::filesystem::file_time_type* written) {
  std::string folder = prefix;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code error;
  *written = std::filesystem::last_write_time(std::filesystem::path(folder), error);
  return !error;
}

// The candidates of the folder, in listing order, as a fresh listing would
// give them. The folder is listed again only when the last listing is of
// another folder or was not settled, or when the folder's modification time
// moved (an entry was added, removed or renamed); otherwise the last listing
// stands, so a folder of many thousand files costs one look at its time per
// change.
const std::vector<std::string>& FolderCandidates(const std::string& prefix, PictureFolderListing& listing) {
  std::filesystem::file_time_type before{};
  const bool timed = FolderWritten(prefix, &before);
  if (listing.valid && timed && listing.prefix == prefix && listing.written == before) return listing.candidates;

  listing = PictureFolderListing{};
  listing.prefix = prefix;
  FolderSearch search(prefix + "*");
  if (search.started()) {
    do {
      const char* name = search.entry().name;
      if (IsTextureCandidate(name, sizeof(search.entry().name)))
        listing.candidates.emplace_back(name, strnlen(name, sizeof(search.entry().name)));
    } while (search.Next());
  }
  // Kept only when the folder did not move while it was listed and its time
  // is old enough that any later change moves it.
  std::filesystem::file_time_type after{};
  listing.valid = timed && FolderWritten(prefix, &after) && after == before &&
                  std::filesystem::file_time_type::clock::now() - before > kSettledAfter;
  listing.written = before;
  return listing.candidates;
}

// Draws the pick among the folder's candidates; returns their number and
// leaves the chosen path in *chosen (untouched when there are none).
int PickFromFolder(const std::string& prefix, PictureFolderListing* kept, std::string* chosen) {
  PictureFolderListing fresh;
  const std::vector<std::string>& candidates = FolderCandidates(prefix, kept != nullptr ? *kept : fresh);
  int count = 0;
  for (const std::string& name : candidates) {
    if (crt::rand() % (count + 1) == 0) chosen->assign(prefix).append(name);
    ++count;
  }
  return count;
}

// Gives a malloc'd block back with free.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

}  // namespace

int32_t LoadTextureFile(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
  FILE* opened = nullptr;
  size_t size = 0;
  switch (OpenInputFile(path, kMaxPictureFileBytes, &opened, &size)) {
    case InputFileStatus::kOpened:
      break;
    case InputFileStatus::kCannotOpen:
      return -1;
    case InputFileStatus::kTooLarge:
    case InputFileStatus::kNoSize:
      return kReadFailed;
  }
  InputFile file(opened);
  // One byte at least, so an empty file still gets a buffer to hand on. The
  // buffer lives only inside this call, freed on every way out.
  std::unique_ptr<void, FreeBlock> buffer(std::malloc(size > 0 ? size : 1));
  // A short read (a file that shrank) leaves part of the buffer unfilled:
  // nothing of it is used then. The read takes no more than the size found.
  if (buffer != nullptr && std::fread(buffer.get(), 1, size, file.get()) != size) buffer.reset();
  file.reset();  // closed before the decoding
  if (buffer == nullptr) return kReadFailed;
  return D3DXCreateTextureFromFileInMemory(device, buffer.get(), static_cast<UINT>(size), texture);
}

void ChangeTexture(IDirect3DDevice9* device, const TextureSource& source, ComPtr<IDirect3DTexture9>& texture,
                   PictureFolderListing* listing) {
  const std::string addonPath(source.addonPath);
  std::string chosen;
  int candidates = 0;
  if (!source.name.empty()) {
    chosen.append(addonPath).append("/").append(source.name);
    candidates = 1;
  } else {
    candidates = PickFromFolder(addonPath + "/" + std::string(source.folder) + "/", listing, &chosen);
  }
  if (candidates == 0) return;
  texture.Reset();
  LoadTextureFile(device, chosen.c_str(), texture.ReleaseAndGetAddressOf());
}

}  // namespace rillora
