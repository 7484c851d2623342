// crt.h — the few C run-time calls of the original platform that Rillora
// uses and POSIX lacks, in namespace crt so they never clash with the host's
// C library.
//
//   rand        0..32767, the process's C library rand() modulo 32768: a
//               host's srand seeds it, the plug-in never does. Tests may
//               script the sequence (SetRandScript).
//   _findfirst64i32 / _findnext64i32 / _findclose
//               directory listing with '*' and '?' matched without regard to
//               letter case; "." and ".." are listed first, then the other
//               names in the order of their upper-case form (as the original
//               platform's file system delivers them), so a listing is the
//               same on every machine whatever readdir's order.
//               A path in the host's "special://" form names no folder.
//   fopen       as the C library's, except that a "special://" path names no
//               file, and that for reading only a regular file is opened (a
//               link is followed): a folder fails with EISDIR; a FIFO, a
//               socket or a device node fails with EACCES, without being
//               opened when it is there before the call.
//   _stricmp, _strdup
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace crt {

constexpr int RAND_MAX_15 = 32767;

int rand();

// Test hook: the next calls of rand() return these values (each taken modulo
// 32768) in order; once they are used up rand() goes back to the C library.
void SetRandScript(const std::vector<int>& values);
void ClearRandScript();
// Number of rand() calls made since the process started (scripted or not).
uint64_t RandCallCount();

constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_HIDDEN = 0x02;
constexpr unsigned _A_SYSTEM = 0x04;
constexpr unsigned _A_SUBDIR = 0x10;
constexpr unsigned _A_ARCH = 0x20;

struct _finddata64i32_t {
  unsigned attrib;
  int64_t time_create;
  int64_t time_access;
  int64_t time_write;
  uint32_t size;
  char name[260];
};

// Returns a search handle (>= 0) and the first match, or -1 when nothing
// matches or the folder cannot be read.
intptr_t _findfirst64i32(const char* pattern, _finddata64i32_t* data);
// 0 and the next match, or -1 at the end.
int _findnext64i32(intptr_t handle, _finddata64i32_t* data);
int _findclose(intptr_t handle);

int _stricmp(const char* a, const char* b);
char* _strdup(const char* s);  // malloc'd; free() releases it

FILE* fopen(const char* path, const char* mode);

}  // namespace crt
