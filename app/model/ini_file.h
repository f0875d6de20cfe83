#pragma once
// The settings file in the Windows profile (INI) format, read and written with the rules that the
// Windows profile functions follow, so a file written by the Windows build of this tool reads the same:
//
// - a line whose first non-blank character is '[' and that holds a ']' opens a section; the name is
//   the text between '[' and the last ']', blanks around it removed;
// - a line with an '=' inside a section holds a key: the name is the text before the first '=', the
//   value the text after it, both with blanks (space, tab) removed at their ends; a value enclosed in
//   a matching pair of single or double quotes loses the quotes;
// - section and key names compare without regard to ASCII case;
// - of duplicate sections only the first counts, and within it the first of duplicate keys;
// - every other line (comments starting with ';', blank lines, lines without '=', keys before the
//   first section) and everything the program does not know is kept in place, byte for byte, when
//   the file is saved.
//
// The object holds the whole file in memory: Load() reads it, the Read/Write calls work on that copy
// and Save() replaces the file in one step (temporary file in the same folder, fsync, rename), so the
// file on disk is always either the old or the new one. Nothing here throws; failures are results.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IniFile {
public:
  // Values longer than this are cut when read, as the Windows profile functions do.
  static constexpr size_t kMaxValueLength = 2047;
  // A larger file is not taken for a settings file: it is neither read nor overwritten.
  static constexpr size_t kMaxFileSize = 16u << 20;

  // The target path is set by Load() only: a file is never saved over without having been read.
  IniFile() = default;

  // Reads the file at path and makes path the target of Save(). A missing file gives an empty
  // object and true. A file that exists but cannot be read (no right, a folder, too large) gives an
  // empty object and false, and Save() then refuses to replace it, so that nothing in it is lost.
  bool Load(const std::string& path);
  // Replaces the contents by the given file text (no path change); for tests and for the defaults
  // file readers.
  void LoadText(std::string_view text);

  // Writes the whole contents to Path() atomically. Returns false when the file cannot be written;
  // ErrorText() then says "Unable to write to <path>" and the file on disk is unchanged.
  bool Save();
  const std::string& Path() const { return path_; }
  const std::string& ErrorText() const { return errorText_; }

  // The file as Save() writes it.
  std::string Text() const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // A missing key gives the default; a present key gives its value (possibly empty), cut at a NUL
  // and to kMaxValueLength characters.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // The value as a signed 32-bit integer: an optional sign and decimal digits, or "0x"/"0X" followed
  // by up to eight hexadecimal digits (taken as the 32-bit pattern, so 0xFFFFFFFF is -1). A missing
  // key, an empty value, any other text or a number that does not fit gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
  // Stored as the integer 0 or 1; any number other than 0 reads as true, a value that is not a
  // number gives the default.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // Creates the section and the key as needed (a new section goes to the end of the file, a new key
  // after the last key of its section) and replaces an existing value in place, writing the key with
  // the spelling given here. A value that would read back differently (blanks at its ends, enclosing
  // quotes) is written inside double quotes, so ReadString gives back exactly what was written.
  //
  // A value holding CR, LF or NUL is refused: it would end the line and put keys of its own into the
  // file. So is a section or key name that cannot be written as one (empty, blanks at its ends, CR,
  // LF, NUL, '=' or a leading ';' or '[' in a key, ']' in a section). A refused write returns false
  // and changes nothing: the key keeps the value it had.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  // Removes the first section of that name (its header and its lines up to the next section).
  void EraseSection(std::string_view section);
  // Removes the key's line from the first section of that name.
  void DeleteKey(std::string_view section, std::string_view key);

  static bool IsWritableValue(std::string_view value);

private:
  enum class LineKind { Other, Section, Key };
  struct Line {
    std::string text;  // the line as stored, without its line break
    LineKind kind = LineKind::Other;
    std::string name;  // section or key name, blanks removed
  };
  struct SectionRange {
    size_t header = 0; // index of the header line
    size_t end = 0;    // one past the section's last line
  };

  static Line ParseLine(std::string text, bool insideSection);
  bool FindSection(std::string_view section, SectionRange& range) const;
  bool FindKey(std::string_view section, std::string_view key, size_t& lineIndex) const;
  bool SaveFailed(int error);

  std::string path_;
  std::vector<Line> lines_;
  std::string newline_ = "\n";
  bool byteOrderMark_ = false;
  bool unreadable_ = false; // the file exists but could not be read: never overwrite it
  std::string errorText_;
  int errorNumber_ = 0;
};

// Creates an empty file at path when none exists (exclusive creation; the handle is closed at once).
// Returns true when the file exists afterwards. The readers call this before reading, as the main
// window and the dialogs do at start-up; its result may be ignored.
bool CreateEmptyIfMissing(const std::string& path);
