/*
 * Holds a settings file as a list of lines, each classed as section, key or other, so comments and
 * unknown keys survive a load and save. Lookups scan the lines from the top, take the first match
 * and ignore ASCII case in names; writes replace or insert single lines in memory. Save writes all
 * the text to a temporary file and renames it over the target. After a Load that failed, Save
 * refuses until a later Load succeeds.
 */
#include "app/model/ini_file.h"

#include "app/model/paths.h"
#include "image/time_stamps.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 letters must match
// exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The length 3 keeps the NUL in the set; a view made from the literal alone would end before it.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The value part of a key line as the profile functions give it back.
std::string_view ValueOf(std::string_view line) {
  // Splitting at the first '=' lets a value contain more of them: a=b=c gives b=c.
  std::string_view value = Trim(line.substr(line.find('=') + 1));
  // The size test stops a lone quote from pairing with itself. Only one outer pair goes, and
  // blanks inside it stay, since trimming came first.
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

bool ValidSectionName(std::string_view name) {
  return !name.empty() && Trim(name).size() == name.size() && !HasLineBreakOrNul(name) &&
         name.find(']') == name.npos;
}

bool ValidKeyName(std::string_view name) {
  // An '=' in the name would move the split point, and a leading ';' or '[' could make ParseLine
  // take the line for a comment or a section.
  return !name.empty() && Trim(name).size() == name.size() && !HasLineBreakOrNul(name) &&
         name.find('=') == name.npos && name.front() != ';' && name.front() != '[';
}

// The text to put after '=' so that the value reads back exactly.
std::string EncodeValue(std::string_view value) {
  // Quotes are added only where ValueOf would alter the value: blanks at an end would be trimmed,
  // a matching outer pair stripped. Thus " 8000" with its leading blank is stored in quotes, and
  // an already quoted value gets a second pair, of which reading removes one.
  bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                        (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
  if (!needsQuotes) return std::string(value);
  std::string quoted = "\"";
  quoted.append(value);
  quoted.push_back('"');
  return quoted;
}

// write() may take fewer bytes than offered, so the loop resumes after those taken. On false,
// errno still holds the cause, which Save reads.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

} // namespace

IniFile::Line IniFile::ParseLine(std::string text, bool insideSection) {
  Line line;
  std::string_view body = Trim(text);
  if (!body.empty() && body.front() == '[') {
    // The last ']' closes the name, so [a]b] is named a]b. A '[' line without any ']' is still
    // tried as a key below.
    size_t close = body.rfind(']');
    if (close != body.npos) {
      line.kind = LineKind::Section;
      line.name = std::string(Trim(body.substr(1, close - 1)));
    }
  }
  // Key-like lines before the first section stay Other: lookups do not find them, but they are
  // written back.
  if (line.kind == LineKind::Other && insideSection && !body.empty() && body.front() != ';') {
    size_t eq = body.find('=');
    if (eq != body.npos) {
      std::string_view name = Trim(body.substr(0, eq));
      if (!name.empty()) {
        line.kind = LineKind::Key;
        line.name = std::string(name);
      }
    }
  }
  // Moved last, because body is a view into text and is used until here.
  line.text = std::move(text);
  return line;
}

void IniFile::LoadText(std::string_view text) {
  lines_.clear();
  newline_ = "\n";
  byteOrderMark_ = false;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    byteOrderMark_ = true;
    text.remove_prefix(3);
  }
  size_t firstBreak = text.find('\n');
  // The first line break decides for the whole file; Text() ends each line with it, so mixed
  // endings become uniform.
  if (firstBreak != text.npos && firstBreak > 0 && text[firstBreak - 1] == '\r') newline_ = "\r\n";

  bool insideSection = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line = ParseLine(std::string(raw), insideSection);
    if (line.kind == LineKind::Section) insideSection = true;
    lines_.push_back(std::move(line));
  }
}

bool IniFile::Load(const std::string& path) {
  path_ = path;
  lines_.clear();
  unreadable_ = false;
  errorText_.clear();
  errorNumber_ = 0;

  // Non-blocking, so that a FIFO in the file's place cannot hang start-up; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A missing file is a successful load of nothing, so Save may create it later.
    if (errno == ENOENT || errno == ENOTDIR) return true; // no such file
    errorNumber_ = errno;
    unreadable_ = true;
    return false;
  }
  struct stat st {};
  std::string data;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileSize;
  // A folder gives EISDIR, a regular file over the limit EFBIG, and something else, such as a
  // FIFO, EINVAL.
  if (!ok) errorNumber_ = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EFBIG : EINVAL;
  while (ok) {
    char buffer[8192];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      errorNumber_ = errno;
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    // Checked again here because the file may grow after fstat.
    if (data.size() > kMaxFileSize) {
      errorNumber_ = EFBIG;
      ok = false;
    }
  }
  ::close(fd);
  // The part already read is dropped, so lines_ stays empty and reads give their defaults.
  if (!ok) {
    unreadable_ = true;
    return false;
  }
  LoadText(data);
  return true;
}

std::string IniFile::Text() const {
  std::string out;
  if (byteOrderMark_) out = "\xEF\xBB\xBF";
  for (const Line& line : lines_) {
    out += line.text;
    out += newline_;
  }
  return out;
}

bool IniFile::FindSection(std::string_view section, SectionRange& range) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != LineKind::Section || !SameName(lines_[i].name, section)) continue;
    // The range is half-open: end is the index of the next section line, or lines_.size() for the
    // last section. A second section of the same name is not reached.
    range.header = i;
    range.end = i + 1;
    while (range.end < lines_.size() && lines_[range.end].kind != LineKind::Section) ++range.end;
    return true;
  }
  return false;
}

