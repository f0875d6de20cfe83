#pragma once
// The program image: the one in-memory copy of the target program that every programming path
// works on. image[i] holds the byte of target address imageBase + i.

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kImageBufferSize = 0x100000; // 1 MB buffer
constexpr uint32_t kLoadWindowSize = 0x80000;   // the readers fill at most 512 KB from the base
constexpr uint32_t kDefaultCrystalKHz = 20000;
constexpr size_t kSourceFileNameMax = 64;

struct ProgramImage {
  std::vector<uint8_t> image = std::vector<uint8_t>(kImageBufferSize, 0);
  uint32_t imageLength = 0; // imageEnd - imageBase + 1, counted from image[0]; 0 when nothing is loaded
  uint32_t imageStart = 0;  // lowest target address that the file gave
  uint32_t imageEnd = 0;    // highest target address that the file gave
  uint32_t imageBase = 0;   // target address of image[0]
  uint32_t fileCreationTime = 0;  // seconds since 2000-01-01 00:00:00 UTC
  uint32_t fileLastWriteTime = 0; // same unit
  std::string sourceFileName;     // without folder; at most its last 64 characters
  uint32_t lpcCrystalKHz = 0;

  bool empty() const { return imageLength == 0; }
};

// Loads a program file into the image: the reader is chosen by extension, the bases 0, 0x08000000
// and 0x20000000 are tried in turn (".bin" only at 0). crystalText is the text of the crystal
// frequency edit. Returns imageLength (1 or more) on success, -1 on failure; a failure leaves an
// empty image (all 0xFF, imageLength 0). Throws FileOpenError for a file that exists but cannot be
// read, and std::invalid_argument (before anything changes) for a crystal text that is not a number.
int LoadProgramFile(ProgramImage& target, const std::string& fileName, const std::string& crystalText);

// The crystal frequency in kHz from the edit's text: blanks at both ends removed, an empty text
// gives 20000. Throws std::invalid_argument("'<text>' is not a valid integer value").
uint32_t ParseCrystalKHz(const std::string& text);
