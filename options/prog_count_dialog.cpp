/*
 * Runs the dialog for the programming count and its password. The constructor sets up the controls
 * and loads the stored count, and each showing writes the texts in the current language before it
 * sizes and centres the form. The two edits hold the values: Settings returns the count alone,
 * while PasswordText is the one way to read the password.
 */
#include "options/prog_count_dialog.h"

#include "options/serial_no_dialog.h" // FitMemoToLines
#include "ui_TfmProgCount.h"

#include <QFontDatabase>
#include <QScreen>
#include <QTextEdit>

namespace {

// Each entry becomes one line of the notes box; the two languages need not have the same number of
// entries.
constexpr const char* kNotesChinese[] = {
    "说明：", "1、请用十六进制输入(0~9,ABCDEF)", "2、最长40个数字", "3、必须与手持机中设置的一致(手持机按D键设置)",
    "4、此口令不会在quimbo.exe关闭后自动保存。",
    "5、设置限制次数口令后，还必须在手持机序列号处输入手持机序列号(或连接手持机后自动读取)"};
constexpr const char* kNotesEnglish[] = {"Note:", "1,Input use Hex(0~9SBCDEF)", "2,40digits MAC",
                                         "3,Should be same as Setting On HandHeld DodezOvuvor(Press Key D)",
                                         "4,This Password won't autosave when close quimbo.exe"};

} // namespace

TfmProgCount::TfmProgCount(const ProgCountSettings& stored, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmProgCount>()) {
  ui->setupUi(this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  ui->medProgCount->setFont(fixed);
  ui->medProgCountPwd->setFont(fixed);
  // Masked, and nothing of it leaves the edit through the clipboard or a drag.
  ui->medProgCountPwd->setEchoMode(QLineEdit::Password);
  ui->medProgCountPwd->setContextMenuPolicy(Qt::NoContextMenu);
  ui->medProgCountPwd->setDragEnabled(false);
  // The notes box takes the window's background colour, so it looks like part of the form and not
  // like an input field.
  QPalette memoPalette = ui->memoPwdDes->palette();
  memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
  ui->memoPwdDes->setPalette(memoPalette);
  // Without wrapping, each note stays on a single line, whatever the width of the box.
  ui->memoPwdDes->setLineWrapMode(QTextEdit::NoWrap);
  ui->memoPwdDes->setAcceptRichText(false);
  connect(ui->btnOk, &QPushButton::clicked, this, &TfmProgCount::btnOkClick);
  LoadSettings(stored);
}

TfmProgCount::~TfmProgCount() = default;

// Replaces the count only; a password already typed stays in its edit.
void TfmProgCount::LoadSettings(const ProgCountSettings& settings) {
  ui->medProgCount->setText(QString::fromStdString(settings.medProgCount));
}

ProgCountSettings TfmProgCount::Settings() const {
  ProgCountSettings settings;
  settings.medProgCount = CountText();
  return settings;
}

std::string TfmProgCount::CountText() const { return ui->medProgCount->text().toStdString(); }
std::string TfmProgCount::PasswordText() const { return ui->medProgCountPwd->text().toStdString(); }

void TfmProgCount::showEvent(QShowEvent* event) {
  // The texts go in before the form is shown and measured, because their lengths differ between
  // the languages and affect the layout.
  FormShow();
  QDialog::showEvent(event);
  // Applies pending layout changes at once; otherwise width() and height() in the next line could
  // still be those from before the texts changed.
  layout()->activate();
  if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TfmProgCount::FormShow() {
  const bool chinese = language == 0;
  setWindowTitle(QString::fromUtf8(chinese ? "设定脱机编程次数限制" : "Setting Program Count for offline ISP"));
  ui->lbProgCount->setText(
      QString::fromUtf8(chinese ? "编程次数(十进制,0表示不限):" : "Program Count(Decimal,0 for unlimit):"));
  ui->gbProgCountPwd->setTitle(QString::fromUtf8(chinese ? "编程次数限制的口令：" : "The Password for Program Count:"));
  QStringList notes;
  if (chinese) {
    for (const char* line : kNotesChinese) notes << QString::fromUtf8(line);
  } else {
    for (const char* line : kNotesEnglish) notes << QString::fromUtf8(line);
  }
  ui->memoPwdDes->clear();
  ui->memoPwdDes->setPlainText(notes.join(QLatin1Char('\n')));
  // Comes after setPlainText because the fitting depends on the lines the box now holds.
  FitMemoToLines(ui->memoPwdDes, true);
}

// Closes the dialog without parsing; a count above 2147483647 is reported only when
// ProgCountFromText reads the text.
void TfmProgCount::btnOkClick() { accept(); }
