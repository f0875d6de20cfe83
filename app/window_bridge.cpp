#include "app/window_bridge.h"

#include "app/tveskoisp_form.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

void WindowBridge::RunOnUiThread(const std::function<void()>& call) const {
  if (!form_) return;
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(const_cast<WindowBridge*>(this), call, Qt::BlockingQueuedConnection);
}

void WindowBridge::ShowThreadMessage(const std::string& line) {
  RunOnUiThread([&] { form_->ShowThreadMessage(line); });
}
void WindowBridge::ShowThreadProgress(unsigned percent) {
  RunOnUiThread([&] { form_->ShowThreadProgress(percent); });
}
void WindowBridge::DeleteLastResultLine() {
  RunOnUiThread([&] { form_->DeleteLastResultLine(); });
}
void WindowBridge::ClearResultLog() {
  RunOnUiThread([&] { form_->ClearResultLog(); });
}
void WindowBridge::IncrementSerialNo() {
  RunOnUiThread([&] { form_->IncrementSerialNo(); });
}
void WindowBridge::SetHiddenDigestText(const std::string& hex) {
  RunOnUiThread([&] { form_->SetHiddenDigestText(hex); });
}
void WindowBridge::SetExecAfterFlash(bool checked) {
  RunOnUiThread([&] { form_->SetExecAfterFlash(checked); });
}
std::string WindowBridge::IapPassword() const {
  std::string text;
  RunOnUiThread([&] { text = form_->IapPasswordText(false); });
  return text;
}
std::string WindowBridge::IapPasswordMasked() const {
  std::string text;
  RunOnUiThread([&] { text = form_->IapPasswordText(true); });
  return text;
}
