#pragma once
// A port opener for the tests whose peer runs in real time beside the engine (a simulator thread
// behind a pty, QEMU): every read window the engine asks for is stretched by a factor, so a peer that
// a loaded machine holds back for a few hundred milliseconds still answers within it. Bytes, rates,
// framing and lines pass unchanged; the windows themselves are checked on the virtual clock of the
// fake-port tests.

#include "platform/serial_port.h"

#include <memory>
#include <string>

namespace sim {

class PatientPortOpener : public SerialPortOpener {
public:
  explicit PatientPortOpener(SerialPortOpener& inner, unsigned factor = 25) : inner_(inner), factor_(factor) {}

  std::unique_ptr<SerialPort> Open(const std::string& portName) override {
    auto port = inner_.Open(portName);
    if (!port) return nullptr;
    return std::make_unique<Patient>(std::move(port), factor_);
  }

private:
  class Patient : public SerialPort {
  public:
    Patient(std::unique_ptr<SerialPort> port, unsigned factor) : port_(std::move(port)), factor_(factor) {}
    bool Apply(const LineSettings& settings) override { return port_->Apply(settings); }
    bool Current(LineSettings& settings) override { return port_->Current(settings); }
    long Read(uint8_t* buffer, size_t n, unsigned timeoutMs) override {
      return port_->Read(buffer, n, timeoutMs * factor_);
    }
    bool Write(const uint8_t* buffer, size_t n) override { return port_->Write(buffer, n); }
    bool SetDtr(bool asserted) override { return port_->SetDtr(asserted); }
    bool SetRts(bool asserted) override { return port_->SetRts(asserted); }
    void Purge() override { port_->Purge(); }

  private:
    std::unique_ptr<SerialPort> port_;
    unsigned factor_;
  };

  SerialPortOpener& inner_;
  unsigned factor_;
};

} // namespace sim
