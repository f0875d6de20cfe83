// The INI layer: profile-file reading rules, edits in place, and the atomic save.

#include "app/model/ini_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

IniFile FromText(const std::string& text) {
  IniFile ini;
  ini.LoadText(text);
  return ini;
}

TEST(IniFile, EditsInPlaceAndKeepsEverythingElse) {
  const std::string original =
      "; written by hand\n"
      "stray=before any section\n"
      "\n"
      "[Comm]\n"
      "Port=3\n"
      "; the rate\n"
      "PortBps = 7\n"
      "Unknown=kept\n"
      "\n"
      "[Other]\n"
      "x=1\n"
      "not a key line\n";
  IniFile ini = FromText(original);
  EXPECT_EQ(ini.Text(), original); // untouched, byte for byte

  EXPECT_TRUE(ini.WriteInteger("comm", "PORTBPS", 13)); // existing key: replaced in its line
  EXPECT_TRUE(ini.WriteString("Comm", "NewKey", "v"));  // new key: after the section's last key
  EXPECT_TRUE(ini.WriteString("Other", "y", "2"));
  EXPECT_TRUE(ini.WriteString("FileSetting", "FileName", "/tmp/a.hex")); // new section: at the end
  EXPECT_EQ(ini.Text(),
            "; written by hand\n"
            "stray=before any section\n"
            "\n"
            "[Comm]\n"
            "Port=3\n"
            "; the rate\n"
            "PORTBPS=13\n"
            "Unknown=kept\n"
            "NewKey=v\n"
            "\n"
            "[Other]\n"
            "x=1\n"
            "y=2\n"
            "not a key line\n"
            "\n"
            "[FileSetting]\n"
            "FileName=/tmp/a.hex\n");
  // Keys before the first section and comment lines are not keys.
  EXPECT_FALSE(ini.ValueExists("", "stray"));
  EXPECT_FALSE(ini.ValueExists("Comm", "; the rate"));
}

TEST(IniFile, NamesIgnoreCaseAndTheFirstDuplicateWins) {
  IniFile ini = FromText(
      "[STMSetting]\n"
      "cbVerify=0\n"
      "CBVERIFY=1\n"
      "[stmsetting]\n"
      "cbVerify=1\n"
      "OnlyInSecond=5\n");
  EXPECT_TRUE(ini.SectionExists("StmSetting"));
  EXPECT_EQ(ini.ReadInteger("STMSETTING", "cbverify", 9), 0);
  // The second section of the same name is not looked at, not even for keys the first lacks.
  EXPECT_FALSE(ini.ValueExists("STMSetting", "OnlyInSecond"));
  EXPECT_EQ(ini.ReadInteger("STMSetting", "OnlyInSecond", 9), 9);

  // A write goes to the first key of the first section, and a new key to the first section.
  ini.WriteInteger("STMSetting", "cbVerify", 7);
  ini.WriteInteger("STMSetting", "OnlyInSecond", 6);
  EXPECT_EQ(ini.Text(),
            "[STMSetting]\n"
            "cbVerify=7\n"
            "CBVERIFY=1\n"
            "OnlyInSecond=6\n"
            "[stmsetting]\n"
            "cbVerify=1\n"
            "OnlyInSecond=5\n");
}

