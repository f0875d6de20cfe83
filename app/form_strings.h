#pragma once
// Small conversions between the window's Qt texts and the model's std::string, shared by the main
// window's source files.

#include "options/dialog_support.h" // MaskedText

#include <QString>

#include <string>

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }
