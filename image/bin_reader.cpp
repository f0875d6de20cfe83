// Raw binary reader: the file's bytes are the image from the base on, cut to the window.

#include "image/program_file_reader.h"
#include "image/text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int32_t ReadBinFile(const std::string& fileName, uint8_t* image, uint32_t windowSize, uint32_t& lastAddress,
                    uint32_t& firstAddress) {
  if (!FileExists(fileName)) return kReadFileMissing;
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kReadFileMissing;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0) {
    ::close(fd);
    return kReadSizeOrMapping;
  }
  // Only the window is read, however long the file is.
  const size_t wanted = size_t(std::min<uint64_t>(uint64_t(info.st_size), windowSize));
  size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::read(fd, image + done, wanted - done);
    if (got > 0) {
      done += size_t(got);
    } else if (got == 0) {
      break; // the file shrank since its size was taken
    } else if (errno != EINTR) {
      ::close(fd);
      return kReadFormat;
    }
  }
  ::close(fd);
  if (done == 0) return kReadNoData; // an empty file is no program
  // firstAddress already holds the base, which is the first address stored.
  lastAddress = uint32_t(firstAddress + done - 1);
  return int32_t(done - 1);
}
