#pragma once
// The contract shared by the five program-file readers: each fills a window of a caller's image
// buffer, [base, base + windowSize), where image[a - base] holds the byte of target address a.

#include <cstdint>
#include <string>
#include <string_view>

// Results below 0 name the failing step; 0 or more is the last address minus the base.
enum ProgramFileResult : int32_t {
  kReadNoData = -1,          // data outside the window, a file without data, a structural stop
  kReadFileMissing = -100,   // no such file (or a folder); for the binary reader also one it may not open
  kReadSizeOrMapping = -101, // not a regular file of a sane size, or it cannot be opened
  kReadFormat = -102,        // wrong magic, end record, record type or checksum word; a failed read
  kReadBadLine = -103,       // a damaged record line or record checksum, a bad character, a count mismatch
};

// fileName: full path. image: receives the data. windowSize: bytes from the base that may be filled.
// lastAddress (out): highest address stored. firstAddress (in: the base; out: lowest address stored).
// The out-arguments are written only when the result is 0 or more, and by the binary reader also for
// an empty file (first address the base, last address the base - 1). Every reader takes only a regular
// file and gives -101 for anything else (a pipe, a device, a socket) and, but for the binary reader,
// for a file it may not open and for a file over 64 MB; the binary reader reads no more than the window.
using ProgramFileReader = int32_t (*)(const std::string& fileName, uint8_t* image, uint32_t windowSize,
                                      uint32_t& lastAddress, uint32_t& firstAddress);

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

// The same readers on a file's content already in memory: the same results, except -100 and -101,
// which only a file can give. The load reads its file once with ReadFileContent and tries each base
// with these.
using ProgramContentReader = int32_t (*)(std::string_view content, uint8_t* image, uint32_t windowSize,
                                         uint32_t& lastAddress, uint32_t& firstAddress);

int32_t ReadHexContent(std::string_view content, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress);
int32_t ReadS19Content(std::string_view content, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress);
int32_t ReadTiTxtContent(std::string_view content, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                         uint32_t& firstAddress);
int32_t ReadSimContent(std::string_view content, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress);
int32_t ReadBinContent(std::string_view content, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                       uint32_t& firstAddress);

// Reverses the four bytes of a 32-bit value.
uint32_t SwapBytes32(uint32_t value);
