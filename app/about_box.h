#pragma once
// The About box: the program's icon, product title, version and maker's line, and the terms of use as
// a picture. Made at start-up, shown modally by the Help menu's "About..." item.

#include <QDialog>

#include <memory>

namespace Ui {
class TAboutBox;
}

class TAboutBox : public QDialog {
  Q_OBJECT

public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  std::unique_ptr<Ui::TAboutBox> ui;
};
