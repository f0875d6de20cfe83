#pragma once
// The messages between quimbo and a companion terminal window (docs/companion-protocol.md). A frame
// is one kind byte, the payload length as 32-bit little-endian and the payload.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace companion {

inline const std::string kWindowClass = "ZuviriDazUzaz";
inline const std::string kText = "PORT"; // the same four characters for both flags
constexpr size_t kMaxField = 240;        // class names and titles are read up to this length
constexpr size_t kHeaderSize = 5;
constexpr uint32_t kMaxPayload = 1024;
constexpr uint8_t kVersion = 1;

enum Kind : uint8_t {
  kIdentify = 'I', // quimbo -> terminal: payload the version byte
  kIdentity = 'i', // terminal -> quimbo: class name and title
  kCopyData = 'C', // quimbo -> terminal: sender, flag, text
  kHandled = 'c',  // terminal -> quimbo: the request was handled (empty payload)
};

struct CopyData {
  uint64_t sender = 0; // the sending process
  uint32_t flag = 0;   // 0 release the port, 1 take it back
  std::string text;
};

std::vector<uint8_t> EncodeFrame(Kind kind, const std::vector<uint8_t>& payload);
// The payload length from a header; false when it is larger than kMaxPayload.
bool DecodeHeader(const uint8_t* header, uint8_t& kind, uint32_t& length);

std::vector<uint8_t> EncodeIdentity(const std::string& windowClass, const std::string& title);
// Each field is cut to kMaxField bytes. False when the payload is malformed.
bool DecodeIdentity(const std::vector<uint8_t>& payload, std::string& windowClass, std::string& title);

std::vector<uint8_t> EncodeCopyData(const CopyData& message);
bool DecodeCopyData(const std::vector<uint8_t>& payload, CopyData& message);

// A terminal's title names its port before the first " : ": that part, upper-cased, must equal the
// upper-cased port name, and it must be longer than three characters' worth of position (1-based
// position of " : " above 3).
bool TitleMatchesPort(const std::string& title, const std::string& portName);

} // namespace companion
