// The hidden test mission: load the small LPC RAM helper into the chip's RAM and start it.

#include "engine/lpc/lpc_isp.h"
#include "engine/rscom.h"

#include <fstream>
#include <iterator>
#include <vector>

#ifndef QUIMBO_LPC_RAM_HELPER_PATH
#define QUIMBO_LPC_RAM_HELPER_PATH "/usr/local/share/quimbo/lpc_ram_helper.bin"
#endif

std::string rscom::LpcInstalledRamHelperPath() { return QUIMBO_LPC_RAM_HELPER_PATH; }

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

int rscom::LpcTestRamHelper() {
  // Read before the chip is touched: without its helper the test has nothing to load.
  const std::vector<uint8_t> helper = ReadRamHelper(lpcRamHelperPath);
  if (helper.empty()) {
    Say("无法读取RAM测试程序" + lpcRamHelperPath + "（应为456字节）",
        "Can not read the RAM helper " + lpcRamHelperPath + " (456 bytes expected)");
    lpcStatus = lpc::Failed(*this);
    return -1;
  }
  if (const int r = LpcConnect(); r < 0) return r;

  std::vector<uint8_t> block(lpc::kBlockSize, 0xFF);
  std::copy(helper.begin(), helper.end(), block.begin());
  if (LpcWriteRam4K(lpc::kHelperLoadRam, block.data()) < 0) {
    // Code whose write was not confirmed is never started.
    Say("Write4k Error");
    lpcStatus = lpc::Failed(*this);
    return -1;
  }
  if (lpc::Command(*this, "G " + std::to_string(lpc::kHelperStartRam) + " A\r\n")) {
    Say("Go Ok:" + lpc::Received(*this));
  } else {
    lpcResult = -7;
    Say("Go Error" + lpc::Received(*this));
  }
  return 0;
}
