#pragma once
// Whether a font draws every character with one advance. QFontInfo::fixedPitch() reads a flag of the
// font file, which some monospaced families (Noto Sans Mono) do not set, so the widths are measured.

#include <QFont>
#include <QFontMetrics>
#include <QString>

inline bool IsMonospaced(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QChar('0'));
  for (QChar c : QString("iWl.m_AF")) {
    if (metrics.horizontalAdvance(c) != width) {
      return false;
    }
  }
  return width > 0;
}
