#include "platform/serial_port_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/platform/pty_fixture.h"

namespace {

std::vector<uint8_t> AllByteValues() {
  std::vector<uint8_t> v(256);
  std::iota(v.begin(), v.end(), uint8_t(0));
  return v;
}

class SerialPortOnPty : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }

  std::unique_ptr<SerialPort> OpenPort(const WriteTimeouts& timeouts = {}) {
    return PosixSerialPortOpener(timeouts).Open(pty.slavePath());
  }

  PtyPair pty;
};

TEST(SerialDevicePath, KernelNamesMapUnderDevAndAreNeverCut) {
  EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath("ttyACM0"), "/dev/ttyACM0");
  EXPECT_EQ(SerialDevicePath("/dev/pts/7"), "/dev/pts/7");
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  EXPECT_EQ(SerialDevicePath(byId), byId);
  const std::string longName = "ttyUSB" + std::string(300, '9');
  EXPECT_EQ(SerialDevicePath(longName), "/dev/" + longName);
}

TEST(SerialPortOpener, RefusesNamesOutsideDevAndDevicesThatAreNoTty) {
  const std::string names[] = {
      "../etc/passwd", "/etc/passwd", "", "tty/../x", "..", ".", "/dev/../etc/passwd", "/dev/",
      "/dev//null", "/dev/./null", "/dev/pts/", std::string("ttyS0\0/../x", 11),
      "/dev/null", "null", // character devices, but not serial ports
  };
  PosixSerialPortOpener opener;
  for (const auto& name : names) EXPECT_EQ(opener.Open(name), nullptr) << '"' << name << '"';
}

TEST(SerialPortOpener, MissingPortFails) {
  PosixSerialPortOpener opener;
  EXPECT_EQ(opener.Open("ttyQuimboNoSuchPort0"), nullptr);
  EXPECT_EQ(opener.Open("/dev/pts/999999"), nullptr);
}

TEST_F(SerialPortOnPty, OpenIsExclusiveUntilThePortIsDestroyed) {
  auto first = OpenPort();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(OpenPort(), nullptr) << "a port in use must not open twice";
  first.reset();
  EXPECT_NE(OpenPort(), nullptr) << "closing must release the port";
}

// Like the links in /dev/serial/by-id: a link under /dev opens the device it names.
TEST_F(SerialPortOnPty, OpensThroughALinkUnderDev) {
  const std::string link = "/dev/shm/quimbo-serial-test-" + std::to_string(getpid());
  if (symlink(pty.slavePath().c_str(), link.c_str()) != 0) GTEST_SKIP() << "/dev/shm not writable";
  auto port = PosixSerialPortOpener().Open(link);
  unlink(link.c_str());
  ASSERT_NE(port, nullptr);
  pty.Send({0xA5});
  uint8_t byte = 0;
  ASSERT_EQ(port->Read(&byte, 1, 10000), 1);
  EXPECT_EQ(byte, 0xA5);
  EXPECT_EQ(OpenPort(), nullptr) << "the link and the path are the same port";
}

// The pty starts in cooked mode with echo, CR translation, XON/XOFF and signals: any of them left
// on would eat or change some of the 256 byte values, or echo them back.
TEST_F(SerialPortOnPty, OpenGivesARawEightBitLineBothWays) {
  ASSERT_TRUE(pty.SpoilLineSettings());
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  const auto all = AllByteValues();

  pty.Send(all);
  std::vector<uint8_t> got;
  uint8_t buf[512];
  while (got.size() < all.size()) {
    long n = port->Read(buf, sizeof buf, 2000);
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, all);

  ASSERT_TRUE(port->Write(all.data(), all.size()));
  EXPECT_EQ(pty.Receive(all.size() + 1, 300), all) << "exactly the bytes written, nothing echoed";

  // What cannot be seen on a pty's byte path: flow control, hang-up on close, parity checking.
  const KernelLineView v = ReadKernelLineView(pty.master());
  ASSERT_TRUE(v.ok);
  EXPECT_FALSE(v.canonicalOrEcho);
  EXPECT_FALSE(v.inputTranslation);
  EXPECT_FALSE(v.softwareFlow);
  EXPECT_FALSE(v.hardwareFlow);
  EXPECT_FALSE(v.outputProcessing);
  EXPECT_FALSE(v.hangUpOnClose);
  EXPECT_FALSE(v.parityChecked);
  EXPECT_TRUE(v.local);
  EXPECT_TRUE(v.receiverOn);
  EXPECT_EQ(v.vmin, 0u);
  EXPECT_EQ(v.vtime, 0u);
  LineSettings now;
  ASSERT_TRUE(port->Current(now));
  EXPECT_EQ(now.dataBits, 8);
  EXPECT_EQ(now.parity, Parity::None);
  EXPECT_EQ(now.stopBits, 1);
}

