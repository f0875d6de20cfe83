/*
 * Fills the form once in the constructor; each time the dialog is shown it is centred on its
 * screen again.
 */
#include "app/about_box.h"

#include "app/jpeg_picture.h"
#include "app/model/texts_table.h"
#include "ui_TAboutBox.h"

#include <QScreen>

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutBox>()) {
  ui->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(317, 333);
  // Needed before the icon path is looked up: a static library's resources are not found until
  // registered.
  InitProgramResources();
  ui->ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/quimbo_icon.png")));
  QFont title = ui->ProductName->font();
  title.setBold(true);
  ui->ProductName->setFont(title);
  ui->ProductName->setText(QStringLiteral("quimbo ISP Programmer"));
  ui->Version->setText(QStringLiteral("Version ") + QString::fromUtf8(kProductVersion.data(), qsizetype(kProductVersion.size())));
  ui->Copyright->setText(QStringLiteral("Free software by the quimbo developers"));
  ui->Image1->setPixmap(JpegPicture(QStringLiteral(":/terms_of_use.jpg")));
  connect(ui->OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Half the size is taken off the centre to get the top-left corner: 317 x 333 gives an offset of
  // 158, 166.
  if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}
