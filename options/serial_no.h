#pragma once
// The auto-increment serial number: a value of up to 16 bytes that is written at a fixed target
// address into every image before it is programmed and advanced by a step after each successful job.
//
// The serial-number dialog's texts are turned into the 64-byte record TSerialNoBlock at every use
// (BuildSerialNoBlock); PatchSerialNo writes the value into a program image, AdvanceSerialNo works
// out the next value and the text that the dialog then shows. Three number forms: binary ("BIN_Hex"),
// packed BCD ("BCD_Decimal") and one ASCII digit per byte ("ASCII_Decimal"), each least significant
// byte first unless the big-endian flag reverses the value bytes.
//
// The byte-string helpers work on little-endian strings of 1 to 32 bytes; a carry out of the last
// byte is dropped.

#include "image/program_image.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- the record ---------------------------------------------------------------------------------

enum SerialNoFormat : uint32_t {
  kSerialNoOff = 0,
  kSerialNoBinHex = 1,       // "BIN_Hex"
  kSerialNoBcdDecimal = 2,   // "BCD_Decimal"
  kSerialNoAsciiDecimal = 3, // "ASCII_Decimal"
};

constexpr uint32_t kSerialNoBigEndian = 1u << 0; // the value bytes are stored reversed
constexpr uint32_t kSerialNoInEeprom = 1u << 1;  // the number lives in EEPROM, not in the flash image
constexpr uint32_t kSerialNoMaxLength = 16;

// 64 bytes, every number little-endian as stored in loader download files. A zero record (format 0)
// means the serial number is not used.
struct TSerialNoBlock {
  uint32_t format = kSerialNoOff;
  uint32_t address = 0;            // target address of value byte 0
  uint32_t length = 0;             // even, 0 to 16
  uint32_t flags = 0;              // kSerialNoBigEndian, kSerialNoInEeprom
  std::array<uint8_t, 20> value{}; // as they go into the chip; bytes from `length` on are 0
  uint32_t step = 0;               // added by each advance
  std::array<uint8_t, 24> reserved{};

  // The 64 bytes as they are stored.
  std::array<uint8_t, 64> Bytes() const;
  bool operator==(const TSerialNoBlock&) const = default;
};
static_assert(sizeof(TSerialNoBlock) == 64);

// ---- byte-string arithmetic -----------------------------------------------------------------------

// a := a * k modulo 256^n. -1 (a unchanged) when n is outside 1..32, else 0.
int MultiplyBytes(uint8_t* a, int n, uint32_t k);
// a := a + b modulo 256^n. -1 (a unchanged) when n is outside 1..32, else 0.
int AddBytes(uint8_t* a, const uint8_t* b, int n);
// Packed-BCD addition a := a + b modulo 10^(2n), byte by byte with decimal adjust. -1 (a unchanged)
// when n is outside 1..32, else 0.
int AddBcdBytes(uint8_t* a, const uint8_t* b, int n);
// The low nibble as '0'-'9' or 'A'-'F'.
char NibbleToHexChar(uint8_t b);

// ---- the dialog's texts -----------------------------------------------------------------------

// A number text of the dialog (address, length, step): "0x" or "0X" followed by hex digits when the
// text has at least 3 characters, else decimal; a character that is not a digit of the base counts
// as '0', an empty text as 0. nullopt when the value needs more than 64 bits.
std::optional<uint64_t> ReadNumberText(std::string_view text);

using SerialNoValue = std::array<uint8_t, 16>;

// The value text in the given form, as a 16-byte little-endian buffer (before any reversal):
// - "BIN_Hex": hex after a "0x"/"0X" prefix, else decimal, modulo 2^128;
// - "BCD_Decimal": decimal digits as packed BCD, the last 32 digits;
// - "ASCII_Decimal": one '0'-'9' per byte, the last digit first, padded with '0' to 16 digits; the
//   last 16 digits count.
// A character that is not a digit counts as '0'. A text longer than the value holds keeps its least
// significant part. Format 0 gives zeros.
SerialNoValue ValueFromText(uint32_t format, std::string_view text);

