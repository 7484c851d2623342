// d3d9.h (Windows build) — the Direct3D 9 declarations of the platform
// itself, from the cross toolchain's SDK headers.
//
// The plug-in includes "d3d9/d3d9.h" on every platform. On Linux that is the
// stand-in in platform/d3d9; here it is the real header, and the device the
// host hands over is the system's own. windows.h comes in with it, trimmed
// to what Direct3D needs and without the min/max macros that would clash
// with the standard library.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <d3d9.h>

// windows.h spells these two words of 16-bit pointers as empty macros; they
// would swallow ordinary names such as a near and a far plane.
#undef near
#undef far
