// The main window's missions: the program file they use, the buttons and keys that post them.
#include "app/tveskoisp_form.h"

#include "app/form_strings.h"
#include "app/model/load_failure_text.h"
#include "options/stm32f_option_bytes.h"
#include "ui_TveskoispForm.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cctype>
#include <stdexcept>

// ---- program file ------------------------------------------------------------------------------

// Every caller reports a result below 1 in its own way, followed by loadFailureText_, the reason.
int TveskoispForm::LoadProgramFile(const std::string& fileName) {
  ui_->edFileName->setCursorPosition(int(ui_->edFileName->text().size()));
  LoadReport report;
  const int result = engine_.LoadProgramFile(fileName, S(MaskedText(ui_->meOscFreq)), &report);
  loadFailureText_ = QString::fromStdString(LoadFailureText(report, fileName, language));
  return result;
}

QString TveskoispForm::ChooseFile(const FileChoice& choice) {
  if (environment_.chooseFile) return environment_.chooseFile(choice);
  QFileDialog dialog(this, choice.title, choice.folder, choice.filter);
  dialog.setObjectName(choice.dialogName);
  if (choice.filter.isEmpty()) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString TveskoispForm::ChooseProgramFile(const char* chineseTitle, const char* englishTitle) {
  const bool zh = language == 0;
  const QString filter = zh ? QString::fromUtf8("文件格式hex、a79、sim、msp430txt、s19、bin (*.hex *.a79 *.sim *.txt *.s19 *.bin)")
                            : QString("File format:hex,a79,sim,msp430txt,s19,bin (*.hex *.a79 *.sim *.txt *.s19 *.bin)");
  return ChooseFile({"od1", QString::fromUtf8(zh ? chineseTitle : englishTitle), filter, {}});
}

void TveskoispForm::bitbtnOpenFileClick() {
  const bool zh = language == 0;
  const QString chosen = ChooseProgramFile("选择要下载的文件", "Select Program File To ISP");
  if (chosen.isEmpty()) return;
  ui_->edFileName->setText(chosen);
  if (LoadProgramFile(S(ui_->edFileName->text())) < 1) {
    QMessageBox::warning(this, zh ? QString::fromUtf8("提示") : QString("Warning"),
                         (zh ? QString::fromUtf8("打开文件失败") : QString("Fail to Open File")) + "\n" + loadFailureText_);
    ui_->edFileName->clear();
  }
}

void TveskoispForm::StoreStm32OptionBytes() {
  engine_.optionBytes = BuildOptionBlock({S(MaskedText(ui_->medSTMRDP)), S(MaskedText(ui_->medSTMUSER)),
                                          S(MaskedText(ui_->medSTMDATA0)), S(MaskedText(ui_->medSTMDATA1)),
                                          S(MaskedText(ui_->medSTMWRP0)), S(MaskedText(ui_->medSTMWRP1)),
                                          S(MaskedText(ui_->medSTMWRP2)), S(MaskedText(ui_->medSTMWRP3))});
}

// ---- missions -----------------------------------------------------------------------------------

bool TveskoispForm::IsBusyThenStop(bool stopWhenBusy) {
  if (!engine_.Busy()) return false;
  if (stopWhenBusy) engine_.RequestStop();
  return true;
}

void TveskoispForm::PostMission(const std::string& missionText) {
  engine_.bps = uint32_t(std::stoul(bpsText.empty() ? std::string("115200") : bpsText));
  StartJob(missionText);
}

// The bar shows this job's progress from its start, not the full bar of the job before.
void TveskoispForm::StartJob(const std::string& missionText) {
  ui_->ProgressBar1->setValue(0);
  engine_.Post(missionText);
}

// Reloads the program file when "Auto Reload Before Program" is checked. False (with the failure line
// and the reason) when it does not load.
bool TveskoispForm::ReloadForProgramming(bool chineseAlways) {
  if (!ui_->chkbReloadFile->isChecked()) return true;
  if (LoadProgramFile(S(ui_->edFileName->text())) >= 1) return true;
  ClearResultLog();
  if (chineseAlways) ui_->memoResult->appendPlainText(QString::fromUtf8("调入文件失败"));
  else Say("调入文件失败", "Fail to Load Program File");
  ui_->memoResult->appendPlainText(loadFailureText_);
  return false;
}

// The crystal frequency for the LPC jobs. A text that is not a number, and a frequency of 0 (from
// which no rate can be computed), are refused with a message and nothing is posted.
bool TveskoispForm::TakeCrystalFrequency() {
  uint32_t khz = 0;
  try {
    khz = ParseCrystalKHz(S(MaskedText(ui_->meOscFreq)));
  } catch (const std::invalid_argument& e) {
    QMessageBox::critical(this, "quimbo", QString::fromStdString(e.what()));
    return false;
  }
  if (khz == 0) {
    QMessageBox::warning(this, language == 0 ? QString::fromUtf8("提示") : QString("Warning"),
                         language == 0 ? QString::fromUtf8("晶振频率不能为0") : QString("The crystal frequency cannot be 0"));
    return false;
  }
  engine_.lpcCrystalKHz = khz;
  return true;
}

void TveskoispForm::btnReadStm32InfoClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  PostMission(missions::kStmReadInfo);
}

