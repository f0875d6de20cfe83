/*
 * Splits paths at their last '/' as plain text and creates missing folders from the outermost
 * inwards by recursion.
 */
#include "app/model/paths.h"

#include <cerrno>

#include <sys/stat.h>

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = FolderOf(folder);
  // FolderOf returns "/" and "." unchanged, which ends the recursion.
  if (parent != folder && !MakeFolders(parent)) return false;
  // EEXIST counts as success because another process may create the folder after the stat.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}
