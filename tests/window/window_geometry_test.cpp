// The stored size, position and state of the main window: brought back at activation, stored at
// close. Runs offscreen and, through run_under_window_manager, on an X server with a window manager,
// where the frame and the maximised state are the window manager's.

#include "window_harness.h"

#include "app/model/ini_file.h"
#include "options/serial_no_dialog.h"

#include <QMenuBar>
#include <QScreen>
#include <QTabWidget>

#include <cstdlib>

namespace {

int Dpi() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return int(s->logicalDotsPerInchX() * s->devicePixelRatio() + 0.5);
}

struct StoredGeometry {
  int state = 0, width = 0, height = 0, left = 0, top = 0;
  bool operator==(const StoredGeometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StoredGeometry& g) {
  return out << "state " << g.state << " " << g.width << "x" << g.height << " at " << g.left << "," << g.top;
}

std::string GeometrySection(const StoredGeometry& g) {
  const std::string d = std::to_string(Dpi());
  return "[FileSetting]\nlanguage=1\n[FormWindow]\nWindowState=" + std::to_string(g.state) + "\n" + d +
         "WindowClientHeight=" + std::to_string(g.height) + "\n" + d + "WindowClientWidth=" + std::to_string(g.width) +
         "\n" + d + "WindowLeft=" + std::to_string(g.left) + "\n" + d + "WindowTop=" + std::to_string(g.top) + "\n";
}

StoredGeometry ReadStored(const WindowHarness& h) {
  IniFile ini;
  ini.LoadText(h.ReadSettingsFile());
  const std::string d = std::to_string(Dpi());
  return {ini.ReadInteger("FormWindow", "WindowState", -1), ini.ReadInteger("FormWindow", d + "WindowClientWidth", -1),
          ini.ReadInteger("FormWindow", d + "WindowClientHeight", -1), ini.ReadInteger("FormWindow", d + "WindowLeft", -1),
          ini.ReadInteger("FormWindow", d + "WindowTop", -1)};
}

// Pumps events until pred holds (a window manager answers asynchronously), at most timeoutMs.
template <class P> bool Settle(P pred, int timeoutMs = 2000) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
  QApplication::processEvents();
  return pred();
}

QSize ClientSize(const TveskoispForm& form) { return form.size() - QSize(0, form.menuBar()->height()); }

// A dialog of the program opened, made active and closed: the main window is activated again
// (without a window manager nobody gives it the focus back, so it asks for it as a window manager
// would give it).
void OpenAndCloseADialog(TveskoispForm& form) {
  OnNextShown<TfmSerialNo>([](TfmSerialNo& dialog) {
    Settle([&] { return dialog.isActiveWindow(); }, 500);
    dialog.reject();
  });
  form.menuSerialNoClick();
  if (!Settle([&] { return form.isActiveWindow(); }, 500)) form.activateWindow();
  Settle([&] { return form.isActiveWindow(); });
}

// Normal or maximised, the window comes back as it was closed, keeps its bounds when a dialog closes,
// and stores the same values again: nothing creeps from one start to the next.
TEST(WindowGeometry, TheStoredWindowComesBackAsItWasAndStaysSoOverRestarts) {
  for (const StoredGeometry stored : {StoredGeometry{0, 560, 420, 120, 90}, StoredGeometry{2, 560, 420, 120, 90}}) {
    SCOPED_TRACE(stored.state);
    WindowHarness h;
    h.WriteSettings(GeometrySection(stored));
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      TveskoispForm& form = h.Start();
      if (stored.state == 2) {
        ASSERT_TRUE(Settle([&] { return form.isMaximized(); }));
        Settle([&] { return form.width() > stored.width; });
      } else {
        ASSERT_TRUE(Settle([&] {
          return ClientSize(form) == QSize(stored.width, stored.height) &&
                 form.frameGeometry().topLeft() == QPoint(stored.left, stored.top);
        })) << "client " << ClientSize(form).width() << "x" << ClientSize(form).height() << " frame at "
            << form.frameGeometry().x() << "," << form.frameGeometry().y();
      }
      const QRect shown = form.geometry();
      OpenAndCloseADialog(form);
      Settle([&] { return form.geometry() != shown; }, 300); // gives a wrong resize the time to show
      EXPECT_EQ(form.isMaximized(), stored.state == 2);
      EXPECT_EQ(form.geometry(), shown);
      h.Close();
      EXPECT_EQ(ReadStored(h), stored);
      h.form.reset();
    }
  }
}

