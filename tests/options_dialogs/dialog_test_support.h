#pragma once
// What the dialog tests share: one application for the whole binary and finding a control by name.

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Starts the offscreen application unless another test file of the binary already has.
inline void EnsureApplication() {
  static std::unique_ptr<QApplication> app;
  static int argc = 1;
  static char name[] = "options_dialogs";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app = std::make_unique<QApplication>(argc, argv);
}

template <class T> T* Control(QWidget& dialog, const char* name) {
  T* control = dialog.findChild<T*>(QLatin1String(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}
