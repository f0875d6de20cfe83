/*
 * Gives dialogs their texts, edit behaviour and position. Texts are matched to controls by object
 * name. The mask helpers work as a pair, so that a value with blanks keeps its digits in place
 * when it is read and put back.
 */
#include "options/dialog_support.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

void SetControlText(QWidget* control, const QString& text) {
  // A null control or one of another type matches no branch and is left alone, so a name that
  // findChild does not find does no harm.
  if (auto* group = qobject_cast<QGroupBox*>(control)) group->setTitle(text);
  else if (auto* label = qobject_cast<QLabel*>(control)) label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setText(text);
}

void ApplyControlTexts(QWidget* form, std::span<const ControlText> texts, int language) {
  if (language != 0 && language != 1) return;
  for (const ControlText& t : texts)
    SetControlText(form->findChild<QWidget*>(QLatin1String(t.control)),
                   QString::fromUtf8(language == 0 ? t.chinese : t.english));
}

void FitToTwoDigits(QLineEdit* edit) {
  QStyleOptionFrame frame;
  frame.initFrom(edit);
  const QFontMetrics metrics = edit->fontMetrics();
  // Two wide letters leave room for any hex pair; the style then adds the frame.
  const QSize digits(metrics.horizontalAdvance(QStringLiteral("WW")) + 8, metrics.height());
  edit->setFixedWidth(edit->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, digits, edit).width());
}

namespace {

class SelectAllFilter : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::FocusIn)
      if (auto* edit = qobject_cast<QLineEdit*>(watched)) edit->selectAll();
    // Returning false lets the edit handle the event itself as well.
    return false;
  }
};

} // namespace

QString MaskedText(const QLineEdit* edit) { return edit->inputMask().isEmpty() ? edit->text() : edit->displayText(); }

void SetMaskedText(QLineEdit* edit, const QString& text) {
  const QString mask = edit->inputMask();
  if (mask.isEmpty()) {
    edit->setText(text);
    return;
  }
  // In a Qt input mask the character after the last ';' is the one shown for blanks; without it a
  // space is used.
  const qsizetype separator = mask.lastIndexOf(QLatin1Char(';'));
  const QChar blank = separator >= 0 && separator + 1 < mask.size() ? mask.at(separator + 1) : QLatin1Char(' ');
  edit->clear();
  // Each character goes into its own place; a place left blank stays blank.
  for (qsizetype i = 0; i < text.size(); ++i) {
    // With blank '_', the text "_5" skips place 0 and inserts the 5 at place 1.
    if (text.at(i) == blank) continue;
    edit->setCursorPosition(int(i));
    edit->insert(text.mid(i, 1));
  }
  edit->setCursorPosition(0);
}

// The edit is the filter's parent and deletes it.
void SelectWholeTextOnClick(QLineEdit* edit) { edit->installEventFilter(new SelectAllFilter(edit)); }

void CentreOnDesktop(QWidget* form) {
  const QList<QWidget*> children = form->findChildren<QWidget*>(); // every widget before its descendants
  // Walking the list backwards settles nested layouts before the ones that contain them, so the
  // outer sizes are computed from final inner ones.
  for (auto child = children.crbegin(); child != children.crend(); ++child)
    if (QLayout* inner = (*child)->layout()) inner->activate();
  if (form->layout()) form->layout()->activate();
  if (QScreen* desktop = form->screen()) {
    // The available area leaves out space taken by task bars and docks.
    const QRect area = desktop->availableGeometry();
    form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
  }
}
