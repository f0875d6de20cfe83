#include "options/stm32f_option_bytes_dialog.h"

#include "image/hex_text.h"

#include "options/dialog_support.h"
#include "ui_TfmSTM32FOptionBytes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

namespace {

// These two values also serve as the language index into kUserBitTexts, so they must stay 0 and 1
// in that order.
constexpr int kChinese = 0;
constexpr int kEnglish = 1;

// The texts FormShow sets, by control name. The memo's two lines are kept apart.
constexpr ControlText kFormTexts[] = {
    {"gbRDPByte", "读保护字节:", "RDP Byte:"},
    {"lbRDPValue", "值:", "Value:"},
    {"btnRDP2A5", "设成A5,允许读出", "Set to 0xA5"},
    {"btnRDP2FF", "设成FF,阻止读出", "Set to 0xFF"},
    {"gbUserByte", "硬件选项字节:", "User Option Byte:"},
    {"lbUserValue", "值:", "Value:"},
    {"btnUser2FF", "设成FF(缺省值)", "Set to 0xFF(default)"},
    {"lbNotUsedUserBits", "这5位,用户应该大概也许可以使用", "those 5bits Not Used."},
    {"gbDataBytes", "用户数据字节:", "2 Data Bytes:"},
    {"lbDataBytesdes", "这两字节用户可自由使用", "Free for User define"},
    {"gbWRPBytes", "写保护字节:", "WRP Bytes:fs"},
    {"btnOk", "采用这个设置", "Ok"},
    {"btnCancel", "放弃此次设置", "Cancel"},
    {"btnAllDefault", "恢复出厂缺省值", "Set To Default"},
};

// FormShow reads these lines by position and joins them with a line break.
constexpr ControlText kMemoLines[] = {
    {"memoRDPdes", "当RDP值等于0xA5时，允许读出Flash存储器内容。",
     "When RDP==0xA5, the read access to Flash memory is allowed."},
    {"memoRDPdes", "任何其它的值阻止Flash内的内容被读出，并阻止对Flash前4K字节的擦写操作。",
     "Any value other than 0xA5 disallow  read  the code in Flash, Also disallow Erase or Write access to "
     "Fiist 4KBytes FLASH."},
};

// Captions of the USER boxes: [bit][language][checked]. A checked box means the bit is 0.
constexpr const char* kUserBitTexts[8][2][2] = {
    {{"Bit0=1: 软狗 (IWDG须程序启动).", "Bit0=0: 硬狗(IWDG复位后即自动启动)."},
     {"Bit0=1: Software watchdog (IWDG no started after reset).",
      "Bit0=0: Hardware watchdog (IWDG started after reset)."}},
    {{"Bit1=1: 进入STOP模式时不产生复位", "Bit1=0: 进入STOP模式时产生复位(禁止进入STOP模式)"},
     {"Bit1=1: No reset generated when entering Stop mode", "Bit1=0: Reset generated when entering Stop mode"}},
    {{"Bit2=1: 进入Standby模式时不产生复位", "Bit2=0: 进入Standby模式时产生复位(禁止进入Standby模式)"},
     {"Bit2=1: No reset generated when entering Standby mode",
      "Bit2=0: Reset generated when entering Standby mode"}},
    {{"Bit3=1", "Bit3=0"}, {"Bit3=1", "Bit3=0"}},
    {{"Bit4=1", "Bit4=0"}, {"Bit4=1", "Bit4=0"}},
    {{"Bit5=1", "Bit5=0"}, {"Bit5=1", "Bit5=0"}},
    {{"Bit6=1", "Bit6=0"}, {"Bit6=1", "Bit6=0"}},
    {{"Bit7=1", "Bit7=0"}, {"Bit7=1", "Bit7=0"}},
};

// Guards the table index. Any other language number leaves the texts already shown in place.
bool KnownLanguage(int language) { return language == kChinese || language == kEnglish; }

const char* InLanguage(const ControlText& text, int language) {
  return language == kChinese ? text.chinese : text.english;
}

QString ByteText(uint8_t value) { return QString::fromStdString(HexByte(value)); }

}  // namespace

