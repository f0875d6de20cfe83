#pragma once
// The serial-number dialog: whether the auto-increment serial number is used, its target address,
// length, current value, step, number form, byte order and memory area. It computes nothing itself:
// the main window reads its values at every use (Settings()) and writes the advanced value back
// (SetInitText()). Its demonstration button runs the main window's advance and shows the record that
// results.

#include "options/serial_no.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QTextEdit;
namespace Ui {
class TfmSerialNo;
}

class TfmSerialNo : public QDialog {
  Q_OBJECT

 public:
  // Builds the form and shows the stored values (the owner reads them from the settings file).
  explicit TfmSerialNo(const SerialNoSettings& stored = {}, QWidget* parent = nullptr);
  ~TfmSerialNo() override;

  // 0 Chinese texts, any other value English; taken at every showing, as is the hint choice.
  int language = 0;
  bool showHints = true;
  // The demonstration's advance: the main window's IncrementSerialNo, returning its record as it
  // then stands. Without it the demonstration shows the zero record.
  std::function<TSerialNoBlock()> increment;

  void LoadSettings(const SerialNoSettings& settings);
  SerialNoSettings Settings() const;
  void SetInitText(const std::string& text);

 protected:
  void showEvent(QShowEvent* event) override;
  // Keeps every control's hint back while the hints are off.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void FormShow();
  void cbUseIDClick();
  void btnOkClick();
  void btnTestIncSerialInfoClick();

 private:
  int RadioIndex(const char* group) const;
  void SetRadioIndex(const char* group, int index);
  void ShowMemoLines(const QStringList& lines);

  std::unique_ptr<Ui::TfmSerialNo> ui;
  bool hintsShown_ = true; // showHints as the last showing took it
};

// Gives a read-only memo without scroll bars the size of its lines, never smaller than it is now
// unless shrink is set.
void FitMemoToLines(QTextEdit* memo, bool shrink);
