// The one exchange every ISP command uses: purge, send the line, expect its echo and CMD_SUCCESS.

#include "engine/lpc/lpc_isp.h"
#include "engine/rscom.h"

#include <cstring>

namespace lpc {

bool Command(rscom& engine, const std::string& line, unsigned timeoutMs) {
  engine.PurgeComm();
  engine.WriteText(line.c_str());
  return engine.ReadExpect((line + "0\r\n").c_str(), timeoutMs);
}

std::string Received(const rscom& engine) {
  return std::string(engine.cmpBuf, strnlen(engine.cmpBuf, sizeof engine.cmpBuf));
}

std::string SecondsSinceStart(rscom& engine) {
  return std::to_string((engine.clock().NowMs() - engine.startTicks) / 1000);
}

} // namespace lpc

std::string lpc::Failed(const rscom& engine) { return engine.English() ? "Operation Failed" : "操作失败"; }
