// The one exchange every ISP command uses (purge, send the line, expect its echo and CMD_SUCCESS),
// and the small texts the LPC exchanges share.

#include "engine/lpc/lpc_client.h"

#include <cstring>

PortResult LpcClient::Command(const std::string& line, unsigned timeoutMs) {
  c_.port.PurgeComm();
  if (const PortResult r = c_.port.WriteText(line.c_str()); r != PortResult::Ok) return r;
  return c_.port.ReadExpect((line + "0\r\n").c_str(), timeoutMs);
}

std::string LpcClient::Received() const {
  return std::string(c_.port.cmpBuf, strnlen(c_.port.cmpBuf, sizeof c_.port.cmpBuf));
}

std::string LpcClient::SecondsSinceStart() const { return std::to_string((c_.clock.NowMs() - c_.startTicks) / 1000); }

std::string LpcClient::Failed() const { return c_.English() ? "Operation Failed" : "操作失败"; }

int LpcClient::Fail(int32_t stage) {
  state.lpcResult = stage;
  state.lpcStatus = Failed();
  return lpc::kFailed;
}

PortResult LpcClient::ReadUntilQuiet(unsigned quietMs, std::string& text) {
  constexpr size_t kMaxDrained = 16384; // bound on the bytes skipped while waiting for silence
  text.clear();
  while (text.size() < kMaxDrained) {
    const PortResult r = c_.port.ReadByte(state.rxByte, quietMs);
    if (r == PortResult::PortFailed) return r;
    if (r == PortResult::NoAnswer) break;
    text += char(state.rxByte);
  }
  return PortResult::Ok;
}
