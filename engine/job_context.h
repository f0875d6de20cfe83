#pragma once
// What a protocol client works with while a job runs: the port link, the job's parameters, the
// window state it reads, the clock, the stop flag and the reports. rscom owns the pieces and lends
// one JobContext to every client, so a client never reaches into another client or the worker.

#include "engine/engine_interfaces.h"
#include "engine/port_link.h"
#include "image/hex_text.h" // HexBytes, Hex8: the numbers of the log lines
#include "image/program_image.h"
#include "platform/clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The STM32 option block of a chip as it leaves the factory: readable (RDP A5), nothing
// write-protected, every byte followed by its complement.
inline constexpr std::array<uint8_t, 16> kFactoryOptionBytes = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                                                0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// Everything a job runs on, copied when its mission is posted: a file load, a menu choice or a port
// probe meanwhile cannot change what the running job sees.
struct JobParameters {
  ProgramImage program;
  std::string portName;
  uint32_t bps = 115200;
  uint32_t lpcBps = 115200;
  std::array<uint8_t, 16> optionBytes = kFactoryOptionBytes;
};

class JobContext {
public:
  JobContext(PortLink& portLink, JobParameters& runningJob, std::atomic<bool>& stopFlag, EngineReporter& reports,
             WindowState& windowState, Clock& engineClock)
      : port(portLink), job(runningJob), stopRequest(stopFlag), reporter(reports), window(windowState),
        clock(engineClock) {}
  JobContext(const JobContext&) = delete;
  JobContext& operator=(const JobContext&) = delete;

  PortLink& port;
  JobParameters& job; // the running job
  std::atomic<bool>& stopRequest;
  EngineReporter& reporter;
  WindowState& window;
  Clock& clock;
  uint64_t startTicks = 0; // when the current connect began; the elapsed-time texts count from it

  // ---- reports (worker thread) ----
  // Chooses the text by the window's language at this moment and appends it to the log.
  void Say(const std::string& chinese, const std::string& english);
  void Say(const std::string& sameInBoth) { Say(sameInBoth, sameInBoth); }
  void DeleteLastLine() { reporter.DeleteLastResultLine(); }
  void ShowProgress(unsigned percent);
  // Every language value but 0 gives the English text: a log line is never left empty (the window
  // holds only 0 and 1, but a stored value of another kind must not cost the user the job's lines).
  bool English() const { return window.Language() != 0; }
  void MissionComplete();
  void ReportOpenError();    // the port could not be opened
  void ReportPortFailure();  // the port failed during the job
  // The line of a job that ended by an error the engine did not expect.
  void ReportJobError(const std::string& what);

  // Pulses the target's reset line and sets its boot-select line as the window's wiring says
  // (engine/reset_lines.cpp). PortFailed when a line change failed: the job ends.
  PortResult ResetTarget(bool startApp);

  std::string msg;                         // the last result-log line
  std::atomic<unsigned> progressPercent{0}; // the last progress value shown
};

