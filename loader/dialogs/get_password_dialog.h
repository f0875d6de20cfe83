#pragma once
// The dialog that asks for a loader password twice. The password is masked unless the user asks to
// see it, when a line below also shows its bytes in hex. Nothing of it stays in the dialog's controls
// once the dialog closes; the caller blanks `password` after use.

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TfmGetPassword;
}

class TfmGetPassword : public QDialog {
  Q_OBJECT

 public:
  explicit TfmGetPassword(QWidget* parent = nullptr);
  ~TfmGetPassword() override;

  std::string pwdName;  // the name of the password asked for (UTF-8)
  std::string password; // the accepted password, in the bytes the loader gets (UTF-8)
  int language = 0;     // 0 Chinese, 1 English

  void ShowPwdTexts(int languageIndex);

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private slots:
  void FormShow();
  void btnOkClick();
  void cbShowPwdClick();
  void meInputPwdChange();

 private:
  void ClearEntries();
  std::unique_ptr<Ui::TfmGetPassword> ui;
};