TEST(IniFile, ValuesReadAsTheProfileFunctionsGiveThem) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"k=plain", "plain"},
      {"  k  =  padded  ", "padded"},
      {"k\t=\tv\t", "v"},
      {"k=a=b", "a=b"}, // the first '=' ends the name
      {"k=", ""},
      {"k=\"quoted\"", "quoted"},
      {"k='single'", "single"},
      {"k=\" kept blanks \"", " kept blanks "},
      {"k=\"unbalanced", "\"unbalanced"},
      {"k=\"mixed'", "\"mixed'"},
      {"k=\"", "\""},
      {"k=C:\\work\\tool.exe", "C:\\work\\tool.exe"},
      {"k=中文", "中文"},
  };
  for (const auto& c : cases) {
    IniFile ini = FromText(std::string("[s]\n") + c.line + "\n");
    EXPECT_EQ(ini.ReadString("s", "k", "default"), c.value) << c.line;
  }
  IniFile ini = FromText("[s]\r\nk=crlf\r\n");
  EXPECT_EQ(ini.ReadString("s", "k", ""), "crlf");
  EXPECT_EQ(ini.ReadString("s", "missing", "default"), "default");

  // A NUL inside a stored value ends it; a long value is cut to 2047 characters.
  ini = FromText(std::string("[s]\nk=ab\0cd\n", 12));
  EXPECT_EQ(ini.ReadString("s", "k", ""), "ab");
  ini = FromText("[s]\nk=" + std::string(5000, 'x') + "\n");
  EXPECT_EQ(ini.ReadString("s", "k", ""), std::string(IniFile::kMaxValueLength, 'x'));
}

