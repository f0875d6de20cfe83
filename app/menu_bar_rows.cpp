#include "app/menu_bar_rows.h"

#include <QAction>
#include <QEvent>
#include <QMenuBar>

#include <algorithm>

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
  case QEvent::FontChange:
  case QEvent::StyleChange:
    rowHeight_ = 0;
    [[fallthrough]];
  case QEvent::Resize:
    if (!rearranging_) Rearrange();
    break;
  case QEvent::ActionChanged:
    // The action sends this while it walks the list of its widgets: moving the item between the rows
    // now would change that list under the walk. The rows are rearranged when the event loop is back.
    if (!rearrangePending_) {
      rearrangePending_ = true;
      QMetaObject::invokeMethod(this, [this] {
        rearrangePending_ = false;
        if (!rearranging_) Rearrange();
      }, Qt::QueuedConnection);
    }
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

// A row is as high in English as in Chinese: the font that draws the Chinese captions is taller than
// the Latin one, and a bar whose height followed the language would change the window's size at the
// next activation, which puts the stored client size below the bar. Both rows are that high.
int MenuBarRows::RowHeight() const {
  if (rowHeight_ == 0) {
    QMenuBar probe;
    probe.setNativeMenuBar(false);
    probe.setStyle(bar_->style());
    probe.setFont(bar_->font());
    probe.addAction(QStringLiteral("&Language"));
    probe.addAction(QString::fromUtf8("语言(&L)"));
    rowHeight_ = probe.sizeHint().height();
  }
  return std::max(rowHeight_, bar_->sizeHint().height());
}

int MenuBarRows::HeightAt(int width) const { return RowHeight() * (OneRowFits(width) ? 1 : 2); }

void MenuBarRows::Rearrange() {
  rearranging_ = true;
  const bool wrapped = secondRow_->actions().contains(lastItem_);
  const bool fitsInOneRow = OneRowFits(bar_->width());
  if (wrapped && fitsInOneRow) {
    secondRow_->removeAction(lastItem_);
    bar_->addAction(lastItem_);
    secondRow_->hide();
  } else if (!wrapped && !fitsInOneRow && bar_->actions().contains(lastItem_)) {
    bar_->removeAction(lastItem_);
    secondRow_->addAction(lastItem_);
    secondRow_->show();
  }
  const int rowHeight = RowHeight();
  if (!secondRow_->isHidden()) // shown with the bar, which may itself not be shown yet
    secondRow_->setGeometry(0, rowHeight, bar_->width(), rowHeight);
  bar_->setMinimumHeight(secondRow_->isHidden() ? rowHeight : 2 * rowHeight);
  rearranging_ = false;
}
