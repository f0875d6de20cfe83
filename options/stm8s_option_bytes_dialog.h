#pragma once
// The STM8S option-byte dialog: nine two-digit hex edits (RDP, UBC, AFR, option bytes 3 to 7, the
// boot-loader byte) with their explanations in Chinese or English. The edits themselves are the
// values: OK, Cancel and closing the window all keep what the user typed.

#include "options/stm8s_option_bytes.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TfmSTM8SOptionBytes;
}

class TfmSTM8SOptionBytes : public QDialog {
  Q_OBJECT

public:
  // stored: the values read from the settings file.
  explicit TfmSTM8SOptionBytes(const Stm8sOptionTexts& stored, QWidget* parent = nullptr);
  ~TfmSTM8SOptionBytes() override;

  // The image of the download file; zero until the first PackOptionBytes.
  Stm8sOptionImage optionBytes{};
  // 0 Chinese texts, 1 English texts; any other value leaves the texts as they are.
  int language = 0;

  // Fills optionBytes from the nine edits (the download-file builder then copies the 20 bytes).
  void PackOptionBytes();
  // The nine edits' texts, as they are stored.
  Stm8sOptionTexts Settings() const;
  // Called at the end of FormShow with the language; it has nothing to do.
  void LanguageHook(int languageIndex);

protected:
  void showEvent(QShowEvent* event) override;

private slots:
  void FormShow();
  void btnRDP2AAClick();
  void btnRDP200Click();
  void btnAllDefaultClick();

private:
  std::unique_ptr<Ui::TfmSTM8SOptionBytes> ui;
};
