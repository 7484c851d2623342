// win_util.h — small Windows helpers: one-line error texts, paths and
// folders, in the process's 8-bit code page as the add-on uses them.
#pragma once

#include <windows.h>

#include <string>

namespace rillora_host {

// The system's message for an error code on one line, with the code.
std::string SystemMessage(DWORD code);
// "HRESULT 0x8876086C" and the system's message when it has one.
std::string DescribeHresult(HRESULT hr);

// The full path of path (relative to the current folder), or path itself.
std::string FullPath(const std::string& path);
// The folder holding this program.
std::string ExecutableDir();
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// Creates dir and its missing parents; false with a one-line reason.
bool MakeFolders(const std::string& dir, std::string* error);
// 8-bit (the process's code page) to UTF-16 and back.
std::wstring Widen(const std::string& text);

}  // namespace rillora_host
