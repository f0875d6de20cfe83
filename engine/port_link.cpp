// The engine's port operations over the SerialPort interface: open at a rate with the job's framing,
// change the rate, close, and the byte, block, text and compare reads and writes.

#include "engine/port_link.h"

#include <cerrno>
#include <cstring>

namespace {
// Holds at most one open handle and turns what it reports into the open codes or a PortResult. The
// first failed read, write or line change sets failed_, and later transfers then stop before they
// reach the handle. Only ClosePort clears that state, and OpenPort runs it first, so a reopen is
// the way back. Failures leave their words in portError for the caller to show.
const char kNotOpened[] = "No This comport Or In using!";
const char kSettingRefused[] = "Not Support Setting(bps/byte size etc)!";
// A tty belongs to a group (dialout on Debian) whose members may open it.
const char kNoRights[] = "No rights to this comport: join the group that owns the device (on Debian: "
                         "sudo adduser $USER dialout, then log in again)";
} // namespace

// An error of 0, when the opener left errno alone, also gets the general words.
std::string OpenFailureWords(int error) {
  return error == EACCES || error == EPERM ? kNoRights : kNotOpened;
}

int PortLink::OpenPort(uint32_t rate) {
  ClosePort();
  if (failed_) return kPortLost;
  errno = 0;
  hCom = opener_.Open(portName);
  if (!hCom) {
    portError = OpenFailureWords(errno);
    return kPortAbsentOrInUse;
  }
  LineSettings settings = dcb;
  settings.baudRate = rate;
  errno = 0;
  return hCom->Apply(settings) ? kPortOpened : SettingNotApplied();
}

int PortLink::ChangeBps(uint32_t rate) {
  if (failed_) return kPortLost;
  if (!hCom) return OpenPort(rate);
  LineSettings settings;
  errno = 0;
  if (!hCom->Current(settings)) {
    if (errno != EINVAL) {
      Fail(errno);
      return kPortLost;
    }
    return kPortSettingRefused; // the port stays open
  }
  settings.baudRate = rate; // byte size, parity and stop bits stay as the port has them
  errno = 0;
  return hCom->Apply(settings) ? kPortOpened : SettingNotApplied();
}

int PortLink::ChangeFraming(const LineSettings& settings) {
  dcb = settings;
  if (failed_) return kPortLost;
  if (!hCom) return OpenPort(settings.baudRate);
  errno = 0;
  return hCom->Apply(settings) ? kPortOpened : SettingNotApplied();
}

int PortLink::SettingNotApplied() {
  const int error = errno;
  if (error != EINVAL && error != 0) {
    Fail(error);
    ClosePort();
    return kPortLost;
  }
  portError = kSettingRefused;
  ClosePort();
  return kPortSettingRefused;
}

bool PortLink::ClosePort() {
  hCom.reset();
  return true;
}

PortResult PortLink::Fail(int error) {
  failed_ = true;
  // An error of 0 has its own words, because strerror(0) would describe success.
  portError = error != 0 ? std::strerror(error) : "the port stopped working";
  return PortResult::PortFailed;
}

PortResult PortLink::ReadByte(uint8_t& out, unsigned timeoutMs) {
  if (failed_) return PortResult::PortFailed;
  // A closed port reads as silence, whereas writing to one counts as a port failure.
  if (!hCom) return PortResult::NoAnswer;
  uint8_t b = 0;
  errno = 0;
  const long r = hCom->Read(&b, 1, timeoutMs);
  if (r < 0) return Fail(errno);
  if (r != 1) return PortResult::NoAnswer;
  out = b;
  return PortResult::Ok;
}

PortResult PortLink::ReadBytes(uint8_t* buffer, unsigned timeoutMs, size_t n) {
  readCount = 0;
  if (failed_) return PortResult::PortFailed;
  if (!hCom) return PortResult::NoAnswer;
  size_t got = 0;
  while (got < n) {
    errno = 0;
    const long r = hCom->Read(buffer + got, n - got, timeoutMs);
    if (r < 0) return Fail(errno);
    if (r == 0) return PortResult::NoAnswer;
    // The read that completes the request returns before readCount is raised: for n = 20 arriving
    // as 8 and 12, it ends at 8. After a timeout it is exactly what arrived. Since each read has
    // its own timeoutMs, a trickle of bytes can take much longer in total.
    if (size_t(r) == n - got) return PortResult::Ok;
    readCount += uint32_t(r);
    got += size_t(r);
  }
  return PortResult::Ok;
}

PortResult PortLink::ReadExpect(const char* text, unsigned timeoutMs) {
  const size_t n = std::strlen(text);
  if (n >= 256) return PortResult::NoAnswer;
  // Cleared so that after a short answer the bytes behind it are zeros, not the remains of an
  // earlier comparison.
  std::memset(cmpBuf, 0, sizeof cmpBuf);
  const PortResult r = ReadBytes(reinterpret_cast<uint8_t*>(cmpBuf), timeoutMs, n);
  if (r != PortResult::Ok) return r;
  return std::memcmp(cmpBuf, text, n) == 0 ? PortResult::Ok : PortResult::NoAnswer;
}

PortResult PortLink::WriteBytes(const uint8_t* buffer, size_t n) {
  if (failed_) return PortResult::PortFailed;
  // Fail also sets failed_, so reads after this report a failure instead of silence until the port
  // is closed or opened again.
  if (!hCom) return Fail(EBADF);
  errno = 0;
  return hCom->Write(buffer, n) ? PortResult::Ok : Fail(errno);
}

PortResult PortLink::WriteText(const char* text) {
  return WriteBytes(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

PortResult PortLink::SetDtr(bool asserted) {
  if (failed_) return PortResult::PortFailed;
  if (!hCom) return Fail(EBADF);
  errno = 0;
  return hCom->SetDtr(asserted) ? PortResult::Ok : Fail(errno);
}

PortResult PortLink::SetRts(bool asserted) {
  if (failed_) return PortResult::PortFailed;
  if (!hCom) return Fail(EBADF);
  errno = 0;
  return hCom->SetRts(asserted) ? PortResult::Ok : Fail(errno);
}

void PortLink::PurgeComm() {
  // Gives no result, so a caller learns of a dead port only from its next transfer.
  if (hCom && !failed_) hCom->Purge();
}
