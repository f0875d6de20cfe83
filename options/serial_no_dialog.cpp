/*
 * Shows the stored serial-number settings in a form and hands back what the form holds, as text
 * and list indexes that are not checked or computed with here. LoadSettings fills the controls and
 * Settings reads them again, with -1 standing for no choice in both directions. At each showing
 * FormShow sets the texts of the chosen language and takes over the hint choice before showEvent
 * centres the window. The memo first carries the notes; the demonstration button replaces them
 * with the result of the owner's increment callback until the next showing.
 */
#include "options/serial_no_dialog.h"

#include "ui_TfmSerialNo.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QRadioButton>
#include <QScreen>

#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Q and S both convert through UTF-8, so characters outside ASCII survive the way into an edit and
// back.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The first member is the object name given in the form; FormShow finds the widget by it, so
// renaming a control there needs the same change here.
struct ControlText {
  const char* control;
  const char* chinese;
  const char* english;
};

// The texts set at every showing, by control name; the radio-group items, the list items and the OK
// button read the same in both languages.
constexpr ControlText kFormTexts[] = {
    {"cbUseID", "启用自动增量", "Use those settings"},
    {"gbSerial", "自动增量设置:", "Setting AutoIncrement:"},
    {"lbAddress", "存放地址:", "StartAddress:"},
    {"lbLength", "字节数:", "Length:"},
    {"lbInit", "增量初值:", "Init Value:"},
    {"lbIncLen", "增量步长:", "Step:"},
    {"lbIncFormat", "增量方式:", "Inc Method:"},
    {"rgSnInFlashOrEeprom", "存放区域:", "Store Area:"},
    {"rgEndian", "大小端:", "Endian:"},
    {"btnTestIncSerialInfo", "递增演示", "Inc Demo"},
};

constexpr const char* kNotesChinese[] = {"说明:", "1、如输入十六进制，请加0x前缀", "2、界面上显示、输入均为小端(低位在前)",
                                         "3、自动增量的地址必须在程序文件地址范围内，否则不会实际写入"};
constexpr const char* kNotesEnglish[] = {"Note:", "1,prefix 0x to input hex", "2,All input/display is little endian",
                                         "3,The address must within the program file address"};

// Picks the setter by the widget's class, as a group box has a title where labels and buttons have
// a text. Check boxes are covered by the button case. A widget of another class, or a null pointer
// from a failed name search, is left alone.
void SetControlText(QWidget* control, const QString& text) {
  if (auto* group = qobject_cast<QGroupBox*>(control)) group->setTitle(text);
  else if (auto* label = qobject_cast<QLabel*>(control)) label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setText(text);
}

} // namespace

void FitMemoToLines(QTextEdit* memo, bool shrink) {
  // Lines are not wrapped, so the document's own size is that of its longest line and all its lines,
  // whatever fonts the characters fall back to.
  QTextDocument* text = memo->document();
  // A width of -1 lifts the width limit, so size() reports the unwrapped text.
  text->setTextWidth(-1);
  const QSizeF natural = text->size();
  const QMargins frame = memo->contentsMargins();
  // Fractions are rounded up so that the last pixel column or line is not cut off; the frame is
  // added because the document's size does not include it.
  QSize size(int(std::ceil(natural.width())) + frame.left() + frame.right() + 2,
             int(std::ceil(natural.height())) + frame.top() + frame.bottom());
  // Width and height are compared separately: a text needing 200 x 90 in a memo of 300 x 60 gives
  // 300 x 90.
  if (!shrink) size = size.expandedTo(memo->size());
  memo->setFixedSize(size);
}

