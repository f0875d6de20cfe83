#pragma once
// The engine's view of the main window. The worker's reports run on the user-interface thread and
// return only when they have run there (a direct call when made on that thread); the window state
// it reads is a mirror of plain atomics that the window keeps current from its controls' signals,
// except the two password texts, which are read on demand on the user-interface thread.

#include "engine/engine_interfaces.h"
#include "engine/window_state_mirror.h"

#include <QObject>

#include <atomic>
#include <functional>

class TveskoispForm;

class WindowBridge : public QObject, public EngineReporter, public WindowStateMirror {
  Q_OBJECT
public:
  explicit WindowBridge(QObject* parent = nullptr) : QObject(parent) {}
  // Reports reach the window only while it is attached; no job runs before that. Called on the
  // user-interface thread; the window detaches itself when it is destroyed.
  void Attach(TveskoispForm* form) { form_.store(form); }

  void ShowThreadMessage(const std::string& line) override;
  void ShowThreadProgress(unsigned percent) override;
  void DeleteLastResultLine() override;
  void ClearResultLog() override;
  void IncrementSerialNo() override;
  void SetHiddenDigestText(const std::string& hex) override;
  void SetExecAfterFlash(bool checked) override;

  std::string IapPassword() const override;
  std::string IapPasswordMasked() const override;

private:
  void RunOnUiThread(const std::function<void(TveskoispForm&)>& call) const;
  // Written on the user-interface thread, read by the worker before it queues a report.
  std::atomic<TveskoispForm*> form_{nullptr};
};