TEST(IniFile, IntegersReadDecimalAndHexElseTheDefault) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"13", 13},
      {"  13  ", 13},
      {"+7", 7},
      {"-5", -5},
      {"-0", 0},
      {"0x0D", 13},
      {"0X0d", 13},
      {"0x1C200", 115200},
      {"0xFFFFFFFF", -1}, // the 32-bit pattern
      {"0x000000010", 16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"\"42\"", 42},
      // not numbers: the default
      {"", -99},
      {"abc", -99},
      {"12abc", -99},
      {"1.5", -99},
      {"- 5", -99},
      {"+", -99},
      {"0x", -99},
      {"0x1G", -99},
      {"-0x5", -99},
      {"$0D", -99},
      {"0x100000000", -99},
      {"2147483648", -99},
      {"-2147483649", -99},
      {"99999999999999999999", -99},
  };
  for (const auto& c : cases) {
    IniFile ini = FromText(std::string("[s]\nk=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("s", "k", -99), c.expected) << '"' << c.text << '"';
  }
  IniFile ini = FromText("[s]\n");
  EXPECT_EQ(ini.ReadInteger("s", "missing", 4), 4);

  struct BoolCase {
    const char* text;
    bool whenDefaultFalse, whenDefaultTrue;
  } bools[] = {{"0", false, false}, {"1", true, true}, {"2", true, true}, {"-1", true, true},
               {"0x0", false, false}, {"yes", false, true}, {"", false, true}};
  for (const auto& b : bools) {
    IniFile f = FromText(std::string("[s]\nk=") + b.text + "\n");
    EXPECT_EQ(f.ReadBool("s", "k", false), b.whenDefaultFalse) << b.text;
    EXPECT_EQ(f.ReadBool("s", "k", true), b.whenDefaultTrue) << b.text;
  }
  EXPECT_TRUE(ini.WriteBool("s", "b", true));
  EXPECT_EQ(ini.ReadString("s", "b", ""), "1");
  ini.WriteInteger("s", "n", -2147483647 - 1);
  EXPECT_EQ(ini.ReadString("s", "n", ""), "-2147483648");
}

TEST(IniFile, EveryWritableValueReadsBackExactly) {
  const char* values[] = {"", " lead", "trail ", " both ", "\"q\"", "'q'", "\"", "a=b", "=", ";c", "[s]", "\t", "x\"y\"", "中文"};
  IniFile ini;
  for (const char* v : values) {
    ASSERT_TRUE(ini.WriteString("s", "k", v)) << v;
    EXPECT_EQ(ini.ReadString("s", "k", "default"), v) << '[' << v << ']';
    // ... also after the text has gone through a file's parse.
    EXPECT_EQ(FromText(ini.Text()).ReadString("s", "k", "default"), v) << '[' << v << ']';
  }
  // The key is written with the spelling given, characters such as "->" included.
  ini.WriteInteger("STMSetting", "cbRtsDtrUsage->ItemIndex", 6);
  EXPECT_NE(ini.Text().find("\ncbRtsDtrUsage->ItemIndex=6\n"), std::string::npos);
}

TEST(IniFile, LineBreaksAndNulAreNeverWritten) {
  IniFile ini = FromText("[FileSetting]\nFileName=/old.hex\n");
  const std::string before = ini.Text();
  const std::string injections[] = {"/a.hex\n[Comm]\nPort=9", "/a.hex\rPort=9", "/a.hex\r\n", std::string("/a\0b.hex", 8)};
  for (const std::string& value : injections) {
    EXPECT_FALSE(ini.WriteString("FileSetting", "FileName", value));
    EXPECT_FALSE(ini.WriteString("FileSetting", "NewKey", value));
  }
  // Names that cannot be written as one name are refused too.
  EXPECT_FALSE(ini.WriteString("Comm]\n[X", "Port", "1"));
  EXPECT_FALSE(ini.WriteString("Comm", "Port\nInjected", "1"));
  EXPECT_FALSE(ini.WriteString("Comm", "a=b", "1"));
  EXPECT_FALSE(ini.WriteString("Comm", ";comment", "1"));
  EXPECT_FALSE(ini.WriteString("Comm", "[Comm]", "1"));
  EXPECT_FALSE(ini.WriteString("Comm", " Port", "1"));
  EXPECT_FALSE(ini.WriteString("", "Port", "1"));
  EXPECT_FALSE(ini.WriteString("Comm", "", "1"));
  EXPECT_EQ(ini.Text(), before);
  EXPECT_EQ(ini.ReadString("FileSetting", "FileName", ""), "/old.hex");
}

TEST(IniFile, KeepsLineEndingsAndByteOrderMark) {
  IniFile ini = FromText("\xEF\xBB\xBF[a]\r\nk=1\r\n");
  ini.WriteInteger("a", "k", 2);
  ini.WriteInteger("b", "j", 3);
  EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[a]\r\nk=2\r\n\r\n[b]\r\nj=3\r\n");
  EXPECT_EQ(ini.ReadInteger("A", "K", 0), 2);
}

TEST(IniFile, EraseSectionAndDeleteKey) {
  IniFile ini = FromText("[a]\nk=1\nj=2\n[b]\nx=1\n[a]\nk=9\n");
  ini.DeleteKey("A", "K");
  EXPECT_FALSE(ini.ValueExists("a", "k"));
  ini.EraseSection("b");
  EXPECT_EQ(ini.Text(), "[a]\nj=2\n[a]\nk=9\n");
  ini.EraseSection("a"); // the first goes; the duplicate is now the one that counts
  EXPECT_EQ(ini.ReadInteger("a", "k", 0), 9);
}

TEST(IniFileDisk, MissingFileIsEmptyAndCreateEmptyIfMissingMakesIt) {
  TempFolder dir;
  const std::string path = dir / "quimboConfig.ini";
  IniFile ini;
  EXPECT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.Text(), "");
  EXPECT_FALSE(std::filesystem::exists(path)); // reading never creates it

  EXPECT_TRUE(CreateEmptyIfMissing(path));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  WriteFile(path, "[a]\nk=1\n");
  EXPECT_TRUE(CreateEmptyIfMissing(path)); // an existing file is left alone
  EXPECT_EQ(ReadFile(path), "[a]\nk=1\n");
  EXPECT_FALSE(CreateEmptyIfMissing(dir / "no-such-folder/x.ini"));
}

TEST(IniFileDisk, SaveWritesTheTextAndLoadReadsItBack) {
  TempFolder dir;
  const std::string path = dir / "quimboConfig.ini";
  WriteFile(path, "; mine\n[Comm]\nPort=1\n");
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  ini.WriteInteger("Comm", "Port", 2);
  ASSERT_TRUE(ini.Save()) << ini.ErrorText();
  EXPECT_EQ(ReadFile(path), "; mine\n[Comm]\nPort=2\n");
  EXPECT_EQ(EntriesIn(dir.path()), 1u); // no temporary file left

  IniFile again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_EQ(again.ReadInteger("comm", "port", 0), 2);
}

