#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

bool Fail(std::string* error, const std::string& what, int number) {
  if (error) *error = what + ": " + std::strerror(number);
  return false;
}

// mkdir -p with mode 0700 for the folders it makes.
bool MakeFolders(const std::string& folder) {
  // Each pass makes one more level: for "/home/u" the first slash found is at 5, giving "/home",
  // then none is found and substr takes the whole path. A level that exists already is fine.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// The bytes as a new temporary file in the open folder dir, synced, then renamed over name: a reader
// sees the old file or the new one whole, and on failure the old one stays and nothing is left.
bool ReplaceInFolder(int dir, const std::string& folder, const std::string& name, std::span<const uint8_t> bytes,
                     mode_t mode, std::string* error) {
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(error, folder + "/" + name, errno);
  int failure = 0;
  for (size_t done = 0; done < bytes.size() && failure == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += size_t(n);
    else if (n < 0 && errno != EINTR) failure = errno;
    else if (n == 0) failure = EIO;
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return Fail(error, folder + "/" + name, failure);
  }
  ::fsync(dir);
  return true;
}

} // namespace

std::string UserCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quimbo";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/quimbo";
  return {};
}

bool ReplacePrivateFile(const std::string& folder, const std::string& name, std::span<const uint8_t> bytes,
                        std::string* error) {
  if (folder.empty() || folder[0] != '/') return Fail(error, "no folder for " + name, ENOENT);
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return Fail(error, "not a file name: " + name, EINVAL);
  if (!MakeFolders(folder)) return Fail(error, folder, errno);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return Fail(error, folder, errno);
  struct stat st {};
  if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    ::close(dir);
    return Fail(error, folder + " is not a private folder of this user", EPERM);
  }

  const bool written = ReplaceInFolder(dir, folder, name, bytes, 0600, error);
  ::close(dir);
  return written;
}

bool ReplaceFile(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fail(error, "not a file name: " + path, EINVAL);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail(error, folder, errno);
  const bool written = ReplaceInFolder(dir, folder, name, bytes, 0666, error);
  ::close(dir);
  return written;
}
