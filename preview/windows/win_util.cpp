// win_util.cpp — error texts, paths and folders.

#include "win_util.h"

#include <cstdio>
#include <vector>

namespace rillora_host {

// Wraps the Win32 calls the host needs for error texts, paths and folders so that callers deal in
// standard strings. The narrow "A" functions are used throughout, and Widen converts from the ANSI
// code page for interfaces that want wide text. No state is kept between calls. Failure shows in
// the result: FullPath hands back its input, ExecutableDir and Widen return an empty string, and
// MakeFolders fills in a reason.
std::string SystemMessage(DWORD code) {
  char* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, since
  // no arguments are passed for them.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer != nullptr ? std::string(buffer, n) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // System texts usually end in a full stop and a line break. Flattening and trimming keeps errors
  // to one line: code 5 gives "Access is denied (error 5)" on an English system.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  return text.empty() ? std::string(number) : text + " (" + number + ")";
}

std::string DescribeHresult(HRESULT hr) {
  char number[32];
  std::snprintf(number, sizeof number, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer != nullptr ? std::string(buffer, n) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text.empty() ? std::string(number) : std::string(number) + ": " + text;
}

std::string FullPath(const std::string& path) {
  if (path.empty()) return path;
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::vector<char> buffer(needed + 1);
  // The first call counted the terminator, while this one returns the length without it. A result
  // that does not fit means the answer changed between the calls, and the input is returned
  // instead.
  const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (n == 0 || n >= buffer.size()) return path;
  return std::string(buffer.data(), n);
}

std::string ExecutableDir() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    // A result as long as the buffer means the path was cut off, so the buffer doubles from 260
    // and the call is repeated; 33280 is the last size tried.
    if (n < buffer.size()) {
      std::string path(buffer.data(), n);
      const size_t slash = path.find_last_of("\\/");
      return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    if (buffer.size() > 32768) return "";
    buffer.resize(buffer.size() * 2);
  }
}

bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Creates each missing level from the left. For "C:\a\b" the prefixes are "C:", which is skipped,
// then "C:\a" and "C:\a\b". Levels already made stay in place if a later one fails.
bool MakeFolders(const std::string& dir, std::string* error) {
  // Skip the root: "C:\", "\\server\share\" or a leading slash.
  size_t pos = 0;
  if (dir.size() >= 2 && dir[1] == ':') {
    pos = 2;
  } else if (dir.rfind("\\\\", 0) == 0 || dir.rfind("//", 0) == 0) {
    pos = dir.find_first_of("\\/", 2);
    pos = pos == std::string::npos ? dir.size() : dir.find_first_of("\\/", pos + 1);
    if (pos == std::string::npos) pos = dir.size();
  }
  while (pos <= dir.size()) {
    size_t next = dir.find_first_of("\\/", pos);
    if (next == std::string::npos) next = dir.size();
    const std::string path = dir.substr(0, next);
    pos = next + 1;
    if (next == 0 || path.empty() || path.back() == ':' || IsFolder(path)) continue;
    if (!CreateDirectoryA(path.c_str(), nullptr)) {
      const DWORD code = GetLastError();
      // The name may have appeared since the IsFolder test, so this is no error yet. If it is a
      // plain file, the check after the loop reports it, as it does for an empty dir.
      if (code != ERROR_ALREADY_EXISTS) {
        *error = "cannot create the folder " + path + ": " + SystemMessage(code);
        return false;
      }
    }
  }
  if (!IsFolder(dir)) {
    *error = "not a folder: " + dir;
    return false;
  }
  return true;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The length is passed explicitly, so n counts no terminator and matches the string's size
  // exactly.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace rillora_host