// The Chinese captions are drawn in a taller font; switching the language keeps the window at the
// stored size through the next activations, in either direction.
TEST(WindowGeometry, ALanguageSwitchKeepsTheStoredSize) {
  const StoredGeometry stored{0, 560, 420, 120, 90};
  WindowHarness h;
  h.WriteSettings(GeometrySection(stored));
  TveskoispForm& form = h.Start();
  ASSERT_TRUE(Settle([&] { return ClientSize(form) == QSize(stored.width, stored.height); }));
  const QSize shown = form.size();
  for (int language : {0, 1, 0}) {
    SCOPED_TRACE(language);
    if (language == 0) form.N5Click();
    else form.N4Click();
    OpenAndCloseADialog(form);
    Settle([&] { return form.size() != shown; }, 300); // gives a wrong resize the time to show
    EXPECT_EQ(form.size(), shown);
    EXPECT_EQ(ClientSize(form), QSize(stored.width, stored.height));
  }
}

TEST(WindowGeometry, AResizeIsUndoneWhenADialogClosesAndTheFirstRunGetsTheDefaultClientSize) {
  for (const char* locale : {"en_US", "zh_CN"}) {
    SCOPED_TRACE(locale);
    WindowHarness h;
    TveskoispForm& form = h.Start(locale);
    ASSERT_TRUE(Settle([&] { return ClientSize(form) == QSize(646, 416); }))
        << ClientSize(form).width() << "x" << ClientSize(form).height();
    // Every page, the LPC page in Chinese too, fits the default size: the window does not grow.
    auto* pages = h.Find<QTabWidget>("PageControl1");
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      Settle([&] { return ClientSize(form) != QSize(646, 416); }, 100);
      EXPECT_EQ(ClientSize(form), QSize(646, 416)) << "page " << page;
    }
    form.resize(700, 500);
    Settle([&] { return form.size() == QSize(700, 500); });
    OpenAndCloseADialog(form);
    EXPECT_TRUE(Settle([&] { return ClientSize(form) == QSize(646, 416); })) << ClientSize(form).width() << "x" << ClientSize(form).height();
  }
}

// Without a stored position the window opens centred on the desktop, at the first run's default size
// as with a stored size; a later activation keeps the place the user gave it.
TEST(WindowGeometry, WithoutAStoredPositionTheWindowOpensCentredOnTheDesktop) {
  const std::string storedSizeOnly =
      "[FileSetting]\nlanguage=1\n[FormWindow]\n" + std::to_string(Dpi()) + "WindowClientWidth=560\n";
  for (const std::string& settings : {std::string(), storedSizeOnly}) {
    SCOPED_TRACE(settings);
    WindowHarness h;
    h.WriteSettings(settings);
    TveskoispForm& form = h.Start();
    ASSERT_TRUE(Settle([&] { return form.isActiveWindow(); }));
    const QPoint desktopCentre = form.screen()->availableGeometry().center();
    auto offCentre = [&] { return form.frameGeometry().center() - desktopCentre; };
    // A window manager may add its frame after the window was placed: half a frame off is centred.
    EXPECT_TRUE(Settle([&] { return std::abs(offCentre().x()) <= 8 && std::abs(offCentre().y()) <= 16; }))
        << "frame centre off the desktop's by " << offCentre().x() << "," << offCentre().y();
    const QPoint moved = form.pos() + QPoint(40, 30);
    form.move(moved);
    ASSERT_TRUE(Settle([&] { return form.pos() == moved; }));
    OpenAndCloseADialog(form);
    Settle([&] { return form.pos() != moved; }, 300);
    EXPECT_EQ(form.pos(), moved) << "a later activation moved the window back to the centre";
    h.Close();
  }
}

} // namespace
