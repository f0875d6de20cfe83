#pragma once
// A pseudo-terminal whose slave side is opened as a serial port by the tests; the test drives the
// master side as the device at the far end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_port.h"

class PtyPair {
public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // Puts the slave's line into cooked mode with flow control, echo and hang-up on close: the state
  // a port is in after a terminal program used it. Opening must undo all of it.
  bool SpoilLineSettings();

  void Send(const std::vector<uint8_t>& bytes);
  // Reads until want bytes came or nothing came for silenceMs.
  std::vector<uint8_t> Receive(size_t want, int silenceMs);
  void CloseMaster();

private:
  int master_ = -1;
  std::string slavePath_;
};

// The slave's settings as the kernel holds them, read through the master side (ioctls on a pty
// master act on its slave), so that they are seen without going through the port under test.
struct KernelLineView {
  bool ok = false;
  LineSettings settings;
  bool exactRate = false;      // BOTHER: the rate is the number, not one of the B constants
  bool canonicalOrEcho = false; // ICANON, ECHO, ISIG, IEXTEN
  bool inputTranslation = false; // ICRNL, INLCR, IGNCR, ISTRIP
  bool softwareFlow = false;   // IXON, IXOFF
  bool hardwareFlow = false;   // CRTSCTS
  bool outputProcessing = false; // OPOST
  bool hangUpOnClose = false;  // HUPCL
  bool local = false;          // CLOCAL
  bool receiverOn = false;     // CREAD
  bool parityChecked = false;  // INPCK
  unsigned vmin = 0, vtime = 0;
};
KernelLineView ReadKernelLineView(int masterFd);
