// Writing a file for the user to open: whole or not at all, in the user's own folder, never through a
// planted link.

#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class PrivateFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so pattern holds the real folder name only after the
    // call. The folder is made with mode 0700.
    std::string pattern = (fs::path(testing::TempDir()) / "quimbo-private-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path root;
  // The zero and 0xFF bytes show up any handling as a C string, which would stop after nine bytes.
  const std::vector<uint8_t> bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 0, 0xFF};
};

TEST_F(PrivateFile, CreatesTheFolderAndReplacesTheFileWhole) {
  // Neither level exists yet, so the call has to create both.
  const fs::path folder = root / "cache" / "quimbo";
  std::string error;
  ASSERT_TRUE(ReplacePrivateFile(folder, "manual.pdf", bytes, &error)) << error;
  EXPECT_EQ(Read(folder / "manual.pdf"), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "manual.pdf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // One byte over eleven: a write in place without truncation would leave the old tail behind.
  ASSERT_TRUE(ReplacePrivateFile(folder, "manual.pdf", std::vector<uint8_t>{'x'}, &error)) << error;
  EXPECT_EQ(Read(folder / "manual.pdf"), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(PrivateFile, APlantedLinkIsReplacedNotFollowed) {
  const fs::path folder = root / "quimbo";
  fs::create_directory(folder);
  // create_directory leaves the mode to the umask; 0700 makes the planted link the only thing
  // unusual here.
  fs::permissions(folder, fs::perms::owner_all);
  const fs::path victim = root / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, folder / "manual.pdf");
  ASSERT_TRUE(ReplacePrivateFile(folder, "manual.pdf", bytes));
  EXPECT_EQ(Read(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / "manual.pdf"));
}

TEST_F(PrivateFile, RefusesFoldersThatAreNotTheUsersOwn) {
  const fs::path real = root / "elsewhere";
  fs::create_directory(real);
  // The target belongs to the user, so it is the link itself that must be refused.
  fs::create_directory_symlink(real, root / "linked");
  const fs::path open = root / "open";
  fs::create_directory(open);
  // Set explicitly, because the umask could strip write bits from a new folder.
  fs::permissions(open, fs::perms::all);
  std::string error;
  EXPECT_FALSE(ReplacePrivateFile(root / "linked", "manual.pdf", bytes, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(real / "manual.pdf"));
  EXPECT_FALSE(ReplacePrivateFile(open, "manual.pdf", bytes, &error));
  EXPECT_FALSE(fs::exists(open / "manual.pdf"));
  // root is private to the user; the name is what would lead out of it.
  EXPECT_FALSE(ReplacePrivateFile(root, "../manual.pdf", bytes, &error));
  EXPECT_FALSE(ReplacePrivateFile("relative/folder", "manual.pdf", bytes, &error));
}

TEST_F(PrivateFile, CacheFolderFollowsTheXdgRules) {
  const char* savedXdg = std::getenv("XDG_CACHE_HOME");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards savedXdg is only
  // tested for null.
  const std::string keep = savedXdg ? savedXdg : "";
  ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
  EXPECT_EQ(UserCacheFolder(), "/x/cache/quimbo");
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
  // A relative XDG_CACHE_HOME is ignored in favour of .cache under HOME.
  EXPECT_EQ(UserCacheFolder(), std::string(std::getenv("HOME")) + "/.cache/quimbo");
  // Null and empty differ: a variable that was unset is unset again, not left empty.
  if (savedXdg) ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

} // namespace
