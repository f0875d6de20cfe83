/*
 * Walks the text table once and hands each row, by its target, to a setter that looks the control
 * up by name and reports whether it found one it can set. Rows whose setter reports false are
 * collected by address, so the result points at the table's own rows. Nothing is remembered
 * between calls, so each call looks the controls up afresh.
 */
#include "app/apply_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <class T> T* Find(QWidget* window, std::string_view name) {
  return window->findChild<T*>(ToQString(name));
}

// The lookup filters by type as well as name, so an object of another kind under the same name is
// passed over and the next kind is tried.
bool SetCaption(QWidget* window, std::string_view name, const QString& text) {
  if (auto* button = Find<QAbstractButton>(window, name)) {
    button->setText(text);
  } else if (auto* group = Find<QGroupBox>(window, name)) {
    group->setTitle(text);
  } else if (auto* label = Find<QLabel>(window, name)) {
    label->setText(text);
  } else if (auto* action = Find<QAction>(window, name)) {
    action->setText(text);
  } else {
    return false;
  }
  return true;
}

bool SetMenuTitle(QWidget* window, std::string_view name, const QString& text) {
  auto* menu = Find<QMenu>(window, name);
  if (menu) menu->setTitle(text);
  return menu != nullptr;
}

// A page's parent is the tab widget's internal stack, so look further up for the tab widget.
bool SetPageTitle(QWidget* window, std::string_view name, const QString& text) {
  auto* page = Find<QWidget>(window, name);
  if (!page) return false;
  for (QObject* up = page->parent(); up; up = up->parent()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
      // The index is -1 when the named widget lies somewhere inside a page without being the page
      // itself; the row then counts as missed.
      int index = tabs->indexOf(page);
      if (index < 0) return false;
      tabs->setTabText(index, text);
      return true;
    }
  }
  return false;
}

bool SetHint(QWidget* window, std::string_view name, const QString& text) {
  // QMenu must come first: it is a QWidget too, so the next branch would match it and put the tip
  // on the pop-up instead of its entry.
  if (auto* menu = Find<QMenu>(window, name)) {
    menu->menuAction()->setToolTip(text);
  } else if (auto* widget = Find<QWidget>(window, name)) {
    widget->setToolTip(text);
  } else if (auto* action = Find<QAction>(window, name)) {
    action->setToolTip(text);
  } else {
    return false;
  }
  return true;
}

// Replacing the items clears the selection, so the chosen index is given back afterwards.
bool SetItems(QWidget* window, std::string_view name, int language) {
  auto* combo = Find<QComboBox>(window, name);
  if (!combo) return false;
  QStringList items;
  for (std::string_view item : WiringItems(language)) items << ToQString(item);
  const QSignalBlocker blocker(combo);
  // This is -1 when nothing is selected; setting -1 again afterwards undoes the selection of item
  // 0 that filling an emptied combo can make.
  int selected = combo->currentIndex();
  combo->clear();
  combo->addItems(items);
  combo->setCurrentIndex(selected);
  return true;
}

bool SetItem(QWidget* window, std::string_view name, int item, const QString& text) {
  auto* group = Find<QGroupBox>(window, name);
  if (!group) return false;
  auto* radio = group->findChild<QRadioButton*>(ToQString(name) + '_' + QString::number(item));
  if (radio) radio->setText(text);
  return radio != nullptr;
}

bool ApplyRow(QWidget* window, const TextRow& row, int language) {
  QString text = ToQString(row.Text(language));
  // Without a default label the compiler can warn about a target that has no case; a value outside
  // the cases ends as a missed row.
  switch (row.target) {
  case TextTarget::Caption: return SetCaption(window, row.control, text);
  case TextTarget::MenuTitle: return SetMenuTitle(window, row.control, text);
  case TextTarget::PageTitle: return SetPageTitle(window, row.control, text);
  case TextTarget::Hint: return SetHint(window, row.control, text);
  case TextTarget::Items: return SetItems(window, row.control, language);
  case TextTarget::Item: return SetItem(window, row.control, row.item, text);
  }
  return false;
}

} // namespace

std::vector<const TextRow*> ApplyTexts(QWidget* window, int language, std::string_view editionName) {
  std::vector<const TextRow*> missed;
  if (language != 0 && language != 1) return missed;
  window->setWindowTitle(QString::fromStdString(WindowCaption(language, editionName)));
  for (const TextRow& row : TextTable())
    if (!ApplyRow(window, row, language)) missed.push_back(&row);
  return missed;
}
