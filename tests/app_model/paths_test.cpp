// Folder and file names of paths, and folders made on the way to the settings and key files.

#include "app/model/paths.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

namespace {

// Checks path splitting on plain strings and folder creation inside a temporary folder; the two
// tests share no state. A trailing slash leaves no file name, so "a/b/" splits into "a/b" and "",
// while a bare name gets "." as its folder.
TEST(Paths, FolderAndFileName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  for (const Case& c : std::initializer_list<Case>{{"/usr/bin/quimboConfig.ini", "/usr/bin", "quimboConfig.ini"},
                                                  {"/quimboConfig.ini", "/", "quimboConfig.ini"},
                                                  {"quimboConfig.ini", ".", "quimboConfig.ini"},
                                                  {"a/b/", "a/b", ""}}) {
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
  }
}

TEST(Paths, MakesMissingFoldersPrivateAndRefusesAFileOnTheWay) {
  TempFolder t;
  ASSERT_TRUE(MakeFolders(t / "config/quimbo"));
  EXPECT_EQ(FileMode(t / "config"), 0700u);
  EXPECT_EQ(FileMode(t / "config/quimbo"), 0700u);
  EXPECT_TRUE(MakeFolders(t / "config/quimbo")); // already there
  WriteFile(t / "file", "x");
  // An existing entry counts as success when it is a folder, so a regular file fails both as the
  // last part and as a parent.
  EXPECT_FALSE(MakeFolders(t / "file"));
  EXPECT_FALSE(MakeFolders(t / "file/sub"));
}

} // namespace
