#pragma once
// The STM32F option-byte dialog: the eight values of the option block as two-digit hex edits, with one
// check box per bit for USER and the four WRP bytes (a box is checked when its bit is 0), and the
// explanations in Chinese or English.

#include "options/stm32f_option_bytes.h"

#include <QDialog>

#include <array>
#include <memory>

class QCheckBox;
class QLineEdit;
namespace Ui {
class TfmSTM32FOptionBytes;
}

class TfmSTM32FOptionBytes : public QDialog {
  Q_OBJECT

 public:
  explicit TfmSTM32FOptionBytes(QWidget* parent = nullptr);
  ~TfmSTM32FOptionBytes() override;

  // True while a change handler sets its byte's boxes, so that the boxes' handlers stay quiet.
  bool updating = false;
  // RDP, USER, DATA0, DATA1, WRP0..WRP3 at the even offsets, each followed by its complement.
  OptionBlock optionBytes{};
  // 0 Chinese texts, 1 English texts; any other value leaves the texts as they are.
  int language = 0;

  // The eight values of optionBytes into the eight edits, two upper-case hex digits each.
  void LoadOptionEdits();
  // The eight edits into optionBytes by the value rule, complements filled in.
  void StoreOptionEdits();
  // The captions of the USER boxes from their states.
  void ShowUserBitTexts(int languageIndex);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void FormShow();

  void btnRDP2A5Click();
  void btnRDP2FFClick();
  void btnUser2FFClick();
  void btnAllDefaultClick();

  void medSTMUSERChange();
  void medSTMWRP0Change();
  void medSTMWRP1Change();
  void medSTMWRP2Change();
  void medSTMWRP3Change();

  void cbUSERBit7Click();
  void cbWRP0Bit0Click();
  void cbWRP1Bit0Click();
  void cbWRP2Bit0Click();
  void cbWRP3Bit0Click();

  void medSTMRDPClick();
  void medSTMUSERClick();
  void medSTMDATA0Click();
  void medSTMDATA1Click();
  void medSTMWRP0Click();
  void medSTMWRP1Click();
  void medSTMWRP2Click();
  void medSTMWRP3Click();

 private:
  // The bytes that have a row of boxes: USER, then WRP0..WRP3.
  static constexpr size_t kBoxedBytes = 5;

  void BoxesFromEdit(size_t boxed);
  void EditFromBoxes(size_t boxed);
  void ReserveUserBoxWidths();
  void FitMemoToText();
  void SettleLayouts();

  std::unique_ptr<Ui::TfmSTM32FOptionBytes> ui;
  std::array<QLineEdit*, 8> edits{};  // in the order of the block's values
  std::array<QLineEdit*, kBoxedBytes> boxedEdits{};
  std::array<std::array<QCheckBox*, 8>, kBoxedBytes> boxes{};  // [byte][bit]
};

// The main window's option-byte menu command on plain data: loads the dialog from the main window's
// eight edit texts (RDP, USER, DATA0, DATA1, WRP0..WRP3), shows it modally in the given language and,
// when the user accepts it, writes the eight values back as two upper-case hex digits and returns true.
// On Cancel, Escape or closing the window the texts are left as they were and the result is false.
bool RunStm32fOptionDialog(TfmSTM32FOptionBytes& dialog, OptionTexts& mainEdits, int language);
