#pragma once
// The P89LPC9xx configuration dialog: twenty two-digit hex edits (UCFG1, UCFG2, the boot vector, the
// boot status byte, the sixteen sector security bytes) that the download-file builder reads. The
// texts are the same in both languages; the dialog has only an OK button.

#include "options/p89lpc9xx_fuse.h"

#include <QDialog>

#include <array>
#include <memory>

class QLineEdit;
namespace Ui {
class TfmP89LPC9xxFuse;
}

class TfmP89LPC9xxFuse : public QDialog {
  Q_OBJECT

public:
  // stored: the values read from the settings file.
  explicit TfmP89LPC9xxFuse(const P89ConfigTexts& stored, QWidget* parent = nullptr);
  ~TfmP89LPC9xxFuse() override;

  // Handed over by the menu command; no text depends on it.
  int language = 0;

  // The twenty edits' texts in the order of kP89ConfigNames (what the builder parses and what is
  // stored).
  P89ConfigTexts Settings() const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  std::unique_ptr<Ui::TfmP89LPC9xxFuse> ui;
  std::array<QLineEdit*, kP89ConfigCount> edits{};
};
