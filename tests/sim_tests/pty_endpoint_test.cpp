// The simulator served on a pseudo-terminal: a client on the slave side talks to it as to a port,
// and the endpoint sees the rate and framing the client set.

#include "tests/sim/pty_endpoint.h"
#include "tests/sim/stm32_sim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class Client {
public:
  explicit Client(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  bool Configure(speed_t speed, tcflag_t framing) {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= framing | CREAD | CLOCAL;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }

  void Send(const Bytes& b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }

  // Up to n bytes; gives up after a quiet second.
  Bytes Receive(size_t n) {
    Bytes got;
    while (got.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      uint8_t buffer[512];
      const ssize_t r = read(fd_, buffer, std::min(sizeof buffer, n - got.size()));
      if (r <= 0) break;
      got.insert(got.end(), buffer, buffer + r);
    }
    return got;
  }

private:
  int fd_;
};

TEST(PtyEndpoint, ServesTheChipAndSeesTheClientsLineSettings) {
  sim::Stm32BootSim chip;
  sim::PtyEndpoint endpoint(chip);
  ASSERT_EQ(endpoint.SlavePath().rfind("/dev/pts/", 0), 0u) << endpoint.SlavePath();
  {
    Client client(endpoint.SlavePath());
    ASSERT_TRUE(client.Ok());
    // Linux keeps the rate and the stop bits of a pty, and forces 8 data bits without parity.
    ASSERT_TRUE(client.Configure(B57600, CS8 | PARENB));
    EXPECT_EQ(endpoint.SlaveSettings(), (LineSettings{57600, 8, Parity::None, 1}));
    ASSERT_TRUE(client.Configure(B115200, CS7 | PARENB | PARODD | CSTOPB));
    EXPECT_EQ(endpoint.SlaveSettings(), (LineSettings{115200, 8, Parity::None, 2}));
    ASSERT_TRUE(client.Configure(B115200, CS8));

    client.Send({0x7F});
    EXPECT_EQ(client.Receive(1), Bytes{sim::kAck});
    client.Send({0x02, 0xFD});
    EXPECT_EQ(client.Receive(5), (Bytes{sim::kAck, 0x01, 0x04, 0x14, sim::kAck}));
  }
  // The chip stays as the first client left it: a second client finds it synchronised.
  Client again(endpoint.SlavePath());
  ASSERT_TRUE(again.Ok());
  ASSERT_TRUE(again.Configure(B115200, CS8));
  again.Send({0x7F, 0x7F});
  EXPECT_EQ(again.Receive(1), Bytes{sim::kNack});
  EXPECT_EQ(endpoint.WithTarget([&] { return chip.SyncCount(); }), 1u);
  EXPECT_EQ(endpoint.BytesReceived(), 5u);
}

TEST(PtyEndpoint, PacedAnswersArriveWhole) {
  sim::Stm32BootSim chip;
  chip.SetFlashTiming(true);
  Bytes pattern(256);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i ^ 0x5A);
  chip.Poke(sim::kFlashBase, pattern);
  sim::PtyEndpoint endpoint(chip, {.pace = true, .fallbackBaud = 115200, .parity = Parity::Even});
  Client client(endpoint.SlavePath());
  ASSERT_TRUE(client.Configure(B230400, CS8 | PARENB));
  client.Send({0x7F, 0x11, 0xEE, 0x08, 0x00, 0x00, 0x00, 0x08, 0xFF, 0x00});
  Bytes expected = {sim::kAck, sim::kAck, sim::kAck, sim::kAck};
  expected.insert(expected.end(), pattern.begin(), pattern.end());
  EXPECT_EQ(client.Receive(expected.size()), expected);
  // An erase with flash time: the ACK comes after it.
  client.Send({0x43, 0xBC, 0x00, 0x00, 0x00});
  EXPECT_EQ(client.Receive(2), (Bytes{sim::kAck, sim::kAck}));
  EXPECT_EQ(endpoint.WithTarget([&] { return chip.FlashBusyUs(); }), chip.Chip().pageEraseUs);
}

} // namespace