TfmSTM32FOptionBytes::TfmSTM32FOptionBytes(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmSTM32FOptionBytes>()) {
  ui->setupUi(this);
  updating = false;

  // The order is that of OptionTexts: edit i belongs to block byte 2 * i, so WRP0, edit 4, is byte
  // 8. Loading, storing, the default button and the click handlers in eventFilter all count on it.
  edits = {ui->medSTMRDP,  ui->medSTMUSER, ui->medSTMDATA0, ui->medSTMDATA1,
           ui->medSTMWRP0, ui->medSTMWRP1, ui->medSTMWRP2,  ui->medSTMWRP3};
  // A second numbering for the bytes that have boxes: 0 is USER, 1 to 4 are WRP0 to WRP3. Row b of
  // boxes belongs to boxedEdits[b], and box n in a row stands for bit n.
  boxedEdits = {ui->medSTMUSER, ui->medSTMWRP0, ui->medSTMWRP1, ui->medSTMWRP2, ui->medSTMWRP3};
  boxes = {{{ui->cbUSERBit0, ui->cbUSERBit1, ui->cbUSERBit2, ui->cbUSERBit3, ui->cbUSERBit4, ui->cbUSERBit5,
             ui->cbUSERBit6, ui->cbUSERBit7},
            {ui->cbWRP0Bit0, ui->cbWRP0Bit1, ui->cbWRP0Bit2, ui->cbWRP0Bit3, ui->cbWRP0Bit4, ui->cbWRP0Bit5,
             ui->cbWRP0Bit6, ui->cbWRP0Bit7},
            {ui->cbWRP1Bit0, ui->cbWRP1Bit1, ui->cbWRP1Bit2, ui->cbWRP1Bit3, ui->cbWRP1Bit4, ui->cbWRP1Bit5,
             ui->cbWRP1Bit6, ui->cbWRP1Bit7},
            {ui->cbWRP2Bit0, ui->cbWRP2Bit1, ui->cbWRP2Bit2, ui->cbWRP2Bit3, ui->cbWRP2Bit4, ui->cbWRP2Bit5,
             ui->cbWRP2Bit6, ui->cbWRP2Bit7},
            {ui->cbWRP3Bit0, ui->cbWRP3Bit1, ui->cbWRP3Bit2, ui->cbWRP3Bit3, ui->cbWRP3Bit4, ui->cbWRP3Bit5,
             ui->cbWRP3Bit6, ui->cbWRP3Bit7}}};

  for (QLineEdit* edit : edits) {
    FitToTwoDigits(edit);
    edit->installEventFilter(this);
  }
  // The memo reads as part of the form, not as an input field.
  QPalette memoPalette = ui->memoRDPdes->palette();
  memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
  ui->memoRDPdes->setPalette(memoPalette);
  ReserveUserBoxWidths();

  connect(ui->btnRDP2A5, &QPushButton::clicked, this, &TfmSTM32FOptionBytes::btnRDP2A5Click);
  connect(ui->btnRDP2FF, &QPushButton::clicked, this, &TfmSTM32FOptionBytes::btnRDP2FFClick);
  connect(ui->btnUser2FF, &QPushButton::clicked, this, &TfmSTM32FOptionBytes::btnUser2FFClick);
  connect(ui->btnAllDefault, &QPushButton::clicked, this, &TfmSTM32FOptionBytes::btnAllDefaultClick);
  // OK and Cancel only end the dialog; neither stores anything in optionBytes.
  connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  using Handler = void (TfmSTM32FOptionBytes::*)();
  // Both handler tables must keep the order of boxedEdits, since the loop below joins them by
  // index.
  constexpr std::array<Handler, kBoxedBytes> changeHandlers = {
      &TfmSTM32FOptionBytes::medSTMUSERChange, &TfmSTM32FOptionBytes::medSTMWRP0Change,
      &TfmSTM32FOptionBytes::medSTMWRP1Change, &TfmSTM32FOptionBytes::medSTMWRP2Change,
      &TfmSTM32FOptionBytes::medSTMWRP3Change};
  // One handler serves all eight boxes of a byte, whatever bit its name mentions, because it reads
  // the whole row again.
  constexpr std::array<Handler, kBoxedBytes> clickHandlers = {
      &TfmSTM32FOptionBytes::cbUSERBit7Click, &TfmSTM32FOptionBytes::cbWRP0Bit0Click,
      &TfmSTM32FOptionBytes::cbWRP1Bit0Click, &TfmSTM32FOptionBytes::cbWRP2Bit0Click,
      &TfmSTM32FOptionBytes::cbWRP3Bit0Click};
  for (size_t b = 0; b < kBoxedBytes; ++b) {
    connect(boxedEdits[b], &QLineEdit::textChanged, this, changeHandlers[b]);
    // Any change of a box's state runs the handler, also one made by a change handler; `updating`
    // keeps that from writing the edit back.
    for (QCheckBox* box : boxes[b]) connect(box, &QCheckBox::toggled, this, clickHandlers[b]);
  }
}

