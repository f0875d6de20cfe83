#pragma once
// What the option dialogs share: texts by control name in two languages, select-all on click for the
// value edits, and the placement in the middle of the desktop.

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

// Gives a byte edit the width of two hex digits and its frame.
void FitToTwoDigits(QLineEdit* edit);

// A click into the edit (or the focus coming to it) selects its whole text, so that typing replaces
// the value.
void SelectWholeTextOnClick(QLineEdit* edit);

// Lays the form out at its final size (inner layouts first), then centres it on its screen.
void CentreOnDesktop(QWidget* form);
