#include "soft/png_writer.h"

namespace soft {
bool WritePng(const std::string&, const uint32_t*, int, int, std::string* error, PngChannels) {
  if (error) *error = "not written yet";
  return false;
}
}  // namespace soft
