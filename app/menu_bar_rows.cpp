#include "app/menu_bar_rows.h"

#include <QAction>
#include <QEvent>
#include <QMenuBar>

MenuBarRows::MenuBarRows(QMenuBar* bar, QAction* lastItem)
    : QObject(bar), bar_(bar), lastItem_(lastItem), secondRow_(new QMenuBar(bar)) {
  secondRow_->setObjectName(bar->objectName() + "SecondRow");
  secondRow_->setNativeMenuBar(false);
  secondRow_->hide();
  // A caption that changes (the language, the chosen port and rate) changes what fits.
  bar_->installEventFilter(this);
  secondRow_->installEventFilter(this);
}

bool MenuBarRows::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::Resize:
  case QEvent::ActionChanged:
  case QEvent::FontChange:
  case QEvent::StyleChange:
    if (!rearranging_) Rearrange();
    break;
  default:
    break;
  }
  return QObject::eventFilter(watched, event);
}

bool MenuBarRows::OneRowFits(int width) const {
  // A row's size hint spans its items whatever the row's width; the item keeps its width in either row
  // (counted with the second row's margins, so the bar rather wraps a few pixels early than late).
  const bool wrapped = secondRow_->actions().contains(lastItem_);
  return bar_->sizeHint().width() + (wrapped ? secondRow_->sizeHint().width() : 0) <= width;
}

// Both rows are as high as one row of the bar.
int MenuBarRows::HeightAt(int width) const { return bar_->sizeHint().height() * (OneRowFits(width) ? 1 : 2); }

void MenuBarRows::Rearrange() {
  rearranging_ = true;
  const bool wrapped = secondRow_->actions().contains(lastItem_);
  const bool fitsInOneRow = OneRowFits(bar_->width());
  if (wrapped && fitsInOneRow) {
    secondRow_->removeAction(lastItem_);
    bar_->addAction(lastItem_);
    secondRow_->hide();
    bar_->setMinimumHeight(0);
  } else if (!wrapped && !fitsInOneRow && bar_->actions().contains(lastItem_)) {
    bar_->removeAction(lastItem_);
    secondRow_->addAction(lastItem_);
    secondRow_->show();
  }
  if (!secondRow_->isHidden()) { // shown with the bar, which may itself not be shown yet
    const int rowHeight = bar_->sizeHint().height();
    secondRow_->setGeometry(0, rowHeight, bar_->width(), rowHeight);
    bar_->setMinimumHeight(2 * rowHeight);
  }
  rearranging_ = false;
}
