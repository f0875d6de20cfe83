// The five exchanges with the helper. A command is its raw code and seven parameter bytes 7-in-8
// coded (9 bytes); a data phase follows the helper's first 'w'.

#include "engine/frame_coding.h"
#include "image/byte_order.h"
#include "engine/ramisp/ramisp_client.h"

#include <cstring>

using namespace ramisp;

namespace {
// Each exchange sends a command frame and waits for the helper's 'w'; where data follows, it goes
// out only after that, and a second answer gives the outcome. Both kinds of sending build their
// bytes in txBuf_, so one must be written before the next is encoded. A port failure is passed up
// as kPortFailed, apart from silence and wrong answers.
constexpr uint8_t kAck = 'w';
constexpr unsigned kAckTimeoutMs = 300;
constexpr unsigned kAnswerTimeoutMs = 800;
constexpr int kParams = 7;
} // namespace

// Sixteen 64-byte blocks make a KB, and a part of a KB counts as a whole one: 17 blocks give 800 +
// 4 * 2 = 808 ms.
unsigned ramisp::VerdictTimeoutMs(uint32_t blocks64) { return 800 + 4 * ((blocks64 + 15) / 16); }

int RamIspClient::SendFrame(uint8_t code, const uint8_t params[7]) {
  txBuf_[0] = code;
  // Seven bytes are 56 bits, which fill exactly eight 7-bit bytes; with the raw code in front the
  // frame has 9.
  Encode7in8(params, txBuf_ + 1, kParams);
  return c_.port.WriteBytes(txBuf_, 9) == PortResult::Ok ? kOk : kPortFailed;
}

int RamIspClient::SendCoded(const uint8_t* bytes, int n) {
  // The longest data phase, 132 bytes, becomes 151 coded bytes, which fit the 160 of txBuf_. A
  // longer one needs a larger buffer.
  const int length = Encode7in8(bytes, txBuf_, n);
  return c_.port.WriteBytes(txBuf_, size_t(length)) == PortResult::Ok ? kOk : kPortFailed;
}

int RamIspClient::AwaitAck(unsigned timeoutMs) {
  uint8_t b = 0;
  switch (c_.port.ReadByte(b, timeoutMs)) {
  case PortResult::Ok: return b == kAck ? kOk : kNotAck;
  case PortResult::NoAnswer: return kNoAnswer;
  default: return kPortFailed;
  }
}

int RamIspClient::GetRandom(uint8_t destination[16]) {
  debugText.clear();
  const uint8_t params[kParams] = {};
  if (SendFrame('!', params) != kOk) return kPortFailed;
  // Zeroed because a short answer is still decoded below, and must not be completed by bytes of an
  // earlier one.
  std::memset(rxBuf_, 0, sizeof rxBuf_);
  const PortResult read = c_.port.ReadBytes(rxBuf_, kAnswerTimeoutMs, 20);
  if (read == PortResult::PortFailed) return kPortFailed;
  // The answer is 'w' and 19 coded bytes for 16 data bytes. readCount leaves out the final read of
  // a complete answer, so it is used only after a timeout.
  const uint32_t received = read == PortResult::Ok ? 20 : c_.port.readCount;
  if (read != PortResult::Ok) {
    debugText += "调试信息：" + std::to_string(received) + "GetStmRamIspRandomData1:readbytescount 20len";
    if (received == 0) return kNoAnswer;
  }
  uint8_t decoded[16];
  if (rxBuf_[0] == kAck && Decode7in8(rxBuf_ + 1, 19, decoded, 16) == 0) {
    // A short answer can decode by way of the zeros behind it; it is still refused, and
    // destination stays untouched.
    if (read != PortResult::Ok) return kNoAnswer;
    std::memcpy(destination, decoded, 16);
    return kOk;
  }
  debugText += "调试信息：GetStmRamIspRandomData2:rcvbuffer " + HexBytes(rxBuf_, received, " ") + (received ? " " : "");
  return kNotAck;
}

int RamIspClient::WriteBlock(uint32_t address, uint8_t buffer[132]) {
  uint8_t params[kParams] = {0, 0, 0, 0, 0x40, 0, 0};
  PutLE32(params, address);
  if (SendFrame('#', params) != kOk) return kPortFailed;
  if (const int r = AwaitAck(kAckTimeoutMs); r != kOk) return r;
  // The XOR of the block's 32 words goes into bytes 128 to 131 of the caller's buffer, which is
  // why it needs the extra room.
  PutLE32(buffer + kBlock, XorWords(buffer, kBlock / 4));
  if (SendCoded(buffer, kBlock + 4) != kOk) return kPortFailed;
  return AwaitAck(kAckTimeoutMs);
}

int RamIspClient::OptionBytes(const uint8_t optionBlock[16]) {
  uint8_t values[8];
  for (int i = 0; i < 8; ++i) values[i] = optionBlock[2 * i]; // the complements are not sent
  // The frame has room for seven values, so it carries values 1 to 7; the data phase then sends
  // all eight, including value 0.
  if (SendFrame(0x27, values + 1) != kOk) return kPortFailed;
  if (const int r = AwaitAck(kAckTimeoutMs); r != kOk) return r;
  if (SendCoded(values, 8) != kOk) return kPortFailed;
  // 'w' and the eight values coded in 10 bytes. A lone refusal byte therefore ends as kNoAnswer,
  // because the other ten never come.
  const PortResult read = c_.port.ReadBytes(rxBuf_, kAckTimeoutMs, 11);
  if (read == PortResult::PortFailed) return kPortFailed;
  if (read != PortResult::Ok) return kNoAnswer;
  if (rxBuf_[0] != kAck) return kNotAck;
  uint8_t echo[8];
  if (Decode7in8(rxBuf_ + 1, 10, echo, 8) != 0) return kEchoUndecodable;
  return std::memcmp(echo, values, 8) == 0 ? kOk : kEchoDifferent;
}

int RamIspClient::VerifyDigest(uint32_t start, uint32_t blocks64, const uint8_t digest[32]) {
  // The count travels in 16 bits, low byte first, so a range may have at most 65535 blocks. For
  // 128 KB it is 2048, sent as 0x00, 0x08.
  uint8_t params[kParams] = {0, 0, 0, 0, uint8_t(blocks64), uint8_t(blocks64 >> 8), 0};
  PutLE32(params, start);
  if (SendFrame('%', params) != kOk) return kPortFailed;
  if (const int r = AwaitAck(kAckTimeoutMs); r != kOk) return r;
  if (SendCoded(digest, 32) != kOk) return kPortFailed;
  return AwaitAck(VerdictTimeoutMs(blocks64));
}

int RamIspClient::ResetGo() {
  const uint8_t params[kParams] = {'R', 'e', 's', 'e', 't', 'G', 'o'};
  if (SendFrame(')', params) != kOk) return kPortFailed;
  // kOk means that the helper acknowledged the command, not that the application is seen running.
  return AwaitAck(kAckTimeoutMs);
}