TEST(IniFileDisk, SaveReplacesTheFileInOneStep) {
  TempFolder dir;
  const std::string path = dir / "quimboConfig.ini";
  const std::string oldText = "[Comm]\nPort=1\n" + std::string(1000, ';') + "\n";
  WriteFile(path, oldText);
  ::chmod(path.c_str(), 0640);

  // A reader that has the old file open keeps seeing all of it: the file is swapped, not rewritten.
  int reader = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  ini.WriteInteger("Comm", "Port", 2);
  ASSERT_TRUE(ini.Save());
  std::string seen(oldText.size() + 10, '\0');
  ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  seen.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(seen, oldText);
  EXPECT_EQ(ReadFile(path).substr(0, 14), "[Comm]\nPort=2\n");
  EXPECT_EQ(FileMode(path), 0640u); // the file keeps its rights

  // A write that fails half way (the file size limit) leaves the old file whole and no temporary.
  const std::string before = ReadFile(path);
  ini.WriteString("Big", "k", std::string(20000, 'x'));
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool saved_ok = ini.Save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(ini.ErrorText(), "Unable to write to " + path);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(IniFileDisk, SaveThroughASymbolicLinkReplacesItsTarget) {
  TempFolder dir;
  const std::string target = dir / "real.ini";
  const std::string link = dir / "quimboConfig.ini";
  WriteFile(target, "[a]\nk=1\n");
  std::filesystem::create_symlink(target, link);
  IniFile ini;
  ASSERT_TRUE(ini.Load(link));
  ini.WriteInteger("a", "k", 2);
  ASSERT_TRUE(ini.Save());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "[a]\nk=2\n");
}

TEST(IniFileDisk, SaveFailsWhereNoFileCanBeWritten) {
  TempFolder dir;
  WriteFile(dir / "plainfile", "");
  const std::string unwritable[] = {
      dir / "missing-folder/quimboConfig.ini",
      dir / "plainfile/quimboConfig.ini", // a file where the folder should be
      "/proc/quimboConfig.ini",           // a folder nobody may create files in, root included
  };
  for (const std::string& path : unwritable) {
    IniFile ini;
    ASSERT_TRUE(ini.Load(path)) << path; // missing: empty
    ini.WriteInteger("Comm", "Port", 1);
    EXPECT_FALSE(ini.Save()) << path;
    EXPECT_EQ(ini.ErrorText(), "Unable to write to " + path);
  }
}

// Saving into a folder without write right; returns what went wrong, empty when all is as it should be.
std::string SaveIntoReadOnlyFolder() {
  TempFolder dir;
  const std::string path = dir / "quimboConfig.ini";
  WriteFile(path, "[a]\nk=1\n");
  ::chmod(dir.path().c_str(), 0500);
  IniFile ini;
  if (!ini.Load(path)) return "load failed";
  ini.WriteInteger("a", "k", 2);
  bool saved = ini.Save();
  ::chmod(dir.path().c_str(), 0700);
  if (saved) return "save reported success";
  if (ReadFile(path) != "[a]\nk=1\n") return "file changed";
  return "";
}

TEST(IniFileDisk, ReadOnlyFolderGivesFalse) {
  if (::geteuid() != 0) {
    EXPECT_EQ(SaveIntoReadOnlyFolder(), "");
    return;
  }
  // Folder rights do not bind root: run the check in a child that has given them up.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(SaveIntoReadOnlyFolder().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save went wrong, 2: could not drop root";
}

TEST(IniFileDisk, WhatCannotBeReadIsNeverOverwritten) {
  TempFolder dir;
  const std::string folder = dir / "a-folder.ini";
  const std::string fifo = dir / "a-fifo.ini";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder, fifo}) {
    IniFile ini;
    EXPECT_FALSE(ini.Load(path)) << path; // and returns at once: a FIFO does not block
    EXPECT_EQ(ini.ReadInteger("a", "k", 5), 5);
    ini.WriteInteger("a", "k", 1);
    EXPECT_FALSE(ini.Save()) << path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

} // namespace
