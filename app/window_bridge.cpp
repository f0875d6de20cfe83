/*
 * Carries each call onto the thread this object lives in and hands it the attached window, so the
 * public methods differ only in the form method they call. The password getters take the same path
 * and can fill a local string by reference, because the caller waits until the call has run. With
 * no window attached, reports do nothing and the getters return an empty string.
 */
#include "app/window_bridge.h"

#include "app/tveskoisp_form.h"

#include <QMetaObject>
#include <QThread>

void WindowBridge::RunOnUiThread(const std::function<void(TveskoispForm&)>& call) const {
  if (!form_.load()) return;
  // The window is looked up again on the user-interface thread, where it is detached: a report that
  // was queued while the window closed finds no window and does nothing.
  auto run = [&] {
    if (TveskoispForm* form = form_.load()) call(*form);
  };
  // A blocking queued call to the caller's own thread would deadlock, so here the call runs
  // directly.
  if (QThread::currentThread() == thread()) {
    run();
    return;
  }
  // Blocking also keeps the locals that run captures by reference alive until it has finished.
  QMetaObject::invokeMethod(const_cast<WindowBridge*>(this), run, Qt::BlockingQueuedConnection);
}

void WindowBridge::ShowThreadMessage(const std::string& line) {
  RunOnUiThread([&](TveskoispForm& form) { form.ShowThreadMessage(line); });
}
void WindowBridge::ShowThreadProgress(unsigned percent) {
  RunOnUiThread([&](TveskoispForm& form) { form.ShowThreadProgress(percent); });
}
void WindowBridge::DeleteLastResultLine() {
  RunOnUiThread([&](TveskoispForm& form) { form.DeleteLastResultLine(); });
}
void WindowBridge::ClearResultLog() {
  RunOnUiThread([&](TveskoispForm& form) { form.ClearResultLog(); });
}
void WindowBridge::IncrementSerialNo() {
  RunOnUiThread([&](TveskoispForm& form) { form.IncrementSerialNo(); });
}
void WindowBridge::SetHiddenDigestText(const std::string& hex) {
  RunOnUiThread([&](TveskoispForm& form) { form.SetHiddenDigestText(hex); });
}
void WindowBridge::SetExecAfterFlash(bool checked) {
  RunOnUiThread([&](TveskoispForm& form) { form.SetExecAfterFlash(checked); });
}
std::string WindowBridge::IapPassword() const {
  std::string text;
  RunOnUiThread([&](TveskoispForm& form) { text = form.IapPasswordText(false); });
  return text;
}
std::string WindowBridge::IapPasswordMasked() const {
  std::string text;
  RunOnUiThread([&](TveskoispForm& form) { text = form.IapPasswordText(true); });
  return text;
}
