// xwd_read.h — reads a screenshot in the X Window Dump format (what xwd,
// and ImageMagick's import with an xwd: target, write) into 0x00RRGGBB
// pixels.
#pragma once

#include <cstdint>
#include <string>

#include "png_read.h"

namespace previewtest {

// True colour dumps of 24 or 32 bits a pixel, either byte order.
bool ReadXwd(const std::string& bytes, Picture* picture, std::string* error);

}  // namespace previewtest
