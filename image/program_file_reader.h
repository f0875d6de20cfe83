#pragma once
// The contract shared by the five program-file readers: each fills a window of a caller's image
// buffer, [base, base + windowSize), where image[a - base] holds the byte of target address a.

#include <cstdint>
#include <stdexcept>
#include <string>

// Results below 0 name the failing step; 0 or more is the last address minus the base.
enum ProgramFileResult : int32_t {
  kReadNoData = -1,          // data outside the window, a file without data, a structural stop
  kReadFileMissing = -100,   // the file does not exist
  kReadSizeOrMapping = -101, // its size cannot be read, or it cannot be opened or mapped
  kReadFormat = -102,        // wrong magic, end record, record type or checksum word
  kReadBadLine = -103,       // bad character, bad line or record checksum, record count mismatch
};

// fileName: full path. image: receives the data. windowSize: bytes from the base that may be filled.
// lastAddress (out): highest address stored. firstAddress (in: the base; out: lowest address stored).
// The out-arguments are written only when the result is 0 or more.
using ProgramFileReader = int32_t (*)(const std::string& fileName, uint8_t* image, uint32_t windowSize,
                                      uint32_t& lastAddress, uint32_t& firstAddress);

// A file that exists but cannot be read.
class FileOpenError : public std::runtime_error {
public:
  explicit FileOpenError(const std::string& fileName)
      : std::runtime_error("Cannot open file " + fileName) {}
};

int32_t ReadHexFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress);
int32_t ReadS19File(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress);
int32_t ReadTiTxtFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                      uint32_t& firstAddress);
int32_t ReadSimFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress);
int32_t ReadBinFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress);

// Reverses the four bytes of a 32-bit value.
uint32_t SwapBytes32(uint32_t value);
