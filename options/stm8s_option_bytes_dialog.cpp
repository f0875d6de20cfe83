#include "options/stm8s_option_bytes_dialog.h"

#include "options/dialog_support.h"
#include "ui_TfmSTM8SOptionBytes.h"

namespace {

constexpr ControlText kFormTexts[] = {
    {"gbRDPByte", "读保护字节:", "RDP Byte:"},
    {"lbRDPValue", "值:", "Value:"},
    {"btnRDP2AA", "设成AA,阻止读出", "Set to 0xAA"},
    {"btnRDP200", "设成00,允许读出", "Set to 0x00"},
    {"gbUBC", "UBC选项字节:", "UBC Option Byte:"},
    {"lbUserValue", "值:", "Value:"},
    {"lbOpt2Value", "值:", "Value:"},
    {"lbOpt3Value", "值:", "Value:"},
    {"lbOpt4Value", "值:", "Value:"},
    {"lbOpt5Value", "值:", "Value:"},
    {"lbOpt6Value", "值:", "Value:"},
    {"lbOpt7Value", "值:", "Value:"},
    {"lbOptBLValue", "值:", "Value:"},
    {"lbUBCDes", "设置FLASH写保护区(UseBootLoader)的大小", "Set Size of FLASH WriteProtect Area(for UseBootLoader)"},
    {"lbAFRDes", "选择IO的第二功能", "Select Alternate function of IO"},
    {"lbOpt3Des", "设定看门狗的特性", "WatchDog Settings"},
    {"lbOpt4Des", "设定时钟振荡器的特性", "Clk Settings"},
    {"lbOpt5Des", "设定HSE的稳定时间", "HSE stabilization time"},
    {"lbOpt6Des", "保留", "Reserved"},
    {"lbOpt7Des", "设定Flash WaitStates", "Flash WaitStates Configuration"},
    {"lbOptBLDes", "为0x55时，复位进入ROM内置BootLoader", "Value 0x55 Boot the MCU to BootLoader inside ROM"},
    {"btnOk", "采用这个设置", "Ok"},
    {"btnCancel", "放弃此次设置", "Cancel"},
    {"btnAllDefault", "恢复出厂缺省值", "Set To Default"},
};

// Kept apart from the form texts because FormShow joins the two rows into one text for a single
// control.
constexpr ControlText kMemoLines[] = {
    {"memoRDPdes", "当RDP值等于0xAA时，阻止读出Flash存储器内容。",
     "When RDP==0xAA, the read access to Flash memory is disallowed."},
    {"memoRDPdes", "任何其它的值允许Flash内的内容被读出。", "Any value other than 0xAA allow read  the code in Flash."},
};

// Every language but 0 yields English here, so FormShow tests for 0 or 1 before calling.
QString Line(const ControlText& t, int language) { return QString::fromUtf8(language == 0 ? t.chinese : t.english); }

} // namespace

TfmSTM8SOptionBytes::TfmSTM8SOptionBytes(const Stm8sOptionTexts& stored, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmSTM8SOptionBytes>()) {
  ui->setupUi(this);
  const std::pair<QLineEdit*, const std::string*> edits[] = {
      {ui->medSTMRDP, &stored.medSTMRDP}, {ui->medSTM8SUBC, &stored.medSTM8SUBC}, {ui->medOpt2, &stored.medOpt2},
      {ui->medOpt3, &stored.medOpt3},     {ui->medOpt4, &stored.medOpt4},         {ui->medOpt5, &stored.medOpt5},
      {ui->medOpt6, &stored.medOpt6},     {ui->medOpt7, &stored.medOpt7},         {ui->medOptBL, &stored.medOptBL}};
  for (auto [edit, text] : edits) {
    SetMaskedText(edit, QString::fromStdString(*text));
    FitToTwoDigits(edit);
    SelectWholeTextOnClick(edit);
  }
  // The memo reads as part of the form, not as an input field.
  QPalette memoPalette = ui->memoRDPdes->palette();
  memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
  ui->memoRDPdes->setPalette(memoPalette);
  ui->memoRDPdes->setFixedHeight(ui->memoRDPdes->fontMetrics().lineSpacing() * 2 + 8);

  connect(ui->btnRDP2AA, &QPushButton::clicked, this, &TfmSTM8SOptionBytes::btnRDP2AAClick);
  connect(ui->btnRDP200, &QPushButton::clicked, this, &TfmSTM8SOptionBytes::btnRDP200Click);
  connect(ui->btnAllDefault, &QPushButton::clicked, this, &TfmSTM8SOptionBytes::btnAllDefaultClick);
  connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here, where the Ui class is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
TfmSTM8SOptionBytes::~TfmSTM8SOptionBytes() = default;

Stm8sOptionTexts TfmSTM8SOptionBytes::Settings() const {
  auto t = [](const QLineEdit* e) { return MaskedText(e).toStdString(); };
  return {t(ui->medSTMRDP), t(ui->medSTM8SUBC), t(ui->medOpt2), t(ui->medOpt3), t(ui->medOpt4),
          t(ui->medOpt5),   t(ui->medOpt6),     t(ui->medOpt7), t(ui->medOptBL)};
}

// The leading :: selects the free function; without it the name would find this member, which
// takes no arguments.
void TfmSTM8SOptionBytes::PackOptionBytes() { ::PackOptionBytes(Settings(), optionBytes); }

void TfmSTM8SOptionBytes::LanguageHook(int) {}

void TfmSTM8SOptionBytes::showEvent(QShowEvent* event) {
  // Texts are set before the base class handles the event, and centring comes last.
  FormShow();
  QDialog::showEvent(event);
  CentreOnDesktop(this);
}

void TfmSTM8SOptionBytes::FormShow() {
  if (language == 0 || language == 1) {
    ApplyControlTexts(this, kFormTexts, language);
    ui->memoRDPdes->clear();
    ui->memoRDPdes->setPlainText(Line(kMemoLines[0], language) + QLatin1Char('\n') + Line(kMemoLines[1], language));
  }
  LanguageHook(language);
}

// "Set to 0xAA" does what it says: RDP 0xAA forbids reading the flash out.
void TfmSTM8SOptionBytes::btnRDP2AAClick() { ui->medSTMRDP->setText(QStringLiteral("AA")); }
void TfmSTM8SOptionBytes::btnRDP200Click() { ui->medSTMRDP->setText(QStringLiteral("00")); }

// Restores the same values as the defaults of Stm8sOptionTexts. Only the edits change; optionBytes
// stays as it was until the next PackOptionBytes.
void TfmSTM8SOptionBytes::btnAllDefaultClick() {
  ui->medSTMRDP->setText(QStringLiteral("AA"));
  for (QLineEdit* e : {ui->medSTM8SUBC, ui->medOpt2, ui->medOpt3, ui->medOpt4, ui->medOpt5, ui->medOpt6, ui->medOpt7,
                       ui->medOptBL})
    e->setText(QStringLiteral("00"));
}
