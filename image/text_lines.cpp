// Reading a program file whole, for the text readers that walk it line by line.

#include "image/text_lines.h"

#include "image/program_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Follows symbolic links and accepts anything that is not a directory; a path that stat cannot
// reach counts as missing.
bool FileExists(const std::string& fileName) {
  struct stat info {};
  return ::stat(fileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string ReadWholeFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileOpenError(fileName);
  std::string text;
  struct stat info {};
  // The size is only a hint for the reservation: the loop reads until end of file, so a file that
  // grows or reports size 0 is still read whole.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(size_t(info.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, size_t(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      // A failed read throws like a failed open, so callers never get partial text; only an
      // interrupted read is retried.
      throw FileOpenError(fileName);
    }
  }
  ::close(fd);
  return text;
}
