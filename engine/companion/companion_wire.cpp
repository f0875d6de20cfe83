// Encoding and decoding of the companion terminal's frames, and the title rule.

#include "engine/companion/companion_wire.h"

#include "image/byte_order.h"

#include <algorithm>

namespace companion {

namespace {

// The length goes out as two bytes, low byte first, and counts the bytes after the cut to
// kMaxField, so a reader stays in step with a shortened field.
void PutField(std::vector<uint8_t>& out, const std::string& field) {
  const size_t n = std::min(field.size(), kMaxField);
  out.push_back(uint8_t(n));
  out.push_back(uint8_t(n >> 8));
  out.insert(out.end(), field.begin(), field.begin() + std::ptrdiff_t(n));
}

bool GetField(const std::vector<uint8_t>& in, size_t& at, std::string& field) {
  // at never passes in.size(), so this subtraction cannot wrap.
  if (in.size() - at < 2) return false;
  const size_t n = size_t(in[at]) | size_t(in[at + 1]) << 8;
  at += 2;
  if (in.size() - at < n) return false;
  // The text is cut but at still moves by the whole n: a field of 300 bytes keeps 240, and the
  // next field is read from behind all 300.
  field.assign(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + std::min(n, kMaxField)));
  at += n;
  return true;
}

// Upper case as the kernel's port names need it; bytes outside ASCII stay as they are.
std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

} // namespace

std::vector<uint8_t> EncodeFrame(Kind kind, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(kHeaderSize);
  out[0] = kind;
  PutLE32(out.data() + 1, uint32_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// header must hold kHeaderSize bytes; kind and length are set even when the result is false.
bool DecodeHeader(const uint8_t* header, uint8_t& kind, uint32_t& length) {
  kind = header[0];
  length = GetLE32(header + 1);
  return length <= kMaxPayload;
}

std::vector<uint8_t> EncodeIdentity(const std::string& windowClass, const std::string& title) {
  std::vector<uint8_t> out;
  PutField(out, windowClass);
  PutField(out, title);
  return out;
}

bool DecodeIdentity(const std::vector<uint8_t>& payload, std::string& windowClass, std::string& title) {
  size_t at = 0;
  // Bytes left over after the title make the payload malformed. On false, windowClass and title
  // may already have been overwritten.
  return GetField(payload, at, windowClass) && GetField(payload, at, title) && at == payload.size();
}

std::vector<uint8_t> EncodeCopyData(const CopyData& message) {
  // Fixed part: sender in 8 bytes, flag in 4, text length in 4; the text follows.
  std::vector<uint8_t> out(16);
  PutLE32(out.data(), uint32_t(message.sender));
  PutLE32(out.data() + 4, uint32_t(message.sender >> 32));
  PutLE32(out.data() + 8, message.flag);
  PutLE32(out.data() + 12, uint32_t(message.text.size()));
  out.insert(out.end(), message.text.begin(), message.text.end());
  return out;
}

bool DecodeCopyData(const std::vector<uint8_t>& payload, CopyData& message) {
  if (payload.size() < 16) return false;
  const uint32_t n = GetLE32(payload.data() + 12);
  // The text must fill the rest exactly. Both size checks come before the first assignment, so a
  // refused payload leaves message unchanged.
  if (payload.size() - 16 != n) return false;
  message.sender = uint64_t(GetLE32(payload.data())) | uint64_t(GetLE32(payload.data() + 4)) << 32;
  message.flag = GetLE32(payload.data() + 8);
  message.text.assign(payload.begin() + 16, payload.end());
  return true;
}

bool TitleMatchesPort(const std::string& title, const std::string& portName) {
  const size_t at = title.find(" : ");
  // With "AB : x" at is 2 and 2 + 1 is refused; "ABC : x" gives 4 and passes, so names under three
  // characters never match.
  if (at == std::string::npos || at + 1 <= 3) return false;
  return Upper(title.substr(0, at)) == Upper(portName);
}

} // namespace companion
