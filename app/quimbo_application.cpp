/*
 * Wraps Qt's event delivery, so that an exception stops here and never unwinds into the event
 * loop.
 */
#include "app/quimbo_application.h"

#include <QMessageBox>

#include <exception>

bool QuimboApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    QMessageBox::critical(activeWindow(), "quimbo", QString::fromStdString(e.what()));
  } catch (...) {
    QMessageBox::critical(activeWindow(), "quimbo", "Unknown error");
  }
  // Reached only after a throw: the event is reported as not handled.
  return false;
}
