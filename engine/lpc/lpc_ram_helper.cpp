// The hidden test mission: load the small LPC RAM helper into the chip's RAM and start it.

#include "engine/lpc/lpc_client.h"

#include <fstream>
#include <iterator>
#include <vector>

#ifndef QUIMBO_LPC_RAM_HELPER_PATH
#define QUIMBO_LPC_RAM_HELPER_PATH "/usr/local/share/quimbo/lpc_ram_helper.bin"
#endif

std::string LpcClient::InstalledRamHelperPath() { return QUIMBO_LPC_RAM_HELPER_PATH; }

namespace {

// The helper's bytes; empty when the file cannot be read or has not the helper's size.
std::vector<uint8_t> ReadRamHelper(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes(lpc::kRamHelperSize + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (size_t(in.gcount()) != lpc::kRamHelperSize) return {};
  bytes.resize(lpc::kRamHelperSize);
  return bytes;
}

} // namespace

int LpcClient::TestRamHelper() {
  using namespace lpc;
  // Read before the chip is touched: without its helper the test has nothing to load.
  const std::vector<uint8_t> helper = ReadRamHelper(lpcRamHelperPath);
  if (helper.empty()) {
    c_.Say("无法读取RAM测试程序" + lpcRamHelperPath + "（应为456字节）",
           "Can not read the RAM helper " + lpcRamHelperPath + " (456 bytes expected)");
    state.lpcStatus = Failed();
    return kFailed;
  }
  if (const int r = Connect(); r < 0) return r;

  std::vector<uint8_t> block(kBlockSize, 0xFF);
  std::copy(helper.begin(), helper.end(), block.begin());
  if (const int r = WriteRam4K(kHelperLoadRam, block.data()); r < 0) {
    if (r == kPortFailed) return kPortFailed;
    // Code whose write was not confirmed is never started.
    c_.Say("Write4k Error");
    state.lpcStatus = Failed();
    return kFailed;
  }
  const PortResult r = Command("G " + std::to_string(kHelperStartRam) + " A\r\n");
  if (r == PortResult::PortFailed) return kPortFailed;
  if (r == PortResult::Ok) {
    c_.Say("Go Ok:" + Received());
  } else {
    state.lpcResult = kStageErase;
    c_.Say("Go Error" + Received());
  }
  return kOk;
}
