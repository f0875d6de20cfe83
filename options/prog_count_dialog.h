#pragma once
// The programming-count dialog: how many chips the loader may program from a download file, and the
// password that protects that limit. The count is stored with the settings; the password is shown
// masked, never stored and never logged: it lives in its edit for as long as the program runs, and
// the download-file builder reads it on demand.

#include "options/prog_count.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TfmProgCount;
}

class TfmProgCount : public QDialog {
  Q_OBJECT

 public:
  // Builds the form and shows the stored count (the owner reads it from the settings file).
  explicit TfmProgCount(const ProgCountSettings& stored = {}, QWidget* parent = nullptr);
  ~TfmProgCount() override;

  // 0 Chinese texts, any other value English; taken at every showing.
  int language = 0;

  void LoadSettings(const ProgCountSettings& settings);
  // What the settings file keeps: the count alone.
  ProgCountSettings Settings() const;
  std::string CountText() const;
  std::string PasswordText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private slots:
  void FormShow();
  void btnOkClick();

 private:
  std::unique_ptr<Ui::TfmProgCount> ui;
};