TfmSerialNo::TfmSerialNo(const SerialNoSettings& stored, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmSerialNo>()) {
  ui->setupUi(this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (QLineEdit* edit : {ui->medAddress, ui->medLength, ui->medInit, ui->medIncLen}) edit->setFont(fixed);
  // The notes read as part of the form, not as an input field.
  QPalette memoPalette = ui->memoHex->palette();
  memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
  ui->memoHex->setPalette(memoPalette);
  ui->memoHex->setLineWrapMode(QTextEdit::NoWrap);
  ui->memoHex->setAcceptRichText(false);

  // This must follow setupUi, because findChildren returns just the widgets that exist at this
  // moment; a control created later would show its hint even with hints off.
  for (QWidget* control : findChildren<QWidget*>()) control->installEventFilter(this);

  connect(ui->cbUseID, &QCheckBox::toggled, this, &TfmSerialNo::cbUseIDClick);
  connect(ui->btnOk, &QPushButton::clicked, this, &TfmSerialNo::btnOkClick);
  connect(ui->btnTestIncSerialInfo, &QPushButton::clicked, this, &TfmSerialNo::btnTestIncSerialInfoClick);
  LoadSettings(stored);
}

// Defined here because deleting the form object needs its full type, which the header only
// declares.
TfmSerialNo::~TfmSerialNo() = default;

// Replaces everything the form shows, including edits the user has not confirmed. The texts go in
// as they are, even when they are no valid numbers.
void TfmSerialNo::LoadSettings(const SerialNoSettings& s) {
  ui->cbUseID->setChecked(s.cbUseID);
  // toggled is emitted only on a change, so without this call the group could keep an enabled
  // state that does not fit the box.
  cbUseIDClick(); // also when the state did not change
  ui->medAddress->setText(Q(s.medAddress));
  ui->medLength->setText(Q(s.medLength));
  ui->medInit->setText(Q(s.medInit));
  ui->medIncLen->setText(Q(s.medIncLen));
  SetRadioIndex("rgEndian", s.rgEndian);
  SetRadioIndex("rgSnInFlashOrEeprom", s.rgSnInFlashOrEeprom);
  // An index outside the list clears the choice instead of being moved to a valid item, unlike the
  // radio groups, where a large index picks the last one.
  ui->cbSerialNoFormat->setCurrentIndex(s.cbSerialNoFormat >= 0 && s.cbSerialNoFormat < ui->cbSerialNoFormat->count()
                                            ? s.cbSerialNoFormat
                                            : -1);
}

SerialNoSettings TfmSerialNo::Settings() const {
  SerialNoSettings s;
  s.cbUseID = ui->cbUseID->isChecked();
  s.medAddress = S(ui->medAddress->text());
  s.medLength = S(ui->medLength->text());
  s.medInit = S(ui->medInit->text());
  s.medIncLen = S(ui->medIncLen->text());
  s.rgEndian = RadioIndex("rgEndian");
  s.rgSnInFlashOrEeprom = RadioIndex("rgSnInFlashOrEeprom");
  s.cbSerialNoFormat = ui->cbSerialNoFormat->currentIndex();
  return s;
}

void TfmSerialNo::SetInitText(const std::string& text) { ui->medInit->setText(Q(text)); }

// The radio buttons are found by name, group name plus "_0" or "_1", for example rgEndian_1 for
// big endian.
int TfmSerialNo::RadioIndex(const char* group) const {
  for (int i = 0; i < 2; ++i) {
    const auto* item = findChild<QRadioButton*>(QStringLiteral("%1_%2").arg(QLatin1String(group)).arg(i));
    if (item && item->isChecked()) return i;
  }
  return -1;
}

// Below 0 no item is chosen; beyond the last item, the last.
void TfmSerialNo::SetRadioIndex(const char* group, int index) {
  const QString prefix = QLatin1String(group);
  auto item = [&](int i) { return findChild<QRadioButton*>(QStringLiteral("%1_%2").arg(prefix).arg(i)); };
  if (index >= 0) {
    // The form must contain both buttons of the group. An index of 5 checks button 1, and
    // exclusivity unchecks the other.
    item(std::min(index, 1))->setChecked(true);
    return;
  }
  for (int i = 0; i < 2; ++i) {
    QRadioButton* b = item(i);
    b->setAutoExclusive(false); // an exclusive group cannot be cleared otherwise
    b->setChecked(false);
    b->setAutoExclusive(true);
  }
}

void TfmSerialNo::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
  // The new texts may have changed the needed size; laying out now makes width() and height()
  // current before the centre is worked out from them.
  layout()->activate();
  if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// Returning true swallows the tool-tip event before the control sees it. The test uses the copy
// taken at the last showing, so a change of showHints has no effect on a dialog that is already
// open.
bool TfmSerialNo::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip && !hintsShown_) return true;
  return QDialog::eventFilter(watched, event);
}

void TfmSerialNo::FormShow() {
  hintsShown_ = showHints;
  const bool chinese = language == 0;
  setWindowTitle(QString::fromUtf8(chinese ? "自动增量设定:" : "Setting AutoIncrement:"));
  for (const ControlText& text : kFormTexts)
    SetControlText(findChild<QWidget*>(QLatin1String(text.control)),
                   QString::fromUtf8(chinese ? text.chinese : text.english));
  QStringList notes;
  if (chinese) {
    for (const char* line : kNotesChinese) notes << QString::fromUtf8(line);
  } else {
    for (const char* line : kNotesEnglish) notes << QString::fromUtf8(line);
  }
  ui->memoHex->clear();
  ui->memoHex->setPlainText(notes.join(QLatin1Char('\n')));
  // Shrinking is allowed here, so a memo that grew for demonstration lines returns to the size of
  // the notes.
  FitMemoToLines(ui->memoHex, true);
}

void TfmSerialNo::cbUseIDClick() { ui->gbSerial->setEnabled(ui->cbUseID->isChecked()); }

void TfmSerialNo::btnOkClick() { accept(); }

// Each click calls the owner's callback once and shows the record it returns. An empty
// std::function would throw when called, hence the test.
void TfmSerialNo::btnTestIncSerialInfoClick() {
  const TSerialNoBlock block = increment ? increment() : TSerialNoBlock{};
  ShowMemoLines(Q(IncrementDemoText(block)).split(QStringLiteral("\r\n")));
}

// The memo may grow but does not shrink, so the form does not jump between demonstrations.
void TfmSerialNo::ShowMemoLines(const QStringList& lines) {
  ui->memoHex->clear();
  ui->memoHex->setPlainText(lines.join(QLatin1Char('\n')));
  FitMemoToLines(ui->memoHex, false);
}
