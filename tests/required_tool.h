#pragma once
// A test that needs a program of another package: skipped where the program is missing, except in CI
// (CI set), where CI installs it, so that its absence fails instead of passing unseen.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#define QUIMBO_REQUIRE_TOOL(path, package)                                                          \
  do {                                                                                              \
    if (::access(path, X_OK) != 0) {                                                                \
      if (std::getenv("CI")) FAIL() << path << " is missing (Debian package " << package << ")";   \
      GTEST_SKIP() << path << " is not installed (Debian package " << package << ")";              \
    }                                                                                               \
  } while (0)
