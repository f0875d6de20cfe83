#pragma once
// The application object: an exception that escapes an event handler is shown in an error box and
// the event loop goes on, instead of ending the program.

#include <QApplication>

class QuimboApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};
