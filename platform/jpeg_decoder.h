#pragma once
// JPEG pictures decoded by libjpeg, with an error handler of our own: a broken file is a failure that
// the caller sees, never an exit() of the program.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb; // width * height * 3 bytes, rows top to bottom
};

// Pictures larger than this (in either direction) are refused before any pixel memory is taken.
inline constexpr int kMaxJpegSide = 8192;

// Decodes a whole JPEG file held in memory into 8-bit RGB. Empty, with the library's message in error,
// when the data is not a JPEG file, is cut short, makes the library warn about anything (a corrupt
// entropy stream, missing markers, extra bytes), or is larger than kMaxJpegSide.
std::optional<DecodedJpeg> DecodeJpeg(std::span<const uint8_t> bytes, std::string* error = nullptr);
