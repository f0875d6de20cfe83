// The engine's port operations over the SerialPort interface: open at a rate with the job's framing,
// change the rate, close, and the byte, block, text and compare reads and writes.

#include "engine/rscom.h"

#include <cstring>

namespace {
const char kNotOpened[] = "No This comport Or In using!";
const char kSettingRefused[] = "Not Support Setting(bps/byte size etc)!";
} // namespace

int rscom::OpenPort(uint32_t rate) {
  ClosePort();
  hCom = opener_.Open(job.portName);
  if (!hCom) {
    portError = kNotOpened;
    return -1;
  }
  LineSettings settings = dcb;
  settings.baudRate = rate;
  if (!hCom->Apply(settings)) {
    portError = kSettingRefused;
    ClosePort();
    return -2;
  }
  return 0;
}

int rscom::ChangeBps(uint32_t rate) {
  if (!hCom) return OpenPort(rate);
  LineSettings settings;
  if (!hCom->Current(settings)) return -2;
  settings.baudRate = rate; // byte size, parity and stop bits stay as the port has them
  if (!hCom->Apply(settings)) {
    portError = kSettingRefused;
    ClosePort();
    return -2;
  }
  return 0;
}

bool rscom::ClosePort() {
  hCom.reset();
  return true;
}

bool rscom::ReadByte(uint8_t& out, unsigned timeoutMs) {
  if (!hCom) return false;
  uint8_t b = 0;
  if (hCom->Read(&b, 1, timeoutMs) != 1) return false;
  out = b;
  return true;
}

bool rscom::ReadBytes(uint8_t* buffer, unsigned timeoutMs, size_t n) {
  readCount = 0;
  if (!hCom) return false;
  size_t got = 0;
  while (got < n) {
    const long r = hCom->Read(buffer + got, n - got, timeoutMs);
    if (r <= 0) return false;
    if (size_t(r) == n - got) return true;
    readCount += uint32_t(r);
    got += size_t(r);
  }
  return true;
}

bool rscom::ReadExpect(const char* text, unsigned timeoutMs) {
  const size_t n = std::strlen(text);
  if (n >= 256) return false;
  std::memset(cmpBuf, 0, sizeof cmpBuf);
  if (!ReadBytes(reinterpret_cast<uint8_t*>(cmpBuf), timeoutMs, n)) return false;
  return std::memcmp(cmpBuf, text, n) == 0;
}

bool rscom::WriteByte(uint8_t b) { return hCom && hCom->Write(&b, 1); }

bool rscom::WriteBytes(const uint8_t* buffer, size_t n) { return hCom && hCom->Write(buffer, n); }

bool rscom::WriteText(const char* text) {
  return hCom && hCom->Write(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void rscom::PurgeComm() {
  if (hCom) hCom->Purge();
}
