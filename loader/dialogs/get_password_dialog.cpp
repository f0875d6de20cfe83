#include "loader/dialogs/get_password_dialog.h"

#include "ui_TfmGetPassword.h"

#include <QFontDatabase>

namespace {

QString U(const std::string& utf8) { return QString::fromStdString(utf8); }

// Clears an edit's text and its undo history, so the typed password cannot be brought back through the
// edit. Best effort only: setText replaces Qt's buffers rather than overwriting them, so the characters
// may stay in freed memory until it is used again.
void Wipe(QLineEdit* edit) {
  edit->setText(QString(edit->text().size(), QLatin1Char('0')));
  edit->setText(QString()); // setText, unlike clear(), leaves nothing to undo
  edit->setModified(false);
}

} // namespace

TfmGetPassword::TfmGetPassword(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfmGetPassword>()) {
  ui->setupUi(this);
  ui->lbHex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  for (QLineEdit* edit : {ui->meInputPwd, ui->meRepeatPwd}) edit->setDragEnabled(false);
  connect(ui->btnOk, &QPushButton::clicked, this, &TfmGetPassword::btnOkClick);
  connect(ui->btnCancel, &QPushButton::clicked, this, &TfmGetPassword::reject);
  connect(ui->cbShowPwd, &QCheckBox::clicked, this, &TfmGetPassword::cbShowPwdClick);
  connect(ui->meInputPwd, &QLineEdit::textChanged, this, &TfmGetPassword::meInputPwdChange);
}

TfmGetPassword::~TfmGetPassword() = default;

void TfmGetPassword::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

// Whichever way the dialog closes (OK, Cancel, the window's close box, Escape), nothing typed stays.
void TfmGetPassword::done(int result) {
  ClearEntries();
  QDialog::done(result);
}

void TfmGetPassword::ClearEntries() {
  Wipe(ui->meInputPwd);
  Wipe(ui->meRepeatPwd);
  ui->lbHex->clear();
}

void TfmGetPassword::FormShow() {
  ui->cbShowPwd->setChecked(false);
  if (pwdName.empty() && (language == 0 || language == 1)) pwdName = language == 0 ? "密码" : "password";
  cbShowPwdClick(); // masks both edits and sets the texts
}

void TfmGetPassword::ShowPwdTexts(int languageIndex) {
  if (languageIndex != 0 && languageIndex != 1) return;
  const bool english = languageIndex == 1;
  const bool shown = ui->cbShowPwd->isChecked();
  setWindowTitle(U((english ? "Setting " : "设置") + pwdName));
  ui->lbInputPwd->setText(U((english ? "Input " : "输入") + pwdName + ":"));
  ui->lbRepeatPwd->setText(U((english ? "Repeat " : "重复") + pwdName + ":"));
  ui->btnOk->setText(U(english ? "Ok" : "确认"));
  ui->btnCancel->setText(U(english ? "Cancel" : "取消"));
  ui->cbShowPwd->setText(U(english ? (shown ? "Show Password" : "Hide Password") : (shown ? "显示密码" : "不显示密码")));
}

void TfmGetPassword::cbShowPwdClick() {
  const QLineEdit::EchoMode mode = ui->cbShowPwd->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
  ui->meInputPwd->setEchoMode(mode);
  ui->meRepeatPwd->setEchoMode(mode);
  ShowPwdTexts(language);
}

void TfmGetPassword::meInputPwdChange() {
  if (!ui->cbShowPwd->isChecked()) {
    ui->lbHex->clear();
    return;
  }
  ui->lbHex->setText(QString::fromLatin1(ui->meInputPwd->text().toUtf8().toHex().toUpper()));
}

void TfmGetPassword::btnOkClick() {
  const QString entered = ui->meInputPwd->text();
  const bool accepted = !entered.isEmpty() && entered == ui->meRepeatPwd->text();
  if (accepted) password = entered.toStdString();
  ClearEntries();
  if (accepted) accept();
}