TEST_F(SerialPortOnPty, ReadWaitsForTheFirstByteThenReturnsWhatIsThere) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  uint8_t buf[20];

  EXPECT_EQ(port->Read(buf, sizeof buf, 50), 0) << "silence reads as nothing";

  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.Send({0x5A});
  });
  long n = port->Read(buf, sizeof buf, 10000);
  later.join();
  ASSERT_EQ(n, 1);
  EXPECT_EQ(buf[0], 0x5A);

  // Fewer bytes than asked for are returned at once, in order.
  pty.Send({1, 2, 3, 4, 5});
  n = port->Read(buf, sizeof buf, 10000);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // And no more than asked for; the rest stays for the next read.
  pty.Send({6, 7, 8});
  ASSERT_EQ(port->Read(buf, 2, 10000), 2);
  EXPECT_EQ(buf[0], 6);
  ASSERT_EQ(port->Read(buf, sizeof buf, 10000), 1);
  EXPECT_EQ(buf[0], 8);
}

TEST_F(SerialPortOnPty, AnyRateAndFramingIsSetExactly) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  const LineSettings cases[] = {
      {76800, 8, Parity::None, 1}, {128000, 8, Parity::None, 1}, {256000, 8, Parity::None, 1},
      {107142, 8, Parity::None, 1}, {1200, 8, Parity::None, 1}, {460800, 8, Parity::None, 1},
      {115200, 8, Parity::Even, 1}, {57600, 8, Parity::None, 2}, {9600, 7, Parity::Odd, 1},
      {600, 5, Parity::None, 2},
  };
  for (const auto& want : cases) {
    SCOPED_TRACE(testing::Message() << want.baudRate << " " << int(want.dataBits) << "/"
                                    << int(want.parity) << "/" << int(want.stopBits));
    ASSERT_TRUE(port->Apply(want));
    LineSettings got;
    ASSERT_TRUE(port->Current(got));
    EXPECT_EQ(got, want);
    // The kernel's own record, seen from the master side. A pty driver may force 8 data bits
    // without parity (a pty has no wire); whatever it keeps must be what was asked for.
    const KernelLineView v = ReadKernelLineView(pty.master());
    ASSERT_TRUE(v.ok);
    EXPECT_TRUE(v.exactRate);
    EXPECT_EQ(v.settings.baudRate, want.baudRate);
    EXPECT_EQ(v.settings.stopBits, want.stopBits);
    const bool ptyNormalised = v.settings.dataBits == 8 && v.settings.parity == Parity::None;
    EXPECT_TRUE(ptyNormalised || v.settings == want);
  }
}

// A rate change keeps the framing, also on a pty where the kernel does not hold it.
TEST_F(SerialPortOnPty, ChangingTheRateOfTheCurrentSettingsKeepsTheFraming) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->Apply({57600, 8, Parity::Even, 1}));
  LineSettings s;
  ASSERT_TRUE(port->Current(s));
  s.baudRate = 256000;
  ASSERT_TRUE(port->Apply(s));
  LineSettings now;
  ASSERT_TRUE(port->Current(now));
  EXPECT_EQ(now, (LineSettings{256000, 8, Parity::Even, 1}));
}

TEST_F(SerialPortOnPty, RefusedSettingsLeaveThePortAsItWas) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  const LineSettings before{115200, 8, Parity::Even, 1};
  ASSERT_TRUE(port->Apply(before));
  const LineSettings refused[] = {
      {0, 8, Parity::None, 1}, // 0 bps hangs the line up
      {9600, 4, Parity::None, 1}, {9600, 9, Parity::None, 1},
      {9600, 8, Parity::None, 0}, {9600, 8, Parity::None, 3},
  };
  for (const auto& bad : refused) {
    errno = 0;
    EXPECT_FALSE(port->Apply(bad)) << bad.baudRate << " " << int(bad.dataBits) << " " << int(bad.stopBits);
    EXPECT_EQ(errno, EINVAL) << "a refusal, not a failed port";
    LineSettings now;
    ASSERT_TRUE(port->Current(now));
    EXPECT_EQ(now, before);
  }
}

