/*
 * Turns the serial-number settings into a record, patches its value into a program image and
 * computes the value for the next chip. BuildSerialNoBlock makes the record, PatchSerialNo writes
 * its bytes and AdvanceSerialNo returns the next value with its display text, without changing the
 * block it was given. Calculations use 16-byte numbers with the least significant byte first;
 * big-endian order exists only in the record, so it is undone before a calculation and restored
 * after it. Patching and advancing both depend on SerialNoInUse. The remaining functions build the
 * texts that report the outcome.
 */
#include "options/serial_no.h"

#include "image/hex_text.h"
#include "image/time_stamps.h"
#include "options/edit_characters.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int kWorkBytes = 16; // the 128-bit working numbers

bool InByteRange(int n) { return n >= 1 && n <= 32; }

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// At least one character must follow the prefix; a bare "0x" is read as decimal, where 'x' counts
// as 0.
bool HasHexPrefix(std::string_view text) {
  return text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// number := number * base + digit, on 16 little-endian bytes.
void ShiftInDigit(SerialNoValue& number, uint32_t base, unsigned digit) {
  // A carry out of byte 15 is dropped, so a number with too many digits wraps modulo 2^128 instead
  // of failing.
  MultiplyBytes(number.data(), kWorkBytes, base);
  SerialNoValue addend{};
  addend[0] = static_cast<uint8_t>(digit);
  AddBytes(number.data(), addend.data(), kWorkBytes);
}

// Nibble 0 is the low half of byte 0, so k rises with the weight of the digit.
unsigned Nibble(const SerialNoValue& bytes, uint32_t k) {
  const uint8_t b = bytes[k / 2];
  return (k % 2 == 0) ? (b & 0x0Fu) : (b >> 4);
}

// A binary number as packed BCD modulo 10^32: each hex nibble k adds nibble * 16^k, the weight kept in
// BCD and multiplied by 16 by four doublings.
SerialNoValue BinaryToBcd(const SerialNoValue& number) {
  SerialNoValue bcd{};
  SerialNoValue weight{};
  weight[0] = 1;
  // For 0x1F, nibble 0 adds 15 times the weight 1 and nibble 1 adds the weight 16 once, which
  // gives the BCD bytes for 31.
  for (uint32_t k = 0; k < 2 * kWorkBytes; ++k) {
    for (unsigned i = Nibble(number, k); i > 0; --i) AddBcdBytes(bcd.data(), weight.data(), kWorkBytes);
    // Four doublings take the weight from 1 through 2, 4 and 8 to 16, using BCD addition alone.
    for (int doubling = 0; doubling < 4; ++doubling) {
      const SerialNoValue same = weight;
      AddBcdBytes(weight.data(), same.data(), kWorkBytes);
    }
  }
  return bcd;
}


bool Chinese(int language) { return language == 0; }

// A name other than the three tested gets the label of the initial value.
const char* ControlLabel(int language, std::string_view control) {
  if (control == "medAddress") return Chinese(language) ? "存放地址" : "StartAddress";
  if (control == "medLength") return Chinese(language) ? "字节数" : "Length";
  if (control == "medIncLen") return Chinese(language) ? "增量步长" : "Step";
  return Chinese(language) ? "增量初值" : "Init Value";
}

void PutLe32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// Writing each field at a fixed offset, low byte first, keeps the record independent of the host's
// byte order and structure padding. Bytes that no field covers stay zero.
std::array<uint8_t, 64> TSerialNoBlock::Bytes() const {
  std::array<uint8_t, 64> out{};
  PutLe32(&out[0], format);
  PutLe32(&out[4], address);
  PutLe32(&out[8], length);
  PutLe32(&out[12], flags);
  std::copy(value.begin(), value.end(), out.begin() + 16);
  PutLe32(&out[36], step);
  std::copy(reserved.begin(), reserved.end(), out.begin() + 40);
  return out;
}

// ---- byte-string arithmetic -----------------------------------------------------------------------

int MultiplyBytes(uint8_t* a, int n, uint32_t k) {
  if (!InByteRange(n)) return -1;
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t t = uint64_t(a[i]) * k + carry;
    a[i] = static_cast<uint8_t>(t);
    carry = t >> 8;
  }
  return 0;
}

// Adds b to a in place under the same size rule; the final carry is lost, so the sum wraps at n
// bytes.
int AddBytes(uint8_t* a, const uint8_t* b, int n) {
  if (!InByteRange(n)) return -1;
  unsigned carry = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned t = unsigned(a[i]) + b[i] + carry;
    a[i] = static_cast<uint8_t>(t);
    carry = t >> 8;
  }
  return 0;
}

