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

// Why a load failed, for the line that tells the user.
enum class LoadFailure : uint8_t {
  kNone,
  kUnknownExtension, // no reader for the file's extension
  kFileMissing,      // no such file, or a folder
  kNotRegularFile,   // a pipe, a device or a socket
  kFileTooLarge,     // over kMaxProgramFileBytes
  kCannotOpen,       // it exists but may not be opened (error holds errno)
  kReadFailed,       // a read error (error holds errno)
  kFormat,           // wrong magic, end record, record type or checksum word
  kDamagedRecord,    // a damaged record line or record checksum, a record count that does not match
  kNoDataInWindow,   // no base window holds the file's data, or the file has none
  kCrystalText,      // the crystal frequency text is not a number
};

struct LoadReport {
  LoadFailure failure = LoadFailure::kNone;
  int error = 0;           // errno for kCannotOpen and kReadFailed
  std::string crystalText; // the trimmed text, for kCrystalText
};

// Loads a program file into the image: the file is read once (a regular file only, of at most
// kMaxProgramFileBytes but for ".bin", of which only the window is read), the reader is chosen by
// extension, and the bases 0, 0x08000000 and 0x20000000 are tried in turn (".bin" only at 0).
// crystalText is the text of the crystal frequency edit. Returns imageLength (1 or more) on success,
// -1 on failure, a crystal text that is not a number included; a failure leaves an empty image (all
// 0xFF, imageLength 0), so that no job can program what an earlier load left, and says why in report.
int LoadProgramFile(ProgramImage& target, const std::string& fileName, const std::string& crystalText,
                    LoadReport* report = nullptr);

// The crystal frequency in kHz from the edit's text: blanks at both ends removed, an empty text
// gives 20000. Throws std::invalid_argument("'<text>' is not a valid integer value").
uint32_t ParseCrystalKHz(const std::string& text);
