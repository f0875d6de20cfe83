#pragma once
// The AVR fuse and lock-bit dialog: the low, high and extended fuse bytes as two-digit hex edits and
// the lock byte as three lists of protection modes. The controls themselves are the values; the
// dialog has only an OK button.

#include "options/avr_fuse.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TfmAvrFuse;
}

class TfmAvrFuse : public QDialog {
  Q_OBJECT

public:
  // stored: the values read from the settings file (a list index outside its list selects nothing).
  explicit TfmAvrFuse(const AvrFuseSettings& stored, QWidget* parent = nullptr);
  ~TfmAvrFuse() override;

  // Valid after PackFuseBits: see AvrFuseWords.
  uint32_t fuses = 0;
  uint32_t lockBits = 0;
  // 0 Chinese caption, any other value English caption.
  int language = 0;

  // Computes fuses and lockBits from the controls (the download-file builder calls it before it reads
  // them).
  void PackFuseBits();
  // The controls as they are stored: -1 for a list without a selection.
  AvrFuseSettings Settings() const;

protected:
  void showEvent(QShowEvent* event) override;

private slots:
  void FormShow();

private:
  std::unique_ptr<Ui::TfmAvrFuse> ui;
};
