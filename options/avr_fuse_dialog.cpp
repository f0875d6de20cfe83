/*
 * Moves fuse settings between an AvrFuseSettings value and the dialog's controls, then packs them
 * into words on request. The constructor fills the controls once and Settings reads them back, so
 * no second copy of the values exists. The words hold a snapshot: a later edit does not reach them
 * until PackFuseBits runs again.
 */
#include "options/avr_fuse_dialog.h"

#include "options/dialog_support.h"
#include "ui_TfmAvrFuse.h"

namespace {

// An index outside the list, -1 included, leaves the list without a selection.
void Select(QComboBox* list, int index) { list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1); }

} // namespace

TfmAvrFuse::TfmAvrFuse(const AvrFuseSettings& stored, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmAvrFuse>()) {
  ui->setupUi(this);
  for (QComboBox* list : {ui->cbLBMode, ui->cbBLB0, ui->cbBLB1}) list->setCurrentIndex(0);
  Select(ui->cbLBMode, stored.cbLBMode);
  Select(ui->cbBLB0, stored.cbBLB0);
  Select(ui->cbBLB1, stored.cbBLB1);
  SetMaskedText(ui->medFuseL, QString::fromStdString(stored.medFuseL));
  SetMaskedText(ui->medFuseH, QString::fromStdString(stored.medFuseH));
  SetMaskedText(ui->medFuseE, QString::fromStdString(stored.medFuseE));
  for (QLineEdit* edit : {ui->medFuseL, ui->medFuseH, ui->medFuseE}) {
    FitToTwoDigits(edit);
    SelectWholeTextOnClick(edit);
  }
  connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
TfmAvrFuse::~TfmAvrFuse() = default;

AvrFuseSettings TfmAvrFuse::Settings() const {
  // The order must follow the members of AvrFuseSettings, as the values are assigned by position.
  return {ui->cbLBMode->currentIndex(),        ui->cbBLB0->currentIndex(),
          ui->cbBLB1->currentIndex(),          MaskedText(ui->medFuseL).toStdString(),
          MaskedText(ui->medFuseH).toStdString(), MaskedText(ui->medFuseE).toStdString()};
}

void TfmAvrFuse::PackFuseBits() {
  // The leading :: selects the free function; the plain name would find this member, which takes
  // no argument.
  const AvrFuseWords words = ::PackFuseBits(Settings());
  fuses = words.fuses;
  lockBits = words.lockBits;
}

void TfmAvrFuse::showEvent(QShowEvent* event) {
  // The caption is set on each showing, so language has to be assigned before the dialog is shown.
  FormShow();
  QDialog::showEvent(event);
  CentreOnDesktop(this);
}

void TfmAvrFuse::FormShow() {
  setWindowTitle(language == 0 ? QString::fromUtf8("AVR 8位机熔丝设置：") : QStringLiteral("AVR 8bit MCU  Fuse Setting:"));
}
