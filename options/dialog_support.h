#pragma once
// What the option dialogs and the main window share: texts by control name in two languages, the
// text of a masked edit, select-all on click for the value edits, and the placement in the middle of
// the desktop.

#include <QString>

#include <span>

class QLineEdit;
class QWidget;

struct ControlText {
  const char* control; // objectName
  const char* chinese;
  const char* english;
};

// The caption of a label or button, the title of a group box.
void SetControlText(QWidget* control, const QString& text);
// Puts the texts of language 0 (Chinese) or 1 (English) into the named controls of form; any other
// language changes nothing.
void ApplyControlTexts(QWidget* form, std::span<const ControlText> texts, int language);

// The text of a masked edit with its blanks, as the user sees it: "5_" for a byte edit holding one
// digit (text() would give "5" and shift the value into the high digit), " 8000" for the crystal edit.
QString MaskedText(const QLineEdit* edit);
// Puts such a text back as it was shown: setText would drop the blank of "_5" and show "5_".
void SetMaskedText(QLineEdit* edit, const QString& text);

// Gives a byte edit the width of two hex digits and its frame.
void FitToTwoDigits(QLineEdit* edit);

// A click into the edit (or the focus coming to it) selects its whole text, so that typing replaces
// the value.
void SelectWholeTextOnClick(QLineEdit* edit);

// Lays the form out at its final size (inner layouts first), then centres it on its screen.
void CentreOnDesktop(QWidget* form);
