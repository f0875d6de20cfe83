#pragma once
// Small conversions between the window's Qt texts and the model's std::string, shared by the main
// window's source files.

#include <QLineEdit>
#include <QString>

#include <string>

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// The text of a masked edit with its blanks, as the user sees it: "5_" for a byte edit holding one
// digit (text() would give "5" and shift the stored option bytes), " 8000" for the crystal edit.
inline QString MaskedText(const QLineEdit* edit) {
  return edit->inputMask().isEmpty() ? edit->text() : edit->displayText();
}
