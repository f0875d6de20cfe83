#pragma once
// The DB9 window: the RS-232 pin-out of the DE-9 connector and the signal levels of one character.
// Made at start-up and kept; shown beside the main window without blocking it, hidden by its button.

#include <QDialog>

#include <memory>

namespace Ui {
class TDB9HelpBox;
}

class TDB9HelpBox : public QDialog {
  Q_OBJECT

public:
  explicit TDB9HelpBox(QWidget* parent = nullptr);
  ~TDB9HelpBox() override;

public slots:
  void OKButtonClick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  std::unique_ptr<Ui::TDB9HelpBox> ui;
  bool placed_ = false; // centred when first shown; afterwards it stays where the user put it
};
