// The session with the boot loader: chip information, write enable with the password digest, the
// application in 128-byte blocks, the range checksum, the write protection and the restart.

#include "engine/frame_coding.h"
#include "engine/iap/iap_client.h"
#include "engine/iap/iap_digest.h"
#include "firmware/veskoiap/veskoiap_protocol.h"
#include "platform/wipe.h"
#include "image/byte_order.h"

#include <algorithm>

namespace {

constexpr uint32_t kBlock = VESKOIAP_BLOCK;
constexpr uint32_t kProgressEvery = 1024;

} // namespace

// Counts from startTicks, which Connect sets after opening the port, so the wake-up time is
// included.
std::string IapClient::Elapsed() const { return std::to_string(c_.clock.NowMs() - c_.startTicks); }

int IapClient::Download() {
  using namespace iap;
  const uint8_t none[7] = {};
  int r = kOk;

  if ((r = CommandAnswer(VESKOIAP_CMD_CHIP_INFO, none, state.iapChipInfo.data(), 28)) != kOk) {
    if (r != kPortFailed) c_.Say("未收到芯片信息!!!", "Chip information not received!!!");
    return r;
  }
  uint8_t info[56];
  if ((r = CommandAnswer(VESKOIAP_CMD_INFO, none, info, 56)) != kOk) {
    if (r != kPortFailed) c_.Say("未收到IAP引导程序信息!!!", "IAP boot loader information not received!!!");
    return r;
  }
  std::copy(info, info + 28, state.iapInfo.begin());
  std::copy(info + 28, info + 56, state.iapRandom.begin());

  const uint8_t* enableText = reinterpret_cast<const uint8_t*>(VESKOIAP_WRITE_ENABLE_TEXT);
  if ((r = CommandAck(VESKOIAP_CMD_WRITE_ENABLE, enableText)) != kOk) {
    if (r != kPortFailed) c_.Say("Fail to enable chip write,Communication error!!!\r\n");
    return r;
  }

  // The digest stands for the password: it goes to the hidden edit and the chip, never to the log.
  uint8_t block[64] = {};
  std::copy(state.iapChipInfo.begin(), state.iapChipInfo.begin() + 28, block);
  std::string password = c_.window.IapPasswordMasked();
  MakeIapDigest(block, password);
  WipeSecret(password);
  std::fill(block + 20, block + 56, uint8_t(0));
  std::string hex = HexBytes(block, 32);
  c_.reporter.SetHiddenDigestText(hex);
  WipeSecret(hex);
  r = DataAck(block, 56);
  WipeSecret(block);
  if (r != kOk) {
    if (r != kPortFailed)
      c_.Say("!!!!!!\r\n密码比对失败!!!\r\n", "!!!!!!\r\nFail to enable chip write,Password Error!!!\r\n");
    return r;
  }
  c_.Say("已使能芯片写!!!", "Success To Enable Chip Write!!!");

  if ((r = SendBlocks()) != kOk || (r = CheckRange()) != kOk || (r = WriteProtection()) != kOk) return r;

  const uint8_t* resetGo = reinterpret_cast<const uint8_t*>(VESKOIAP_RESET_GO_TEXT);
  r = CommandAck(VESKOIAP_CMD_RESET_GO, resetGo);
  if (r == kPortFailed) return r;
  if (r == kOk) c_.Say("重启运行成功!!!", "Reset And Go Ok!!!");
  else c_.Say("重启运行失败!!!", "Reset And Go Fail!!!");
  return r;
}