bool IniFile::FindKey(std::string_view section, std::string_view key, size_t& lineIndex) const {
  SectionRange range;
  if (!FindSection(section, range)) return false;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    if (lines_[i].kind == LineKind::Key && SameName(lines_[i].name, key)) {
      lineIndex = i;
      return true;
    }
  }
  return false;
}

bool IniFile::SectionExists(std::string_view section) const {
  SectionRange range;
  return FindSection(section, range);
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  size_t index = 0;
  return FindKey(section, key, index);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  size_t index = 0;
  if (!FindKey(section, key, index)) return std::string(defaultValue);
  std::string_view value = ValueOf(lines_[index].text);
  value = value.substr(0, value.find('\0'));
  return std::string(value.substr(0, kMaxValueLength));
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  size_t index = 0;
  if (!FindKey(section, key, index)) return defaultValue;
  std::string_view text = ValueOf(lines_[index].text);
  text = text.substr(0, text.find('\0'));

  // Hex covers 32 unsigned bits and is then taken as signed: 0xFFFFFFFF gives -1, while
  // 0x100000000 gives the default. A bare 0x is too short for this branch and fails at the 'x' in
  // the decimal loop.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view digits = text.substr(2);
    uint64_t value = 0;
    for (char c : digits) {
      const int d = HexDigitValue(c);
      if (d < 0) return defaultValue;
      value = value * 16 + static_cast<uint64_t>(d);
      if (value > 0xFFFFFFFFu) return defaultValue;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return defaultValue;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return defaultValue;
    value = value * 10 + (c - '0');
    // The bound is one above INT32_MAX so that -2147483648 gets through; the same digits without
    // the sign fail the range test below. Testing at each digit also keeps value from overflowing,
    // however long the text.
    if (value > int64_t{INT32_MAX} + 1) return defaultValue;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return defaultValue;
  return static_cast<int32_t>(value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::IsWritableValue(std::string_view value) { return !HasLineBreakOrNul(value); }

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Tested before any line is touched, so a refused write changes nothing.
  if (!ValidSectionName(section) || !ValidKeyName(key) || !IsWritableValue(value)) return false;
  std::string text = std::string(key) + "=" + EncodeValue(value);

  SectionRange range;
  if (!FindSection(section, range)) {
    // Puts one blank line before the new section unless the text already ends in one.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(Line{});
    lines_.push_back(Line{"[" + std::string(section) + "]", LineKind::Section, std::string(section)});
    lines_.push_back(Line{std::move(text), LineKind::Key, std::string(key)});
    return true;
  }
  // Starting at the header puts the first key of an empty section right below it. Otherwise the
  // new key follows the last one, ahead of comments or blank lines that trail the section.
  size_t lastKey = range.header;
  for (size_t i = range.header + 1; i < range.end; ++i) {
    if (lines_[i].kind != LineKind::Key) continue;
    if (SameName(lines_[i].name, key)) {
      lines_[i] = Line{std::move(text), LineKind::Key, std::string(key)};
      return true;
    }
    lastKey = i;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastKey + 1),
                Line{std::move(text), LineKind::Key, std::string(key)});
  return true;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  SectionRange range;
  if (!FindSection(section, range)) return;
  // Everything up to the next section line goes, including comments written just above that line.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range.header),
               lines_.begin() + static_cast<std::ptrdiff_t>(range.end));
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  size_t index = 0;
  if (FindKey(section, key, index)) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The error comes in as an argument, so errno is read before building the text could change it.
bool IniFile::SaveFailed(int error) {
  errorNumber_ = error;
  errorText_ = "Unable to write to " + path_;
  return false;
}

bool IniFile::Save() {
  errorText_.clear();
  errorNumber_ = 0;
  if (path_.empty()) return SaveFailed(ENOENT);
  // A file that is there but could not be read would lose everything in it.
  if (unreadable_) return SaveFailed(errorNumber_ != 0 ? errorNumber_ : EACCES);

  // Replace the file a symbolic link points to, not the link.
  std::string target = path_;
  struct stat linkStat {};
  // lstat looks at the link itself, where stat would follow it. realpath allocates its result,
  // hence the free.
  if (::lstat(path_.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
    if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  struct stat old {};
  bool hadFile = ::stat(target.c_str(), &old) == 0;
  if (hadFile && !S_ISREG(old.st_mode)) return SaveFailed(EISDIR);

  // The temporary file lives in the same folder, so the rename stays on one file system. Mode 0666
  // lets the umask decide, as for any new file; an existing file keeps its mode.
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%08x", static_cast<int>(::getpid()), random());
    temp = target + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses a name already taken, and only then is another random suffix worth trying;
    // for other errors the loop stops with errno intact.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return SaveFailed(errno);

  bool ok = true;
  int error = 0;
  // Set on the descriptor, so the umask has no say. The mask drops the file type: 0100644 becomes
  // 0644.
  if (hadFile && ::fchmod(fd, old.st_mode & 07777) != 0) {
    ok = false;
    error = errno;
  }
  if (ok && !WriteAll(fd, Text())) {
    ok = false;
    error = errno;
  }
  // The content must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  // Closes after a failure too, so the descriptor does not leak; its own error counts only when
  // none came before.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // The rename replaces the target in one step: other programs see either the old file or the
  // complete new one.
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  // The old file is still in place here. The cause was kept in error, since unlink may change
  // errno.
  if (!ok) {
    ::unlink(temp.c_str());
    return SaveFailed(error);
  }
  // Make the rename itself durable; the new file is in place whether or not this succeeds.
  int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool CreateEmptyIfMissing(const std::string& path) {
  // O_CREAT with O_EXCL tests and creates in one step, so an existing file is neither opened nor
  // emptied.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // A path already taken counts as success, whatever kind of entry it is.
  return errno == EEXIST;
}