// What the dialog holds, as the settings file keeps it (section "fmSerialNoSetting").
struct SerialNoSettings {
  bool cbUseID = false;
  std::string medAddress = "0x08000000";
  std::string medLength = "16";
  std::string medInit = "4";
  std::string medIncLen = "1";
  int rgEndian = 0;            // 0 little endian, 1 big endian, -1 none chosen
  int rgSnInFlashOrEeprom = 0; // 0 flash, 1 EEPROM, -1 none chosen
  int cbSerialNoFormat = 0;    // 0 BIN_Hex, 1 BCD_Decimal, 2 ASCII_Decimal, -1 none chosen
};

struct SerialNoBuild {
  TSerialNoBlock block;
  // The edit ("medAddress", "medLength" or "medIncLen") whose number needs more than 64 bits; the
  // record is then zero. Empty when every text was read.
  std::string unreadableControl;
  bool ok() const { return unreadableControl.empty(); }
};

// The record from the dialog's values. Auto-increment off, no format chosen or a length that comes
// out as 0 give the zero record: such a number is not used, so nothing is patched or advanced.
// The length is the number's low byte made even, at most 16 (17 gives 16, 15 gives 14, 1 and 256
// give 0); address and step keep the low 32 bits of their numbers.
SerialNoBuild BuildSerialNoBlock(const SerialNoSettings& settings);

// The record describes a number to patch and advance.
bool SerialNoInUse(const TSerialNoBlock& block);

// ---- patching and advancing -----------------------------------------------------------------------

struct SerialNoPatch {
  uint32_t written = 0;   // bytes written into the image
  uint32_t lowest = 0;    // lowest and highest address written, when written > 0
  uint32_t highest = 0;
};

// Writes the value bytes whose addresses lie in the loaded data (imageStart to imageEnd) into the
// image. Addresses are counted without 32-bit wrap-around; a record not in use, an EEPROM number and
// an empty image write nothing.
SerialNoPatch PatchSerialNo(const TSerialNoBlock& block, ProgramImage& program);

struct SerialNoAdvance {
  // The record's next 16 value bytes: the first `length` as they go into the chip (after any
  // reversal); beyond them the rest of the binary sum or of its packed BCD form (0 for ASCII digits).
  SerialNoValue value{};
  std::string displayText; // what the dialog's value edit shows from now on
};

// The next value: the record's value plus its step, wrapping within `length` bytes ("BIN_Hex") or
// within 2 * `length` or `length` decimal digits ("BCD_Decimal", "ASCII_Decimal"). The display text
// is "0x" and 2 * `length` upper-case hex digits, 2 * `length` decimal digits, or `length` decimal
// digits, most significant first. A record not in use gives zeros and an empty text.
SerialNoAdvance AdvanceSerialNo(const TSerialNoBlock& block);

// ---- texts ---------------------------------------------------------------------------------------
// language 0 gives the Chinese texts, any other the English ones.

// "AutoIncrement:" + the value text + "==>0x<lowest>-0x<highest> " + each written byte, read back
// from the image, as 2 hex digits and a blank.
std::string PatchLogLine(int language, std::string_view initText, const SerialNoPatch& patch,
                         const ProgramImage& program);
// Nothing was written because the number's addresses lie outside the program file.
std::string PatchOutsideLine(int language, const TSerialNoBlock& block);
// Auto-increment is on, but no format is chosen or the length is 0.
std::string NotInUseLine(int language);
// The number text of a control needs more than 64 bits: nothing is patched, posted or advanced.
std::string UnreadableTextLine(int language, std::string_view control);
// "ISP Ok,Auto Increment To:" + the display text.
std::string AdvanceLogLine(int language, std::string_view displayText);
// The advanced value could not be written to the settings file.
std::string AdvanceNotStoredLine(int language, std::string_view why);

// The demonstration's three lines, joined by "\r\n": "Increment Demo:", "Result Range:0x<address>-
// 0x<address + length - 1>" and "Result Content:" followed by " " and 2 hex digits for each value byte.
std::string IncrementDemoText(const TSerialNoBlock& block);
// The record's 16 value bytes as 32 upper-case hex digits.
std::string ValueBytesHex(const TSerialNoBlock& block);
