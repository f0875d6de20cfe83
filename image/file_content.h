#pragma once
// Reading a program file whole: the one way every reader and the load take a file in, with one set
// of outcomes. Only a regular file is read. A pipe would block the window until a writer comes, and a
// device such as /dev/zero has no end, so both are refused before they are opened.

#include <cstdint>
#include <string>

enum class FileReadStatus : uint8_t {
  kRead,       // bytes holds the file (or its first limit bytes, when cut)
  kMissing,    // no such file, or a folder
  kNotRegular, // a pipe, a device or a socket
  kTooLarge,   // a regular file longer than the limit
  kCannotOpen, // it exists but cannot be opened or looked at (error holds errno)
  kReadFailed, // a read failed part way (error holds errno)
};

// The most a text or simple-code program file may hold. The load window is 512 KB of data; as Intel
// HEX with one byte per record that is 7.5 MB, and a file may carry regions outside the window too.
// 64 MB leaves room for any real program file, while a file chosen by mistake cannot fill the memory.
constexpr uint64_t kMaxProgramFileBytes = uint64_t(64) << 20;

// What to do with a regular file longer than the limit.
enum class OverLimit : uint8_t { kRefuse, kCut };

struct FileContent {
  FileReadStatus status = FileReadStatus::kMissing;
  int error = 0;
  std::string bytes;
};

FileContent ReadFileContent(const std::string& fileName, uint64_t limit = kMaxProgramFileBytes,
                            OverLimit overLimit = OverLimit::kRefuse);

// The reader result for a file that was not read: -100 when it is missing; -101 when it is not a
// regular file, too large or cannot be opened; -102 for a failed read.
int32_t ReaderResultFor(FileReadStatus status);
