// The JPEG decoder on arbitrary bytes: the library's errors and warnings come back as a failure (never
// an exit or a jump past our frames), and a picture that decodes keeps the size contract.

#include "platform/jpeg_decoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto picture = DecodeJpeg({data, size}, &error);
  if (!picture) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (picture->width <= 0 || picture->height <= 0 || picture->width > kMaxJpegSide || picture->height > kMaxJpegSide ||
      picture->rgb.size() != size_t(picture->width) * size_t(picture->height) * 3)
    std::abort();
  return 0;
}