TEST_F(SerialPortOnPty, ModemLinesAreToleratedWhereTheDeviceHasNone) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->SetDtr(true));
  EXPECT_TRUE(port->SetRts(true));
  EXPECT_TRUE(port->SetDtr(false));
  EXPECT_TRUE(port->SetRts(false));
}

// The master does not read, so the pty's buffer (a few KiB) fills and the rest of the block cannot
// leave: the write must report failure once its time is up, not hang and not claim success.
TEST_F(SerialPortOnPty, AStalledWriteFailsAndPurgeDropsWhatIsPending) {
  auto port = OpenPort(WriteTimeouts{100, 0});
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->Apply({3000000, 8, Parity::None, 1}));
  const std::vector<uint8_t> block(128 * 1024, 0x55);
  EXPECT_FALSE(port->Write(block.data(), block.size()));

  // Still full: without a purge even a short write cannot get through.
  const std::vector<uint8_t> marker{'E', 'N', 'D', 0x00, 0xFF};
  EXPECT_FALSE(port->Write(marker.data(), marker.size()));

  port->Purge();
  ASSERT_TRUE(port->Write(marker.data(), marker.size()));
  const auto got = pty.Receive(block.size(), 300);
  ASSERT_GE(got.size(), marker.size());
  EXPECT_LT(got.size(), block.size() / 4) << "the purge must drop the bytes still queued";
  EXPECT_EQ(std::vector<uint8_t>(got.end() - long(marker.size()), got.end()), marker);
}

TEST_F(SerialPortOnPty, PurgeDropsReceivedBytes) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  pty.Send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  uint8_t buf[16];
  ASSERT_EQ(port->Read(buf, 1, 10000), 1) << "the bytes have arrived";
  port->Purge();
  EXPECT_EQ(port->Read(buf, sizeof buf, 100), 0);
}

// Linux hangs the slave up when the master closes: poll reports POLLHUP and read() returns 0 for
// ever, writes fail with EIO. That is a dead port, not silence.
TEST_F(SerialPortOnPty, APortWhoseFarEndClosedFails) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  pty.CloseMaster();
  uint8_t buf[8];
  EXPECT_EQ(port->Read(buf, sizeof buf, 2000), -1);
  const uint8_t byte = 0x7F;
  EXPECT_FALSE(port->Write(&byte, 1));
}

// A rate change on a port whose device went away is a failed port, which the engine reports as such:
// it must not look like a rate the port refused.
TEST_F(SerialPortOnPty, SettingsOfAPortWhoseFarEndClosedFailWithoutARefusal) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  pty.CloseMaster();
  LineSettings now;
  errno = 0;
  EXPECT_FALSE(port->Current(now));
  EXPECT_NE(errno, EINVAL);
  EXPECT_NE(errno, 0);
  errno = 0;
  EXPECT_FALSE(port->Apply({1200, 8, Parity::None, 1}));
  EXPECT_NE(errno, EINVAL);
  EXPECT_NE(errno, 0);
}

TEST(WriteTimeAllowed, LongerOfPerByteAllowanceAndWireTime) {
  struct Case {
    LineSettings settings;
    size_t n;
    WriteTimeouts timeouts;
    uint64_t ms;
  };
  const Case cases[] = {
      {{115200, 8, Parity::None, 1}, 10, {}, 120},      // 100 + 2 * 10; wire 1 ms
      {{9600, 8, Parity::None, 1}, 1000, {}, 2100},     // wire 10000 bits: 1042 + 100
      {{1200, 8, Parity::Even, 1}, 1000, {}, 9267},     // 11 bits a character: 9166.7 up + 100
      {{600, 8, Parity::None, 2}, 100, {}, 1934},       // 11 bits: 1833.3 up + 100
      {{9600, 8, Parity::None, 1}, 0, {}, 100},
      {{3000000, 8, Parity::None, 1}, 131072, {100, 0}, 537},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteTimeAllowedMs(c.settings, c.n, c.timeouts), c.ms) << c.settings.baudRate << " " << c.n;
}

} // namespace
