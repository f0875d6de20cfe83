#pragma once
// One engine job the way the serial benches time it: the real port layer on a pty, the system clock,
// no modem lines (a pty has none), a flash image from 0x08000000; Run posts the mission and gives the
// seconds from the post until the worker is idle again.

#include "engine/rscom.h"
#include "platform/serial_port_posix.h"
#include "tests/engine/engine_fixture.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

struct PtyEngineJob {
  PtyEngineJob(const std::string& ptyPath, uint32_t baud, const std::vector<uint8_t>& flashImage) {
    window.rtsDtrUsage = 0;
    engine.portName = ptyPath;
    engine.bps = baud;
    std::fill(engine.image.begin(), engine.image.end(), uint8_t(0xFF));
    std::copy(flashImage.begin(), flashImage.end(), engine.image.begin());
    engine.imageBase = engine.imageStart = 0x08000000;
    engine.imageEnd = 0x08000000 + uint32_t(flashImage.size()) - 1;
    engine.imageLength = uint32_t(flashImage.size());
  }
  // Seconds from the post to the end of the job; negative when the mission could not be posted.
  double Run(const std::string& mission) {
    const auto start = std::chrono::steady_clock::now();
    if (!engine.Post(mission)) return -1;
    engine.WaitIdle();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  PosixSerialPortOpener opener;
  SystemClock clock;
  RecordingReporter reporter;
  TestWindowState window;
  rscom engine{opener, reporter, window, clock};
};
