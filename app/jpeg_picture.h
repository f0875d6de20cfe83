#pragma once
// The pictures the program carries in its resources, decoded by the JPEG decoder.

#include <QPixmap>
#include <QString>

// The JPEG picture at a resource path such as ":/db9_pinout.jpg"; an empty pixmap when the resource is
// missing or does not decode cleanly (the window then shows nothing in its place).
QPixmap JpegPicture(const QString& resourcePath);

// Registers the program's resources (pictures, icon, loader manual); safe to call more than once.
void InitProgramResources();