void TveskoispForm::btnSTM32EraseClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  StoreStm32OptionBytes();
  PostMission(missions::kStmErase);
}

void TveskoispForm::btnStartSTM32ISPClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  if (!ReloadForProgramming(false)) return;
  StoreStm32OptionBytes();
  if (!PatchSerialNoIntoImage()) return;
  PostMission(missions::kStmProgram);
}

void TveskoispForm::btnConnectIAPClick() {
  if (IsBusyThenStop(true)) return;
  PostMission(missions::kIapConnect);
}

void TveskoispForm::btnDownThroughIAPClick() {
  if (IsBusyThenStop(true)) return;
  ClearResultLog();
  if (!ReloadForProgramming(false)) return;
  StoreStm32OptionBytes();
  PostMission(missions::kIapDownload);
}

void TveskoispForm::btnBurnIAPClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (!ReloadForProgramming(false)) return;
  engine_.optionBytes = kBurnIapOptionBlock;
  PostMission(missions::kStmBurnIap);
}

void TveskoispForm::btnLPCReadChipClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (TakeCrystalFrequency()) StartJob(missions::kLpcConnect);
}

void TveskoispForm::btnLPCEraseClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (TakeCrystalFrequency()) StartJob(missions::kLpcErase);
}

void TveskoispForm::btnLPCProgramClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (!ReloadForProgramming(true)) return;
  if (TakeCrystalFrequency() && PatchSerialNoIntoImage()) StartJob(missions::kLpcDownload);
}

void TveskoispForm::btnTestRamIspClick() {
  if (IsBusyThenStop(false)) return;
  ClearResultLog();
  if (TakeCrystalFrequency()) StartJob(missions::kLpcTestRamHelper);
}

void TveskoispForm::btnSTM32RunClick() {
  if (IsBusyThenStop(false)) return;
  PostMission(missions::kStmGo);
}

// ---- keys ---------------------------------------------------------------------------------------

namespace {

// A control that takes typed text: a letter typed there is text, never a command, so that a "z" in an
// option-byte edit cannot erase the chip.
bool TakesTypedText(const QWidget* w) {
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) return true;
  if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
  if (auto* text = qobject_cast<const QPlainTextEdit*>(w)) return !text->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  return false;
}

} // namespace

bool TveskoispForm::eventFilter(QObject* watched, QEvent* event) {
  // The window sees each key before the focused control, which still gets it.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only the typed letters act, not Alt, Ctrl or Meta with a letter; an auto-repeated key does not
    // act again: holding P must not stop the job it just posted.
    const bool typed = !(key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    // The key goes to the focused control, or to the window itself while no control has the focus.
    QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : this;
    // The menu bar keeps the keyboard after Escape closed one of its menus: the letter then opens the
    // menu of its mnemonic, and only that.
    if (widget && widget->window() == this && typed && !key->isAutoRepeat() && key->text().size() == 1 &&
        widget == receiver && !TakesTypedText(widget) && !qobject_cast<QMenuBar*>(widget))
      FormKeyPress(widget, key->text().at(0).toLatin1());
  }
  // The Help menu's hint switch: without it no control of this window shows its hint.
  if (event->type() == QEvent::ToolTip && !ui_->N2->isChecked()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TveskoispForm::FormKeyPress(QWidget* focused, char key) {
  const char k = char(std::toupper(static_cast<unsigned char>(key)));
  switch (ui_->PageControl1->currentIndex()) {
  case 1:
    if (k == 'R') btnReadStm32InfoClick();
    else if (k == 'P') btnStartSTM32ISPClick();
    else if (k == 'Z') btnSTM32EraseClick();
    break;
  case 2:
    // The letters can be typed into the two passwords.
    if (focused == ui_->edUserPassword2EnWrite || focused == ui_->medUserPassword2EnWrite) break;
    if (k == 'R') btnConnectIAPClick();
    else if (k == 'P') btnDownThroughIAPClick();
    else if (k == 'I') btnBurnIAPClick();
    break;
  case 3:
    if (k == 'R') btnLPCReadChipClick();
    else if (k == 'P') btnLPCProgramClick();
    else if (k == 'Z') btnLPCEraseClick();
    break;
  default:
    break;
  }
}
