// File times through statx: the birth time stands for the creation time where the file system keeps
// one; elsewhere the modify time is used for both.

#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

bool ReadFileTimes(const std::string& fileName, FileTimes& times) {
  struct statx sx {};
  if (statx(AT_FDCWD, fileName.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
  if (!(sx.stx_mask & STATX_MTIME)) return false;
  times.lastWrite = static_cast<time_t>(sx.stx_mtime.tv_sec);
  times.creation = (sx.stx_mask & STATX_BTIME) ? static_cast<time_t>(sx.stx_btime.tv_sec) : times.lastWrite;
  return true;
}
