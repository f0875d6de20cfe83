// The boot loader's frames: a command byte with seven coded parameters, coded data phases, and the
// answers that begin with 'w'.

#include "engine/frame_coding.h"
#include "engine/iap/iap_client.h"

#include <cstring>

namespace {

constexpr unsigned kAnswerMs = 300;
constexpr uint8_t kAck = 'w';
constexpr int kLargestPhase = 132; // a block and its Adler-32

// For results other than Ok only: whatever is not a port failure counts as a missing answer.
int Missing(PortResult r) { return r == PortResult::PortFailed ? kPortFailed : iap::kNoAnswer; }

} // namespace

PortResult IapClient::SendCommand(uint8_t code, const uint8_t params[7]) {
  // The code goes out raw and the seven parameters become eight coded bytes, so each command is
  // nine bytes long.
  uint8_t frame[1 + 8];
  frame[0] = code;
  Encode7in8(params, frame + 1, 7);
  return c_.port.WriteBytes(frame, sizeof frame);
}

int IapClient::CommandAck(uint8_t code, const uint8_t params[7]) {
  const PortResult sent = SendCommand(code, params);
  return sent == PortResult::Ok ? ReadAck() : Missing(sent);
}

int IapClient::CommandAnswer(uint8_t code, const uint8_t params[7], uint8_t* into, int n) {
  const PortResult sent = SendCommand(code, params);
  if (sent != PortResult::Ok) return Missing(sent);
  uint8_t answer[1 + 64];
  const size_t length = 1 + size_t(Encoded7in8Length(n));
  PortResult r = c_.port.ReadBytes(answer, kAnswerMs, length);
  // A 'w' is never a coded byte (those have bit 7 set): a second one before the data is a late
  // answer to a wake-up probe (a peer without line rates answers every 0x7F of the round), and is
  // passed over.
  for (size_t stale = 0; r == PortResult::Ok && stale < length && answer[0] == kAck && answer[1] == kAck; ++stale) {
    std::memmove(answer, answer + 1, length - 1);
    r = c_.port.ReadBytes(answer + length - 1, kAnswerMs, 1);
  }
  if (r != PortResult::Ok) return Missing(r);
  if (answer[0] != kAck || Decode7in8(answer + 1, length - 1, into, n) != 0) return iap::kBadAnswer;
  return iap::kOk;
}

int IapClient::DataAck(const uint8_t* plain, int n) {
  // Sized by the formula of Encoded7in8Length as a constant: 132 + 138 / 7 = 151. n must not
  // exceed kLargestPhase.
  uint8_t coded[kLargestPhase + (kLargestPhase + 6) / 7];
  const int length = Encode7in8(plain, coded, n);
  const PortResult sent = c_.port.WriteBytes(coded, size_t(length));
  return sent == PortResult::Ok ? ReadAck() : Missing(sent);
}

int IapClient::ReadAck() {
  uint8_t answer = 0;
  const PortResult r = c_.port.ReadByte(answer, kAnswerMs);
  if (r != PortResult::Ok) return Missing(r);
  // A wrong byte is told apart from silence, which gives kNoAnswer.
  return answer == kAck ? iap::kOk : iap::kBadAnswer;
}

