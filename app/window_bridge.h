#pragma once
// The engine's view of the main window. The worker's reports run on the user-interface thread and
// return only when they have run there (a direct call when made on that thread); the window state
// it reads is a mirror of plain atomics that the window keeps current from its controls' signals,
// except the two password texts, which are read on demand on the user-interface thread.

#include "engine/engine_interfaces.h"

#include <QObject>

#include <atomic>
#include <functional>

class TveskoispForm;

class WindowBridge : public QObject, public EngineReporter, public WindowState {
  Q_OBJECT
public:
  explicit WindowBridge(QObject* parent = nullptr) : QObject(parent) {}
  // Reports reach the window only once it is attached; no job runs before that.
  void Attach(TveskoispForm* form) { form_ = form; }

  void ShowThreadMessage(const std::string& line) override;
  void ShowThreadProgress(unsigned percent) override;
  void DeleteLastResultLine() override;
  void ClearResultLog() override;
  void IncrementSerialNo() override;
  void SetHiddenDigestText(const std::string& hex) override;
  void SetExecAfterFlash(bool checked) override;

  int Language() const override { return language; }
  int RtsDtrUsage() const override { return rtsDtrUsage; }
  int LpcEraseAllBlock() const override { return lpcEraseAllBlock; }
  int Lpc1FC() const override { return lpc1FC; }
  bool Verify() const override { return verify; }
  bool StmWriteOption() const override { return stmWriteOption; }
  bool StmExecAfterFlash() const override { return stmExecAfterFlash; }
  bool UseRamIsp() const override { return useRamIsp; }
  bool UseCompanion() const override { return useCompanion; }
  std::string IapPassword() const override;
  std::string IapPasswordMasked() const override;

  // The mirror; written on the user-interface thread only.
  std::atomic<int> language{1}, rtsDtrUsage{6}, lpcEraseAllBlock{1}, lpc1FC{0};
  std::atomic<bool> verify{true}, stmWriteOption{false}, stmExecAfterFlash{true}, useRamIsp{false},
      useCompanion{false};

private:
  void RunOnUiThread(const std::function<void()>& call) const;
  TveskoispForm* form_ = nullptr;
};
