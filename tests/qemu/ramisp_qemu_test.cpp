// The helper's real Cortex-M3 binary (the emulation build, whose "flash" is an SRAM window because
// QEMU does not model the flash controller) in qemu-system-arm's stm32vldiscovery, USART1 on a pty,
// put at 0x20000200 by QEMU's loader and started by a boot stub as the ROM boot loader's Go would.
// The engine connects, writes 128-byte blocks, has the digest compared and resets the chip; QEMU's
// monitor reports the guest's reset.

#include "engine/rscom.h"
#include "image/sha1.h"
#include "platform/serial_port_posix.h"
#include "tests/engine/engine_fixture.h"
#include "tests/required_tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kFirmware = QUIMBO_FIRMWARE_OUT;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// QEMU with the helper, its pty and its monitor socket; stopped with SIGTERM.
class Qemu {
public:
  explicit Qemu(const std::string& dir) : dir_(dir) {
    const std::string out = dir + "/qemu.out", qmp = dir + "/qmp.sock";
    const std::vector<std::string> args = {
        "qemu-system-arm", "-M", "stm32vldiscovery", "-nodefaults", "-display", "none", "-serial", "pty", "-S",
        "-qmp", "unix:" + qmp + ",server=on,wait=off", "-kernel", kFirmware + "/qemu-sram-start.elf", "-device",
        "loader,file=" + kFirmware + "/ramisp-emulation.bin,addr=0x20000200"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/qemu.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, "qemu-system-arm", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const std::regex redirected("char device redirected to (/dev/pts/[0-9]+)");
    for (int i = 0; i < 250 && pid_ > 0 && pty_.empty(); ++i) {
      std::smatch m;
      const std::string text = ReadAll(out);
      if (std::regex_search(text, m, redirected)) pty_ = m[1];
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pty_.empty()) return;
    // Held open for the whole test: QEMU serves a pty only while somebody has it open, and it looks
    // once a second.
    holder_ = ::open(pty_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    qmp_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", qmp.c_str());
    if (::connect(qmp_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    Expect("\"QMP\"");
    Command("qmp_capabilities");
    Command("cont");
  }
  ~Qemu() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (holder_ >= 0) ::close(holder_);
    if (qmp_ >= 0) ::close(qmp_);
  }
  bool Ready() const { return holder_ >= 0 && qmp_ >= 0; }
  const std::string& Pty() const { return pty_; }
  void Command(const std::string& name) {
    const std::string line = "{\"execute\":\"" + name + "\"}\n";
    (void)!::write(qmp_, line.data(), line.size());
    Expect("\"return\"");
  }
  // Reads the monitor until text appears (within 5 s).
  bool Expect(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      timeval tv{0, 100000};
      setsockopt(qmp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buffer[4096];
      const ssize_t n = ::read(qmp_, buffer, sizeof buffer);
      if (n > 0) seen_.append(buffer, size_t(n));
    }
    seen_.erase(0, seen_.find(text) + text.size());
    return true;
  }
  std::string Log() const { return ReadAll(dir_ + "/qemu.err"); }

private:
  std::string dir_;
  pid_t pid_ = -1;
  std::string pty_;
  int holder_ = -1, qmp_ = -1;
  std::string seen_;
};

TEST(RamIspInQemu, ConnectWriteVerifyAndResetGoOnTheRealBinary) {
  QUIMBO_REQUIRE_TOOL("/usr/bin/qemu-system-arm", "qemu-system-arm");
  if (::access((kFirmware + "/ramisp-emulation.bin").c_str(), R_OK) != 0)
    GTEST_SKIP() << "the firmware was not built (gcc-arm-none-eabi missing)";
  char pattern[] = "/tmp/quimbo-qemu-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    Qemu qemu(dir);
    ASSERT_TRUE(qemu.Ready()) << qemu.Log();

    PosixSerialPortOpener opener;
    SystemClock clock;
    RecordingReporter reporter;
    TestWindowState window;
    window.rtsDtrUsage = 0;
    rscom engine{opener, reporter, window, clock};
    engine.job.portName = qemu.Pty();

    ASSERT_EQ(engine.RamIspConnect(115200, 20), 0) << ::testing::PrintToString(reporter.All());
    uint8_t random[16];
    ASSERT_EQ(engine.RamIspGetRandom(random), 0) << engine.ramisp.debugText;

    // 1 KB into the 2 KB "flash" window, one block left blank.
    std::mt19937 rng(5);
    Bytes image(1024);
    for (auto& b : image) b = uint8_t(rng());
    std::fill_n(image.begin() + 256, 128, uint8_t(0xFF));
    for (uint32_t a = 0; a < image.size(); a += 128) {
      if (a == 256) continue;
      uint8_t block[132];
      std::copy_n(image.begin() + a, 128, block);
      ASSERT_EQ(engine.RamIspWriteBlock(0x08000000 + a, block), 0) << a;
    }
    uint8_t again[132] = {};
    EXPECT_EQ(engine.RamIspWriteBlock(0x08000000, again), -2); // written already: not erased

    Sha1State sha;
    Sha1Init(sha);
    for (size_t i = 0; i < image.size(); i += 64) Sha1Compress(sha, image.data() + i);
    uint8_t digest[32] = {};
    Sha1Out(sha, digest);
    EXPECT_EQ(engine.RamIspVerifyDigest(0x08000000, 16, digest), 0);
    digest[3] ^= 0x10;
    EXPECT_EQ(engine.RamIspVerifyDigest(0x08000000, 16, digest), -2);

    EXPECT_EQ(engine.RamIspResetGo(), 0);
    EXPECT_TRUE(qemu.Expect("\"RESET\"")) << "the guest did not reset";
    engine.ClosePort();
  }
  std::system(("rm -rf " + dir).c_str());
}

} // namespace
