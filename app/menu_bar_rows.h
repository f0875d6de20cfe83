#pragma once
// The main menu bar in one row or two: when the window is too narrow for every top-level item, the last
// one moves to a second row under the first, as desktop menu bars wrap, instead of hiding behind the
// bar's extension button. The bar grows to cover both rows, so the window's client area stays below it.

#include <QObject>

class QAction;
class QMenuBar;

class MenuBarRows : public QObject {
public:
  // lastItem is the bar's last top-level item; the second row is a child bar of bar.
  MenuBarRows(QMenuBar* bar, QAction* lastItem);

  QMenuBar* SecondRow() const { return secondRow_; }
  // The bar's height once the window is this wide: one row or two.
  int HeightAt(int width) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool OneRowFits(int width) const;
  int RowHeight() const;
  void Rearrange();

  QMenuBar* bar_;
  QAction* lastItem_;
  QMenuBar* secondRow_;
  bool rearranging_ = false;
  bool rearrangePending_ = false; // a caption changed: Rearrange runs from the event loop
  mutable int rowHeight_ = 0; // the probe's row height for the bar's font and style; 0: not measured
};
