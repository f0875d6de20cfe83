#pragma once
// What the engine needs of the main window, as interfaces, so that the whole engine runs with no
// window in tests. Every call of EngineReporter returns only after the user-interface thread has run
// it; the worker makes these calls without holding any lock.

#include <atomic>
#include <string>
#include <vector>

class EngineReporter {
public:
  virtual ~EngineReporter() = default;
  virtual void ShowThreadMessage(const std::string& line) = 0; // append a result-log line, scroll to it
  virtual void ShowThreadProgress(unsigned percent) = 0;       // progress bar, 0 to 100
  virtual void DeleteLastResultLine() = 0;                     // for a line that is redrawn
  virtual void ClearResultLog() = 0;
  virtual void IncrementSerialNo() = 0; // after a successful LPC download or STM32 programming run
  virtual void SetHiddenDigestText(const std::string& hex) = 0; // the hidden edit ed1
  virtual void SetExecAfterFlash(bool checked) = 0;             // cbSTMExecAfterFlash
};

// The main-window state that the worker reads while a job runs, at the moment it reads it.
class WindowState {
public:
  virtual ~WindowState() = default;
  virtual int Language() const = 0;        // 0 Chinese, 1 English
  virtual int RtsDtrUsage() const = 0;     // item index of cbRtsDtrUsage, 0-12
  virtual int LpcEraseAllBlock() const = 0; // item index of rgLpcEraseAllBlock
  virtual int Lpc1FC() const = 0;          // item index of rgLpc1FC
  virtual bool Verify() const = 0;         // cbVerify
  virtual bool StmWriteOption() const = 0; // cbSTMWriteOption
  virtual bool StmExecAfterFlash() const = 0; // cbSTMExecAfterFlash
  virtual bool UseRamIsp() const = 0;      // menuUseRamIsp
  virtual bool UseCompanion() const = 0;   // MenuUseRadivAdim
  virtual std::string IapPassword() const = 0;        // edUserPassword2EnWrite
  virtual std::string IapPasswordMasked() const = 0;  // medUserPassword2EnWrite
};

// The hand-over of the port to and from the companion terminal: flag 0 asks it to release the port,
// 1 lets it take the port back. The whole hand-over is bounded, and a stop request ends it; the
// result names the terminal windows that did not answer in time.
class CompanionNotifier {
public:
  virtual ~CompanionNotifier() = default;
  virtual std::vector<std::string> NotifyCompanion(const std::string& portName, unsigned flag,
                                                   const std::atomic<bool>& stop) = 0;
};
