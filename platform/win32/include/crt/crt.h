// crt.h (Windows build) — the C run-time calls the plug-in uses, straight
// from the system's run-time (msvcrt.dll), under the names the Linux
// stand-in gives them in namespace crt.
//
//   rand        0..32767; the host's srand seeds it (the same msvcrt.dll,
//               the same thread), the plug-in never does.
//   _findfirst64i32 / _findnext64i32 / _findclose, _stricmp, _strdup, fopen
#pragma once

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>

// io.h gives the file attributes as macros, which cannot be qualified with
// a namespace; they become constants of the same names and values.
#ifdef _A_SUBDIR
namespace crt_attributes {
constexpr unsigned kNormal = _A_NORMAL;
constexpr unsigned kReadOnly = _A_RDONLY;
constexpr unsigned kHidden = _A_HIDDEN;
constexpr unsigned kSystem = _A_SYSTEM;
constexpr unsigned kSubdir = _A_SUBDIR;
constexpr unsigned kArchive = _A_ARCH;
}  // namespace crt_attributes
#undef _A_NORMAL
#undef _A_RDONLY
#undef _A_HIDDEN
#undef _A_SYSTEM
#undef _A_SUBDIR
#undef _A_ARCH
#endif

namespace crt {

constexpr int RAND_MAX_15 = 32767;
static_assert(RAND_MAX == RAND_MAX_15, "the system run-time's rand yields 0..32767");

using ::rand;

constexpr unsigned _A_NORMAL = crt_attributes::kNormal;
constexpr unsigned _A_RDONLY = crt_attributes::kReadOnly;
constexpr unsigned _A_HIDDEN = crt_attributes::kHidden;
constexpr unsigned _A_SYSTEM = crt_attributes::kSystem;
constexpr unsigned _A_SUBDIR = crt_attributes::kSubdir;
constexpr unsigned _A_ARCH = crt_attributes::kArchive;

using ::_finddata64i32_t;
using ::_findfirst64i32;
using ::_findnext64i32;
using ::_findclose;

using ::_stricmp;
using ::_strdup;

using ::fopen;

}  // namespace crt