// Adds packed decimal bytes, two digits in each, correcting a digit above 9 by adding 6. For 58 +
// 67 the low digits give 15, corrected to 0x15; the high part is 0x50 + 0x60 + 0x10 = 0xC0,
// corrected to 0x120. The byte becomes 25 and the carry 1, for 125. Both inputs must hold valid
// BCD digits.
int AddBcdBytes(uint8_t* a, const uint8_t* b, int n) {
  if (!InByteRange(n)) return -1;
  unsigned carry = 0;
  for (int i = 0; i < n; ++i) {
    unsigned low = (a[i] & 0x0Fu) + (b[i] & 0x0Fu) + carry;
    if (low > 9) low += 6;
    unsigned high = (a[i] & 0xF0u) + (b[i] & 0xF0u) + (low >= 0x10 ? 0x10u : 0u);
    if (high > 0x90) high += 0x60;
    a[i] = static_cast<uint8_t>((low & 0x0Fu) + high);
    carry = high >= 0x100 ? 1u : 0u;
  }
  return 0;
}

char NibbleToHexChar(uint8_t b) { return HexDigit(b); }

// ---- the dialog's texts -----------------------------------------------------------------------

std::optional<uint64_t> ReadNumberText(std::string_view text) {
  const std::string chars = OneBytePerCharacter(text);
  const bool hex = HasHexPrefix(chars);
  const uint64_t base = hex ? 16 : 10;
  uint64_t value = 0;
  for (size_t i = hex ? 2 : 0; i < chars.size(); ++i) {
    const char c = chars[i];
    const uint64_t digit = hex ? uint64_t(HexCharToInt(c)) : (IsDecimal(c) ? uint64_t(c - '0') : 0);
    // Tests for overflow before multiplying, since the product itself would wrap unnoticed.
    // 18446744073709551615 still passes; one more returns nullopt.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// The result has its least significant byte or character first in each format, and the caller
// reverses it if needed. An unknown format gives zeros.
SerialNoValue ValueFromText(uint32_t format, std::string_view text) {
  const std::string chars = OneBytePerCharacter(text);
  SerialNoValue buffer{};
  switch (format) {
  case kSerialNoBinHex:
    if (HasHexPrefix(chars)) {
      for (size_t i = 2; i < chars.size(); ++i) ShiftInDigit(buffer, 16, unsigned(HexCharToInt(chars[i])));
    } else {
      for (char c : chars) ShiftInDigit(buffer, 10, IsDecimal(c) ? unsigned(c - '0') : 0u);
    }
    break;
  // Shifting decimal digits in with base 16 puts each into its own nibble: "1234" becomes the
  // bytes 34 12.
  case kSerialNoBcdDecimal:
    // A text longer than 32 digits keeps its first 32.
    for (char c : std::string_view(chars).substr(0, 32)) ShiftInDigit(buffer, 16, IsDecimal(c) ? unsigned(c - '0') : 0u);
    break;
  case kSerialNoAsciiDecimal: {
    // A text longer than 16 characters keeps its first 16, put in from its last character on.
    buffer.fill('0');
    const std::string_view kept = std::string_view(chars).substr(0, buffer.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      const char c = kept[kept.size() - 1 - i];
      buffer[i] = static_cast<uint8_t>(IsDecimal(c) ? c : '0');
    }
    break;
  }
  default:
    break;
  }
  return buffer;
}

// Each early return before the block is filled leaves it at its defaults. Only a number that
// cannot be read also sets unreadableControl, which lets the caller tell an error from a feature
// that is off.
SerialNoBuild BuildSerialNoBlock(const SerialNoSettings& settings) {
  SerialNoBuild result;
  if (!settings.cbUseID) return result;
  const int index = settings.cbSerialNoFormat;
  if (index < 0 || index > 2) return result; // no format chosen: as if off
  const auto format = static_cast<uint32_t>(index + 1);

  const std::optional<uint64_t> address = ReadNumberText(settings.medAddress);
  const std::optional<uint64_t> length = ReadNumberText(settings.medLength);
  const std::optional<uint64_t> step = ReadNumberText(settings.medIncLen);
  // Only the first unreadable text is reported, in the order address, length, step.
  if (!address) result.unreadableControl = "medAddress";
  else if (!length) result.unreadableControl = "medLength";
  else if (!step) result.unreadableControl = "medIncLen";
  if (!result.ok()) return result;

  // The mask clears bit 0, so lengths come out even: 5 becomes 4, and 1 becomes 0 and ends the
  // build below.
  const uint32_t bytes = std::min(static_cast<uint32_t>(*length & 0xFE), kSerialNoMaxLength);
  if (bytes == 0) return result; // nothing to write or advance; the value text stays as it is

  TSerialNoBlock& block = result.block;
  block.format = format;
  block.address = static_cast<uint32_t>(*address);
  block.length = bytes;
  block.step = static_cast<uint32_t>(*step);
  SerialNoValue buffer = ValueFromText(format, settings.medInit);
  if (settings.rgEndian == 1) {
    block.flags |= kSerialNoBigEndian;
    // Only the bytes in use are reversed. With "0x1234" and length 2, 34 12 becomes 12 34;
    // reversing the whole buffer would move its zero padding to the front.
    std::reverse(buffer.begin(), buffer.begin() + bytes);
  }
  if (settings.rgSnInFlashOrEeprom == 1) block.flags |= kSerialNoInEeprom;
  std::copy(buffer.begin(), buffer.begin() + bytes, block.value.begin());
  return result;
}

// The upper bound on length also keeps the loops in PatchSerialNo and AdvanceSerialNo inside the
// value array.
bool SerialNoInUse(const TSerialNoBlock& block) {
  return block.format >= kSerialNoBinHex && block.format <= kSerialNoAsciiDecimal && block.length > 0 &&
         block.length <= kSerialNoMaxLength;
}

// ---- patching and advancing -----------------------------------------------------------------------

SerialNoPatch PatchSerialNo(const TSerialNoBlock& block, ProgramImage& program) {
  SerialNoPatch patch;
  // A number meant for EEPROM has no place in the program image, so it returns an empty patch.
  if (!SerialNoInUse(block) || (block.flags & kSerialNoInEeprom) || program.empty()) return patch;
  for (uint32_t i = 0; i < block.length; ++i) {
    // The sum is 64 bits wide, so a block near 0xFFFFFFFF cannot wrap round to low addresses.
    const uint64_t a = uint64_t(block.address) + i;
    // Each byte is judged alone, so a block that overlaps the image's edge is written in part. The
    // test against imageBase must come before the subtraction, which would wrap below zero.
    if (a < program.imageStart || a > program.imageEnd || a < program.imageBase) continue;
    const uint64_t offset = a - program.imageBase;
    if (offset >= program.image.size()) continue;
    program.image[offset] = block.value[i];
    // Addresses rise through the loop, so the first byte written is the lowest and the latest one
    // the highest.
    if (patch.written == 0) patch.lowest = static_cast<uint32_t>(a);
    patch.highest = static_cast<uint32_t>(a);
    ++patch.written;
  }
  return patch;
}

// Converts the stored form to binary, adds the step and converts back. For ASCII "0099" with step
// 1, the number goes from 99 to 100 and the text becomes "0100". A block not in use returns a
// default result.
SerialNoAdvance AdvanceSerialNo(const TSerialNoBlock& block) {
  SerialNoAdvance next;
  if (!SerialNoInUse(block)) return next;
  const uint32_t n = block.length;
  SerialNoValue value{};
  std::copy(block.value.begin(), block.value.begin() + n, value.begin());
  const bool bigEndian = (block.flags & kSerialNoBigEndian) != 0;
  // From here to the end of the text building, the value has its low byte first.
  if (bigEndian) std::reverse(value.begin(), value.begin() + n);

  // To binary.
  SerialNoValue number{};
  switch (block.format) {
  case kSerialNoBinHex:
    number = value;
    break;
  case kSerialNoBcdDecimal:
    // Starts at the most significant byte, high nibble first. The test runs before the decrement,
    // so the unsigned index handles byte 0 and then stops.
    for (uint32_t k = n; k-- > 0;) {
      ShiftInDigit(number, 10, value[k] >> 4);
      ShiftInDigit(number, 10, value[k] & 0x0Fu);
    }
    break;
  case kSerialNoAsciiDecimal:
    for (uint32_t k = n; k-- > 0;) ShiftInDigit(number, 10, IsDecimal(char(value[k])) ? unsigned(value[k] - '0') : 0u);
    break;
  default:
    break;
  }

  SerialNoValue step{};
  // The 32-bit step is widened to 16 bytes so that its carry can travel through the whole number.
  PutLe32(step.data(), block.step);
  AddBytes(number.data(), step.data(), kWorkBytes);

  // Back to the form, all 16 bytes of it (the record keeps them; the chip gets `length`). The decimal
  // forms convert the whole sum, so they wrap at their digits.
  SerialNoValue& out = next.value;
  if (block.format == kSerialNoBinHex) {
    out = number;
  } else {
    // Only the low n places are shown, so a two-byte BCD value of 9999 plus 1 reads 0000.
    const SerialNoValue bcd = BinaryToBcd(number);
    if (block.format == kSerialNoBcdDecimal) {
      out = bcd;
    } else {
      // One decimal digit goes into each byte as its character, digit 0 first.
      for (uint32_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(NibbleToHexChar(static_cast<uint8_t>(Nibble(bcd, k))));
    }
  }

  std::string& text = next.displayText;
  if (block.format == kSerialNoAsciiDecimal) {
    // Read from the last byte down, so that the text begins with the highest digit.
    for (uint32_t k = n; k-- > 0;) text += char(out[k]);
  } else {
    if (block.format == kSerialNoBinHex) text = "0x";
    for (uint32_t k = n; k-- > 0;) text += HexByte(out[k]);
  }

  // Must follow the text building, which expects the low byte first.
  if (bigEndian) std::reverse(out.begin(), out.begin() + n);
  return next;
}

// ---- texts ---------------------------------------------------------------------------------------

std::string PatchLogLine(int language, std::string_view initText, const SerialNoPatch& patch,
                         const ProgramImage& program) {
  std::string line = Chinese(language) ? "自动增量：" : "AutoIncrement:";
  line += initText;
  line += "==>0x" + Hex8(patch.lowest) + "-0x" + Hex8(patch.highest) + " ";
  // With nothing written, lowest and highest name no patched bytes, so the image must not be
  // indexed.
  if (patch.written == 0) return line;
  // Pass the image that was patched, because the bytes are read back from it. The 64-bit counter
  // lets the loop end even when highest is 0xFFFFFFFF.
  for (uint64_t a = patch.lowest; a <= patch.highest; ++a) line += HexByte(program.image[a - program.imageBase]) + " ";
  return line;
}

std::string PatchOutsideLine(int language, const TSerialNoBlock& block) {
  // Needs a length of at least 1, as the range includes its last byte: address 0x100 and length 4
  // end at 0x103.
  const uint64_t last = uint64_t(block.address) + block.length - 1;
  const std::string range = "0x" + Hex8(block.address) + "-0x" + Hex8(last);
  return Chinese(language) ? "自动增量：" + range + "不在程序文件地址范围内，未写入"
                           : "AutoIncrement:" + range + " is not within the program file address, nothing written";
}

std::string NotInUseLine(int language) {
  return Chinese(language) ? "自动增量未生效：字节数为0或未选增量方式"
                           : "AutoIncrement not used: Length is 0 or no Inc Method chosen";
}

// The control is the name BuildSerialNoBlock left in unreadableControl; the line shows its label
// instead.
std::string UnreadableTextLine(int language, std::string_view control) {
  const std::string label = ControlLabel(language, control);
  return Chinese(language) ? "自动增量设定错误：" + label + "的数值超过64位"
                           : "AutoIncrement Setting error: the " + label + " number needs more than 64 bits";
}

std::string AdvanceLogLine(int language, std::string_view displayText) {
  std::string line = Chinese(language) ? "烧录成功，自动增量增加为：" : "ISP Ok,Auto Increment To:";
  line += displayText;
  return line;
}

std::string AdvanceNotStoredLine(int language, std::string_view why) {
  std::string line = Chinese(language) ? "自动增量值未能保存到设置文件：" : "The AutoIncrement value could not be stored: ";
  line += why;
  return line;
}

std::string IncrementDemoText(const TSerialNoBlock& block) {
  std::string text = "Increment Demo:\r\nResult Range:0x" + Hex8(block.address) + "-0x" +
                     Hex8(uint32_t(block.address + block.length - 1)) + "\r\nResult Content:";
  // The length is capped at the size of the value array because this function does not check that
  // the block is in use.
  const uint32_t n = std::min<uint32_t>(block.length, uint32_t(block.value.size()));
  for (uint32_t i = 0; i < n; ++i) text += " " + HexByte(block.value[i]);
  return text;
}

// Shows 16 bytes whatever the block's length is, so bytes beyond the part meant for the chip
// appear too.
std::string ValueBytesHex(const TSerialNoBlock& block) {
  return HexBytes(block.value.data(), 16);
}
