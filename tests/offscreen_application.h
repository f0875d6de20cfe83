#pragma once
// The QApplication of a dialog test binary, created once before its tests and on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise. Include it in one test file of the binary.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

class OffscreenApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }

 private:
  int argc = 1;
  char name[16] = "dialog_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
};

inline const auto* const kOffscreenApplication = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);
