#pragma once
// A file's creation and last-write times in UTC, as POSIX seconds.

#include <ctime>
#include <string>

struct FileTimes {
  time_t creation = 0;  // birth time where the file system keeps one, else the modify time
  time_t lastWrite = 0; // modify time
};

// False when the file's times cannot be read.
bool ReadFileTimes(const std::string& fileName, FileTimes& times);
