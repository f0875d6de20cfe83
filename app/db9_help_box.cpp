/*
 * Sets up a non-modal dialog with two decoded pictures; its button only hides it, so the same
 * object can be shown again.
 */
#include "app/db9_help_box.h"

#include "app/jpeg_picture.h"
#include "ui_TDB9HelpBox.h"

#include <QScreen>

TDB9HelpBox::TDB9HelpBox(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TDB9HelpBox>()) {
  ui->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(false);
  setFixedSize(612, 472);
  ui->Image1->setPixmap(JpegPicture(QStringLiteral(":/db9_pinout.jpg")));
  ui->Image2->setPixmap(JpegPicture(QStringLiteral(":/rs232_levels.jpg")));
  connect(ui->OKButton, &QPushButton::clicked, this, &TDB9HelpBox::OKButtonClick);
}

TDB9HelpBox::~TDB9HelpBox() = default;

void TDB9HelpBox::OKButtonClick() { hide(); }

void TDB9HelpBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (placed_) return;
  // Set before the screen is looked up, so a first show without a screen also counts as placed.
  placed_ = true;
  if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}
