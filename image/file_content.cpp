// Reading a program file whole, refusing what is not a regular file of a sane size.

#include "image/file_content.h"

#include "image/program_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

FileContent Failed(FileReadStatus status, int error = 0) { return {status, error, {}}; }

} // namespace

FileContent ReadFileContent(const std::string& fileName, uint64_t limit, OverLimit overLimit) {
  // Looked at before it is opened: opening a pipe waits for a writer, opening a serial device may
  // move its modem lines.
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? Failed(FileReadStatus::kMissing)
                                               : Failed(FileReadStatus::kCannotOpen, error);
  }
  if (S_ISDIR(info.st_mode)) return Failed(FileReadStatus::kMissing);
  if (!S_ISREG(info.st_mode)) return Failed(FileReadStatus::kNotRegular);

  // O_NONBLOCK: should the name be swapped for a pipe after the look, the open still returns.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed(FileReadStatus::kCannotOpen, errno);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failed(FileReadStatus::kNotRegular);
  }
  if (uint64_t(info.st_size) > limit && overLimit == OverLimit::kRefuse) {
    ::close(fd);
    return Failed(FileReadStatus::kTooLarge);
  }

  // Read into a buffer of the size that fstat gave, so that the text is held once; then on, in case
  // the file grew since, to one byte past the limit, which shows a file that grew past it.
  FileContent content{FileReadStatus::kRead, 0, {}};
  content.bytes.resize(size_t(std::min<uint64_t>(uint64_t(info.st_size), limit)));
  const uint64_t wanted = overLimit == OverLimit::kRefuse ? limit + 1 : limit;
  size_t done = 0;
  char more[4096];
  for (;;) {
    const bool inBuffer = done < content.bytes.size();
    const size_t room = inBuffer ? content.bytes.size() - done : size_t(std::min<uint64_t>(sizeof more, wanted - done));
    if (room == 0) break;
    const ssize_t got = ::read(fd, inBuffer ? content.bytes.data() + done : more, room);
    if (got > 0) {
      if (!inBuffer) content.bytes.append(more, size_t(got));
      done += size_t(got);
    } else if (got == 0) {
      break; // the end, also of a file that shrank since it was looked at
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return Failed(FileReadStatus::kReadFailed, error);
    }
  }
  ::close(fd);
  content.bytes.resize(done);
  if (done > limit) return Failed(FileReadStatus::kTooLarge);
  return content;
}

int32_t ReaderResultFor(FileReadStatus status) {
  switch (status) {
  case FileReadStatus::kRead: // not a failure: no reader result stands for it
    break;
  case FileReadStatus::kMissing:
    return kReadFileMissing;
  case FileReadStatus::kNotRegular:
  case FileReadStatus::kTooLarge:
  case FileReadStatus::kCannotOpen:
    return kReadSizeOrMapping;
  case FileReadStatus::kReadFailed:
    return kReadFormat;
  }
  return kReadFormat;
}