// The destructor stands where the form's full type is known, as unique_ptr needs it to delete the
// form.
TfmSTM32FOptionBytes::~TfmSTM32FOptionBytes() = default;

// Only the even bytes are shown; the complements between them are derived again on storing.
// Setting a changed text also runs the change handler, which brings that byte's boxes into line.
void TfmSTM32FOptionBytes::LoadOptionEdits() {
  for (size_t i = 0; i < edits.size(); ++i) edits[i]->setText(ByteText(optionBytes[2 * i]));
}

// Reads the edits, not the boxes, and rebuilds all 16 bytes, so a complement cannot drift from its
// value.
void TfmSTM32FOptionBytes::StoreOptionEdits() {
  OptionTexts texts;
  for (size_t i = 0; i < edits.size(); ++i) texts[i] = edits[i]->text().toStdString();
  optionBytes = BuildOptionBlock(texts);
}

// The caption depends on the box's current state, so this must run after the states are set. With
// bit 0 of USER at 1, box 0 is unchecked and gets the "Bit0=1" text.
void TfmSTM32FOptionBytes::ShowUserBitTexts(int languageIndex) {
  if (!KnownLanguage(languageIndex)) return;
  for (size_t n = 0; n < boxes[0].size(); ++n) {
    QCheckBox* box = boxes[0][n];
    box->setText(QString::fromUtf8(kUserBitTexts[n][languageIndex][box->isChecked() ? 1 : 0]));
  }
}

