/*
 * Shows the twenty configuration texts in edits and reads them back unparsed. The constructor
 * finds each edit by its name in kP89ConfigNames and keeps it at the same index, so Settings needs
 * no names.
 */
#include "options/p89lpc9xx_fuse_dialog.h"

#include "options/dialog_support.h"
#include "ui_TfmP89LPC9xxFuse.h"

TfmP89LPC9xxFuse::TfmP89LPC9xxFuse(const P89ConfigTexts& stored, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfmP89LPC9xxFuse>()) {
  ui->setupUi(this);
  for (size_t i = 0; i < kP89ConfigCount; ++i) {
    // The form must contain a QLineEdit under each of these names, because the pointer is used on
    // the next line.
    edits[i] = findChild<QLineEdit*>(QLatin1String(kP89ConfigNames[i].data(), kP89ConfigNames[i].size()));
    edits[i]->setText(QString::fromStdString(stored.texts[i]));
    FitToTwoDigits(edits[i]);
  }
  connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

TfmP89LPC9xxFuse::~TfmP89LPC9xxFuse() = default;

P89ConfigTexts TfmP89LPC9xxFuse::Settings() const {
  P89ConfigTexts config;
  for (size_t i = 0; i < kP89ConfigCount; ++i) config.texts[i] = edits[i]->text().toStdString();
  return config;
}

void TfmP89LPC9xxFuse::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centring comes after the base class call and settles the layouts first, since it needs the
  // final size.
  CentreOnDesktop(this);
}
