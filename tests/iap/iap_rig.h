#pragma once
// The engine wired to an STM32F1 that carries the in-application boot loader (the ROM boot loader
// simulator plus the boot loader's own core over the same flash), through the in-process fake port
// on a virtual clock.

#include "tests/engine/engine_fixture.h"
#include "engine/ramisp/ramisp_image.h"
#include "tests/sim/fake_port.h"
#include "tests/sim/ramisp_sim.h"
#include "tests/sim/veskoiap_sim.h"
#include "tests/veskoiap/iap_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

namespace iaptest {

using Bytes = std::vector<uint8_t>;
inline const std::string kPort = "ttyUSB7";

inline Bytes BootLoaderImage() {
  return iap_frames::ReadBinary(std::string(QUIMBO_SOURCE_DIR) + "/resources/veskoiap.bin");
}

// Bytes that are never 0xFF, with an application's vector table at the start when `vectors`.
inline Bytes Application(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 131 + seed * 17 + (i >> 7)) % 0xFF);
  return b;
}

inline void SetImage(ProgramImage& p, uint32_t start, const Bytes& bytes) {
  std::fill(p.image.begin(), p.image.end(), uint8_t(0xFF));
  std::copy(bytes.begin(), bytes.end(), p.image.begin() + long(start - 0x08000000));
  p.imageBase = 0x08000000;
  p.imageStart = start;
  p.imageEnd = start + uint32_t(bytes.size()) - 1;
  p.imageLength = p.imageEnd - p.imageBase + 1;
}

// The flash as a burn leaves it, without running one: the boot loader with its configuration for
// this chip and password, and an application's vectors above it.
inline void BurnWithoutRunning(sim::Stm32WithVeskoIap& chip, const std::string& pw) {
  Bytes flash = BootLoaderImage();
  const auto id = chip.Rom().Peek(sim::kUniqueIdAddress, 12);
  std::array<uint8_t, 12> uid;
  std::copy(id.begin(), id.end(), uid.begin());
  const auto config = iap_frames::Configuration(uid, pw);
  std::copy(config.begin(), config.end(), flash.begin() + VESKOIAP_CONFIG_OFFSET);
  chip.Rom().Poke(0x08000000, flash);
  chip.Rom().Poke(0x08001000, iap_frames::kApplicationVectors);
}

// The window's side: the two passwords, ed1, and the run-after-programming box the burn unchecks.
class IapWindow : public WindowStateMirror {
public:
  std::string IapPassword() const override { return password; }
  std::string IapPasswordMasked() const override { return masked; }
  std::string password, masked;
};

class IapReporter : public RecordingReporter {
public:
  explicit IapReporter(IapWindow& window) : window_(window) {}
  void SetHiddenDigestText(const std::string& hex) override {
    std::lock_guard lock(mutex_);
    ed1 = hex;
  }
  void SetExecAfterFlash(bool checked) override {
    RecordingReporter::SetExecAfterFlash(checked);
    window_.stmExecAfterFlash = checked; // the box's signal keeps the mirror current
    std::lock_guard lock(mutex_);
    execAfterFlashChanges.push_back(checked);
  }
  std::string Ed1() {
    std::lock_guard lock(mutex_);
    return ed1;
  }
  std::vector<bool> ExecAfterFlashChanges() {
    std::lock_guard lock(mutex_);
    return execAfterFlashChanges;
  }

private:
  IapWindow& window_;
  std::mutex mutex_;
  std::string ed1;
  std::vector<bool> execAfterFlashChanges;
};

// Forwards to a target and, from the first raw byte `muteAt` the host sends on, drops every answer
// (a chip that stops answering at one command). 0: never. Before the byte `actAt` reaches the chip,
// `action` runs once (a flash cell that changes under the boot loader, say).
class MutedAfter : public sim::Target {
public:
  MutedAfter(sim::Target& inner, uint8_t muteAt) : inner_(inner), muteAt_(muteAt) {}
  sim::Answer Receive(uint8_t byte) override {
    if (muteAt_ && byte == muteAt_) muted_ = true;
    if (action && byte == actAt) std::exchange(action, nullptr)();
    sim::Answer a = inner_.Receive(byte);
    return muted_ ? sim::Answer{} : a;
  }
  uint8_t actAt = 0;
  std::function<void()> action;
  void SetResetHeld(bool held) override { inner_.SetResetHeld(held); }
  void SetBootSelect(bool bootLoader) override { inner_.SetBootSelect(bootLoader); }
  void HostLineSettings(const LineSettings& settings) override { inner_.HostLineSettings(settings); }

private:
  sim::Target& inner_;
  uint8_t muteAt_;
  bool muted_ = false;
};

struct Rig {
  explicit Rig(uint8_t muteAt = 0) : muzzle(chip, muteAt), board(muzzle, clock, sim::Wiring::FromUsageIndex(6)) {
    opener.Attach(kPort, board);
    window.rtsDtrUsage = 6;
    engine.portName = kPort;
    engine.bps = 115200;
  }

  void Run(const std::string& mission) {
    ASSERT_TRUE(engine.Post(mission));
    ASSERT_TRUE(engine.WaitIdle(60000)) << "the mission did not end";
  }

  // Programming with menuUseRamIsp checked: the SRAM flash helper's simulator stands between the
  // line and the ROM boot loader.
  void UseRamIsp() {
    ramIsp = std::make_unique<sim::Stm32WithRamIsp>(chip.Rom(), RamIspImage());
    chip.RouteRomThrough(*ramIsp);
    window.useRamIsp = true;
  }

  // The user's reset with BOOT0 low and nothing wired to the port's lines: the boot loader starts.
  void StartFromFlash() {
    sim::Wiring none;
    none.bootStrap = false;
    board.SetWiring(none);
    window.rtsDtrUsage = 0;
    chip.Reset();
  }

  // The flash as a burn leaves it, without running one, and the chip started from it.
  void Burned(const std::string& pw) {
    BurnWithoutRunning(chip, pw);
    StartFromFlash();
  }

  // Raw bytes (below 0x80) the host sent: command codes, wake-up bytes and probes.
  Bytes RawHostBytes() const {
    Bytes raw;
    for (uint8_t b : board.HostBytes())
      if (b < 0x80) raw.push_back(b);
    return raw;
  }

  VirtualClock clock;
  sim::Stm32WithVeskoIap chip{BootLoaderImage()};
  std::unique_ptr<sim::Stm32WithRamIsp> ramIsp;
  MutedAfter muzzle;
  sim::FakeBoard board;
  sim::FakePortOpener opener;
  IapWindow window;
  IapReporter reporter{window};
  rscom engine{opener, reporter, window, clock};
};

} // namespace iaptest