void TfmSTM32FOptionBytes::showEvent(QShowEvent* event) {
  // The texts must be in place first, because the memo's height and the dialog's size are measured
  // from them below.
  FormShow();
  QDialog::showEvent(event);
  // Sized to the texts of the language, then centred on the desktop.
  FitMemoToText();
  if (QScreen* desktop = screen()) {
    const QRect area = desktop->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

// Selects the whole value when one of the edits is entered by keyboard or mouse, so that typing
// replaces it. A mouse press places the cursor and drops the selection made on focus, so the
// release selects again. The event is still passed on and the edit handles it as usual.
bool TfmSTM32FOptionBytes::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::FocusIn) {
    using Handler = void (TfmSTM32FOptionBytes::*)();
    constexpr std::array<Handler, 8> clickHandlers = {
        &TfmSTM32FOptionBytes::medSTMRDPClick,  &TfmSTM32FOptionBytes::medSTMUSERClick,
        &TfmSTM32FOptionBytes::medSTMDATA0Click, &TfmSTM32FOptionBytes::medSTMDATA1Click,
        &TfmSTM32FOptionBytes::medSTMWRP0Click, &TfmSTM32FOptionBytes::medSTMWRP1Click,
        &TfmSTM32FOptionBytes::medSTMWRP2Click, &TfmSTM32FOptionBytes::medSTMWRP3Click};
    for (size_t i = 0; i < edits.size(); ++i) {
      if (watched == edits[i]) (this->*clickHandlers[i])();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfmSTM32FOptionBytes::FormShow() {
  if (KnownLanguage(language)) {
    ApplyControlTexts(this, kFormTexts, language);
    ui->memoRDPdes->clear();
    ui->memoRDPdes->setPlainText(QString::fromUtf8(InLanguage(kMemoLines[0], language)) + QLatin1Char('\n') +
                                 QString::fromUtf8(InLanguage(kMemoLines[1], language)));
  }
  // Called for any language number, as the function makes its own check.
  ShowUserBitTexts(language);
}

void TfmSTM32FOptionBytes::btnRDP2A5Click() { ui->medSTMRDP->setText(QStringLiteral("A5")); }
void TfmSTM32FOptionBytes::btnRDP2FFClick() { ui->medSTMRDP->setText(QStringLiteral("FF")); }
void TfmSTM32FOptionBytes::btnUser2FFClick() { ui->medSTMUSER->setText(QStringLiteral("FF")); }

// Fills the edits only; the block follows when the dialog is accepted. The loop starts at 1 to
// leave out RDP, which gets A5 to allow reading, not FF. Stored, this gives A5 5A and then FF 00
// seven times.
void TfmSTM32FOptionBytes::btnAllDefaultClick() {
  ui->medSTMRDP->setText(QStringLiteral("A5"));
  for (size_t i = 1; i < edits.size(); ++i) edits[i]->setText(QStringLiteral("FF"));
}

// The argument is the byte's row in boxedEdits and boxes, not its position in edits.
void TfmSTM32FOptionBytes::medSTMUSERChange() { BoxesFromEdit(0); }
void TfmSTM32FOptionBytes::medSTMWRP0Change() { BoxesFromEdit(1); }
void TfmSTM32FOptionBytes::medSTMWRP1Change() { BoxesFromEdit(2); }
void TfmSTM32FOptionBytes::medSTMWRP2Change() { BoxesFromEdit(3); }
void TfmSTM32FOptionBytes::medSTMWRP3Change() { BoxesFromEdit(4); }

void TfmSTM32FOptionBytes::cbUSERBit7Click() { EditFromBoxes(0); }
void TfmSTM32FOptionBytes::cbWRP0Bit0Click() { EditFromBoxes(1); }
void TfmSTM32FOptionBytes::cbWRP1Bit0Click() { EditFromBoxes(2); }
void TfmSTM32FOptionBytes::cbWRP2Bit0Click() { EditFromBoxes(3); }
void TfmSTM32FOptionBytes::cbWRP3Bit0Click() { EditFromBoxes(4); }

void TfmSTM32FOptionBytes::medSTMRDPClick() { ui->medSTMRDP->selectAll(); }
void TfmSTM32FOptionBytes::medSTMUSERClick() { ui->medSTMUSER->selectAll(); }
void TfmSTM32FOptionBytes::medSTMDATA0Click() { ui->medSTMDATA0->selectAll(); }
void TfmSTM32FOptionBytes::medSTMDATA1Click() { ui->medSTMDATA1->selectAll(); }
void TfmSTM32FOptionBytes::medSTMWRP0Click() { ui->medSTMWRP0->selectAll(); }
void TfmSTM32FOptionBytes::medSTMWRP1Click() { ui->medSTMWRP1->selectAll(); }
void TfmSTM32FOptionBytes::medSTMWRP2Click() { ui->medSTMWRP2->selectAll(); }
void TfmSTM32FOptionBytes::medSTMWRP3Click() { ui->medSTMWRP3->selectAll(); }

// Runs on every keystroke, so it must cope with unfinished text: "7" is viewed as 0xF7, where only
// bit 3 is 0, and so only box 3 is checked.
void TfmSTM32FOptionBytes::BoxesFromEdit(size_t boxed) {
  // Without the flag, the first box that changes would start EditFromBoxes while the other boxes
  // still show the old value, and the text being typed would be overwritten.
  updating = true;
  const uint8_t value = OptionBoxViewFromText(boxedEdits[boxed]->text().toStdString());
  for (size_t n = 0; n < boxes[boxed].size(); ++n) boxes[boxed][n]->setChecked(((value >> n) & 1) == 0);
  // The box handler returns early while the flag is set, so the captions have to be refreshed
  // here.
  if (boxed == 0) ShowUserBitTexts(language);
  updating = false;
}

// Starts from all ones and clears a bit for each checked box: boxes 0 and 3 give 0xFF - 0x01 -
// 0x08 = 0xF6.
void TfmSTM32FOptionBytes::EditFromBoxes(size_t boxed) {
  if (updating) return;
  unsigned value = 0xFF;
  for (size_t n = 0; n < boxes[boxed].size(); ++n) {
    if (boxes[boxed][n]->isChecked()) value &= ~(1u << n);
  }
  // This runs BoxesFromEdit in turn. The boxes already match the new text, so none of them toggles
  // and the exchange ends there.
  boxedEdits[boxed]->setText(ByteText(uint8_t(value)));
  if (boxed == 0) ShowUserBitTexts(language);
}

// The USER captions change with the boxes; each box keeps room for its widest caption, so the dialog
// does not change its size while the user clicks.
void TfmSTM32FOptionBytes::ReserveUserBoxWidths() {
  for (size_t n = 0; n < boxes[0].size(); ++n) {
    QCheckBox* box = boxes[0][n];
    const QString layoutText = box->text();
    int widest = 0;
    // Both languages and both states are measured, so the width also holds after a change of
    // language.
    for (const auto& languageTexts : kUserBitTexts[n]) {
      for (const char* caption : languageTexts) {
        box->setText(QString::fromUtf8(caption));
        widest = std::max(widest, box->sizeHint().width());
      }
    }
    // The measuring overwrote the caption, so the one from the form is put back.
    box->setText(layoutText);
    box->setMinimumWidth(widest);
  }
}

// The memo has no scroll bars: it gets the height of its text at the width the form gives it.
void TfmSTM32FOptionBytes::FitMemoToText() {
  QTextEdit* memo = ui->memoRDPdes;
  // The memo's width must be final before the text is wrapped to it; an old width would give a
  // wrong number of lines.
  SettleLayouts();
  QTextDocument* text = memo->document();
  text->setTextWidth(memo->viewport()->width());
  const int margins = memo->contentsMargins().top() + memo->contentsMargins().bottom();
  // The height is rounded up so that the last line is not clipped.
  memo->setFixedHeight(int(std::ceil(text->size().height())) + margins);
  // The second pass carries the new height up to the dialog, whose size showEvent then uses for
  // centring.
  SettleLayouts();
}

// New texts reach the form's size only when the group boxes have laid out again; that would wait for
// the event loop, after the form has been sized and centred. So lay out now, the inner groups first.
void TfmSTM32FOptionBytes::SettleLayouts() {
  const QList<QWidget*> children = findChildren<QWidget*>();  // every widget before its descendants
  // Going backwards reaches inner widgets before those that contain them, so an outer layout works
  // with inner sizes that are already up to date.
  for (auto child = children.crbegin(); child != children.crend(); ++child) {
    if (QLayout* inner = (*child)->layout()) inner->activate();
  }
  // findChildren does not include the dialog itself, so its own layout comes last.
  layout()->activate();
}

bool RunStm32fOptionDialog(TfmSTM32FOptionBytes& dialog, OptionTexts& mainEdits, int language) {
  dialog.optionBytes = BuildOptionBlock(mainEdits);
  dialog.LoadOptionEdits();
  dialog.language = language;
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.StoreOptionEdits();
  for (size_t i = 0; i < mainEdits.size(); ++i) mainEdits[i] = HexByte(dialog.optionBytes[2 * i]);
  return true;
}
