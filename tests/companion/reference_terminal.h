#pragma once
// A reference terminal window for the hand-over: it listens on its socket in the runtime folder,
// answers with its class and title, and on a request releases (flag 0) or takes back (flag 1) the
// serial port it holds. A terminal program implements the same side (docs/companion-protocol.md).

#include "engine/companion/companion_wire.h"
#include "platform/serial_port.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ReferenceTerminal {
public:
  struct Behaviour {
    std::string windowClass = companion::kWindowClass;
    bool replies = true; // false: reads the request and never answers it
  };

  // Creates the folder (mode 0700) when it is missing and listens on folder/socketName.
  ReferenceTerminal(const std::string& folder, const std::string& socketName, std::string title,
                    Behaviour behaviour);
  ReferenceTerminal(const std::string& folder, const std::string& socketName, std::string title)
      : ReferenceTerminal(folder, socketName, std::move(title), Behaviour{}) {}
  ~ReferenceTerminal();

  // Opens the port and keeps it until a request to release it.
  bool HoldPort(SerialPortOpener& opener, const std::string& portName);
  bool HoldsPort();

  std::vector<companion::CopyData> Received();
  int Connections() const { return connections_; }

private:
  void Serve();
  void Converse(int connection);
  void Handle(const companion::CopyData& message);

  std::string title_;
  Behaviour behaviour_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<companion::CopyData> received_;
  SerialPortOpener* opener_ = nullptr;
  std::string portName_;
  std::unique_ptr<SerialPort> port_;
  std::thread thread_;
};
