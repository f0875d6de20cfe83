/*
 * The object owns one directory on disk for as long as it lives; operator/ builds paths inside it
 * as plain strings, which the free functions below accept like any other path.
 */
#pragma once
// A fresh folder per test, removed with everything in it afterwards, and small file helpers.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

class TempFolder {
public:
  TempFolder() {
    // mkdtemp replaces the X's inside this string, so the buffer must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "quimbo-model-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    // Owner rights come back first, since a test may have taken them from the folder and
    // remove_all could then not list or empty it. The error_code overloads keep the destructor
    // from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  // A regular file with st_mode 0100600 gives 0600. The failure value 0xFFFF lies above 07777, so
  // it cannot equal a real mode.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

inline size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}
