// The main window's reports: what the engine's worker shows in the log and the progress bar, and
// what it sets or reads on the window, all run on the user-interface thread.
#include "app/tveskoisp_form.h"

#include "app/form_strings.h"
#include "ui_TveskoispForm.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

// ---- reports ------------------------------------------------------------------------------------

// The worker waits for each report; painting the log after every one would make it wait for the
// paints too. While reports come in, the log and the progress bar are painted at most every 40 ms.
void TveskoispForm::HoldLogPaint() {
  if (logPaintTimer_.isActive()) return;
  ui_->memoResult->setUpdatesEnabled(false);
  ui_->ProgressBar1->setUpdatesEnabled(false);
  logPaintTimer_.start();
}

void TveskoispForm::ShowThreadMessage(const std::string& line) {
  HoldLogPaint();
  ui_->memoResult->appendPlainText(QString::fromStdString(line));
  ui_->memoResult->ensureCursorVisible();
  ui_->memoResult->verticalScrollBar()->setValue(ui_->memoResult->verticalScrollBar()->maximum());
}

void TveskoispForm::ShowThreadProgress(unsigned percent) {
  HoldLogPaint();
  ui_->ProgressBar1->setValue(int(std::min(percent, 100u)));
}

void TveskoispForm::DeleteLastResultLine() {
  HoldLogPaint();
  QTextDocument* doc = ui_->memoResult->document();
  if (doc->isEmpty()) return;
  QTextCursor cursor(doc->lastBlock());
  cursor.select(QTextCursor::BlockUnderCursor);
  if (doc->blockCount() == 1) {
    cursor.select(QTextCursor::Document);
  }
  cursor.removeSelectedText();
}

void TveskoispForm::ClearResultLog() { ui_->memoResult->clear(); }

void TveskoispForm::Say(const char* chinese, const char* english) {
  ui_->memoResult->appendPlainText(QString::fromUtf8(language == 0 ? chinese : english));
}
void TveskoispForm::SetHiddenDigestText(const std::string& hex) { ui_->ed1->setText(Q(hex)); }

void TveskoispForm::SetExecAfterFlash(bool checked) { ui_->cbSTMExecAfterFlash->setChecked(checked); }

std::string TveskoispForm::IapPasswordText(bool masked) const {
  return S(masked ? ui_->medUserPassword2EnWrite->text() : ui_->edUserPassword2EnWrite->text());
}