int IapClient::SendBlocks() {
  using namespace iap;
  const ProgramImage& p = c_.job.program;
  // imageEnd is the last byte's address, so span is one less than the byte count; CheckRange adds
  // the 1.
  const uint32_t span = p.imageEnd - p.imageStart;
  auto kb = [&](uint64_t a) { return std::to_string((a - p.imageStart) / 1024); };
  auto percent = [&](uint64_t a) {
    // The last block can end beyond imageEnd, hence the cap: with a span of 1000, 1024 bytes done
    // would give 102. A span of 0 would divide by zero.
    return span == 0 ? 100u : unsigned(std::min<uint64_t>(100, (a - p.imageStart) * 100 / span));
  };
  const std::string total = std::to_string(span / 1024);
  c_.Say("开始编程芯片，共需写入" + total + "KB,耗时" + Elapsed() + "毫秒", total + "KB need Program,@" + Elapsed() + "ms");
  c_.progressPercent = 0;

  // Blocks are whole multiples of 128 from the one that holds imageStart; the image is 0xFF below it,
  // and 0xFF half-words are left erased. An aligned block never crosses a page, and boot loaders
  // burnt before they took blocks at any even address take these too.
  uint64_t a = p.imageStart & ~uint64_t(kBlock - 1);
  // The end is inclusive: with imageStart 0x08001000 and imageEnd 0x08001080, blocks go to
  // 0x08001000 and 0x08001080. A block is sent whole even if the program ends inside it, so the
  // image must hold bytes up to the block's end.
  for (uint32_t counter = 0; a <= p.imageEnd;) {
    uint8_t params[7] = {};
    PutLE32(params, uint32_t(a));
    params[4] = kBlock / 2;
    uint8_t data[kBlock + 4];
    const uint8_t* bytes = p.image.data() + (a - p.imageBase);
    std::copy(bytes, bytes + kBlock, data);
    // The checksum travels little-endian behind the block, 132 bytes together, which is the
    // largest phase DataAck has room for.
    PutLE32(data + kBlock, Adler32(data, kBlock));
    int r = CommandAck(VESKOIAP_CMD_WRITE, params);
    // The data follow only after the boot loader acknowledged the address.
    if (r == kOk) r = DataAck(data, int(sizeof data));
    if (r != kOk) {
      if (r == kPortFailed) return r;
      const std::string pct = std::to_string(c_.progressPercent.load());
      // The first block may begin below imageStart, where the unsigned subtraction in kb would
      // wrap.
      const std::string at = a < p.imageStart ? "0" : kb(a);
      c_.Say("写入出错在" + at + "KB,进度" + pct + "%,耗时" + Elapsed() + "毫秒",
             "Error rised @" + at + "KB,@" + pct + "%,@" + Elapsed() + "ms");
      return r;
    }
    a += kBlock;
    counter += kBlock;
    // The comparison is strict, so eight blocks (1024 bytes) do not trigger it; the line is
    // renewed after every ninth block, at 1152 bytes.
    if (counter > kProgressEvery) {
      counter = 0;
      c_.progressPercent = percent(a);
      const std::string pct = std::to_string(c_.progressPercent.load());
      // The progress line replaces the one before it, so the log does not grow with the program's
      // size.
      c_.DeleteLastLine();
      c_.Say("已写入" + kb(a) + "KB,进度" + pct + "%,耗时" + Elapsed() + "毫秒",
             kb(a) + "KB Writed," + pct + "%,@" + Elapsed() + "ms");
      c_.ShowProgress(c_.progressPercent);
    }
  }
  c_.ShowProgress(100);
  c_.DeleteLastLine();
  c_.Say("共写入" + kb(a) + "KB,进度100%,耗时" + Elapsed() + "毫秒", "Write " + kb(a) + "KB Ok,100%,@" + Elapsed() + "ms");
  return kOk;
}

int IapClient::CheckRange() {
  using namespace iap;
  const ProgramImage& p = c_.job.program;
  const uint32_t length = p.imageEnd - p.imageStart + 1;
  uint8_t params[7] = {};
  PutLE32(params, p.imageStart);
  // The length has three bytes, low one first: 0x08001000-0x080013FF is 0x400 long and gives 00 04
  // 00. It must therefore stay below 16 MB.
  params[4] = uint8_t(length);
  params[5] = uint8_t(length >> 8);
  params[6] = uint8_t(length >> 16);
  uint8_t answer[14];
  const int r = CommandAnswer(VESKOIAP_CMD_CHECKSUM, params, answer, 14);
  if (r != kOk) {
    if (r != kPortFailed) c_.Say("未收到校验和应答!!!", "Check sum answer not received!!!");
    return r;
  }
  const uint32_t local = Adler32(p.image.data() + (p.imageStart - p.imageBase), length);
  const std::string range = " " + Hex8(p.imageStart) + "-" + Hex8(p.imageEnd);
  // Only the first four of the 14 answer bytes are compared.
  if (GetLE32(answer) == local) {
    c_.Say("校验和比对正确!!!" + range, "check sum match!!!" + range);
    return kOk;
  }
  c_.Say("校验和比对错误!!!" + range, "check sum not match,Error!!!" + range);
  return kMismatch;
}

int IapClient::WriteProtection() {
  using namespace iap;
  uint8_t values[7];
  // Takes bytes 2, 4 and so on up to 14. The read-protection pair at 0 and 1 stays out, and so do
  // the complements at the odd places.
  for (int i = 0; i < 7; ++i) values[i] = c_.job.optionBytes[size_t(2 + 2 * i)];
  uint8_t echo[7];
  const int r = CommandAnswer(VESKOIAP_CMD_OPTIONS, values, echo, 7);
  if (r != kOk) {
    if (r != kPortFailed) c_.Say("未收到写保护应答!!!", "WriteProtect answer not received!!!");
    return r;
  }
  if (std::equal(values, values + 7, echo)) {
    c_.Say("写保护已设置!!!", "WriteProtect Fuse Ok!!!");
    return kOk;
  }
  c_.Say("写保护设置错误!!!", "WriteProtect Fuse Error!!!");
  return kMismatch;
}
