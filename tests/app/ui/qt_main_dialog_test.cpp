// The main dialog and the About box on the Qt backend (offscreen): widgets where the templates
// put them, the panel at 640 x 480, the picture painted into it, an area drawn with the mouse, and
// a run on the synthetic sky with the live preview, a clip and the last frame after STOP.
// Screenshots are kept as test artifacts in the build folder's artifacts/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "app/ui/main_dialog.h"
#include "platform/win/backend.h"
#include "platform/win/driver.h"
#include "platform/win/qt/qt_backend.h"
#include "platform/win/video_surface.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_hive.h"

namespace {

QString ArtifactPath(const char* name) {
  QDir().mkpath(SKYVANE_BUILD_DIR "/artifacts");
  return QString(SKYVANE_BUILD_DIR "/artifacts/") + name;
}

void Pump() {
  for (int i = 0; i < 5; ++i) {
    win::RunUntilIdle();
    QCoreApplication::processEvents();
  }
}

QRect Expected(const DialogControlTemplate& c) {
  RECT r = DialogUnitsToPixels(DialogFontBaseUnits("MS Shell Dlg", 8), c.x, c.y, c.cx, c.cy);
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

class QtDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui_qt_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(win::InstallQtBackend(argc, argv));
  }
  void SetUp() override { setenv("XDG_DOCUMENTS_DIR", docs_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

  skyvane::test::TempDir docs_{"skyvane-docs"};
  skyvane::test::TempHive hive_;
};

TEST_F(QtDialogTest, MainDialogWidgetsSitWhereTheTemplatePutsThem) {
  MainDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_SKYVANEFREE_DIALOG));
  // A sky gradient in the panel picture, as the panel shows the last frame after a stop.
  BITMAPINFOHEADER& h = dialog.viewBitmap.Header();
  h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 320, 240, 1, 32, BI_RGB, 320 * 240 * 4, 0, 0, 0, 0};
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      int row = 239 - y;  // bottom-up
      dialog.viewBitmap.Pixels()[row * 320 + x] = static_cast<DWORD>((10 + y / 8) << 16 | (20 + y / 4) << 8 | (60 + y / 2));
    }
  }
  dialog.Invalidate();
  Pump();

  QWidget* top = win::QtWidgetOf(dialog.m_hWnd);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->size(), QSize(803, 629));
  EXPECT_EQ(top->windowTitle(), "SkyvaneFree");

  const DialogTemplate* t = FindDialogResource(IDD_SKYVANEFREE_DIALOG);
  ASSERT_NE(t, nullptr);
  int checked = 0;
  for (const DialogControlTemplate& c : t->controls) {
    if (c.id == IDC_STATIC || c.id == IDC_PANEL) continue;
    SCOPED_TRACE(c.id);
    QWidget* w = win::QtWidgetOf(GetDlgItem(dialog.m_hWnd, c.id));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), Expected(c));
    EXPECT_TRUE(w->isVisible());
    ++checked;
  }
  EXPECT_EQ(checked, 14);
  QWidget* panel = win::QtWidgetOf(dialog.videoPanel.m_hWnd);
  EXPECT_EQ(panel->geometry(), QRect(152, 2, 640, 480));

  QPixmap shot = top->grab();
  ASSERT_TRUE(shot.save(ArtifactPath("main_dialog.png")));
  QImage image = shot.toImage();
  // The picture fills the panel: row 0 of the frame at the panel's top, the last row at its bottom.
  EXPECT_EQ(image.pixel(152 + 320, 2 + 1) & 0xFFFFFF, 0x0A143Cu);
  EXPECT_EQ(image.pixel(152 + 320, 2 + 478) & 0xFFFFFF, static_cast<QRgb>((10 + 29) << 16 | (20 + 59) << 8 | (60 + 119)));

  // A real click on the PAL button reaches the handler, which relabels the rate buttons.
  auto* pal = qobject_cast<QRadioButton*>(win::QtWidgetOf(GetDlgItem(dialog.m_hWnd, IDC_PAL)));
  ASSERT_NE(pal, nullptr);
  bool wasChecked = pal->isChecked();
  QTest::mouseClick(pal, Qt::LeftButton);
  Pump();
  EXPECT_NE(pal->isChecked(), wasChecked);
  auto* half = qobject_cast<QRadioButton*>(win::QtWidgetOf(GetDlgItem(dialog.m_hWnd, IDC_HALF_RATE)));
  EXPECT_EQ(half->text(), wasChecked ? "15fps" : "12.5fps");
  dialog.DestroyWindow();
}

TEST_F(QtDialogTest, AboutBoxScreenshot) {
  AboutDialog about;
  ASSERT_TRUE(about.Create(IDD_ABOUTBOX));
  Pump();
  QWidget* top = win::QtWidgetOf(about.m_hWnd);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->windowTitle(), "SkyvaneFree  Version infomation");
  RECT r = DialogUnitsToPixels(DialogFontBaseUnits("MS UI Gothic", 9), 0, 0, 235, 56);
  EXPECT_EQ(top->size(), QSize(r.right, r.bottom));
  int labelsWithText = 0;
  bool iconShown = false;
  for (QLabel* label : top->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) ++labelsWithText;
    if (!label->pixmap().isNull()) iconShown = true;
  }
  EXPECT_EQ(labelsWithText, 2);
  EXPECT_TRUE(iconShown);
  ASSERT_TRUE(top->grab().save(ArtifactPath("about_box.png")));
  about.DestroyWindow();
}

TEST_F(QtDialogTest, TheCloseBoxEndsTheModalRunAndSavesTheSettings) {
  MainDialog dialog;
  int idle = 0;
  win::SetIdleHook([&] {
    if (idle++ != 0) return false;
    QWidget* top = win::QtWidgetOf(dialog.m_hWnd);
    EXPECT_NE(top, nullptr);
    if (top) top->close();  // what the window manager's close box does
    return true;
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  win::SetIdleHook(nullptr);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  EXPECT_NE(skyvane::test::ReadFile(hive_.path()).find("\"mdt_version\"=dword:000003eb"), std::string::npos)
      << skyvane::test::ReadFile(hive_.path());
}

// ---- The user's work in the window ----------------------------------------------------------

// Pumps both loops until done() holds or the deadline passes; false on the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    win::RunUntilIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

QRgb At(const QImage& image, const RECT& panel, int dx, int dy) { return image.pixel(panel.left + dx, panel.top + dy) & 0xFFFFFF; }

// A drag with the mouse over the dialog's window. The rubber band runs its own loop inside the
// press, so the rest of the drag is fed from that loop whenever it waits.
void DragWithMouse(QWidget* top, QPoint from, QPoint to) {
  std::vector<std::function<void()>> rest = {
      [&] { QTest::mouseMove(top, (from + to) / 2); },
      [&] { QTest::mouseMove(top, to); },
      [&] { QTest::mouseRelease(top, Qt::LeftButton, Qt::NoModifier, to); },
  };
  std::size_t next = 0;
  win::SetIdleHook([&] {
    if (next >= rest.size()) return false;
    rest[next++]();
    QCoreApplication::processEvents();
    return true;
  });
  QTest::mousePress(top, Qt::LeftButton, Qt::NoModifier, from);
  Pump();
  win::SetIdleHook(nullptr);
  EXPECT_EQ(next, rest.size()) << "the drag did not run";
}

TEST_F(QtDialogTest, DraggingWithTheMouseDrawsAreaZero) {
  MainDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_SKYVANEFREE_DIALOG));
  Pump();
  QWidget* top = win::QtWidgetOf(dialog.m_hWnd);
  ASSERT_NE(top, nullptr);
  const RECT p = dialog.panelRect;
  const QRgb background = At(top->grab().toImage(), p, 200, 150);
  const QPoint from(p.left + 100, p.top + 50), to(p.left + 300, p.top + 250);

  win::TakeUiEvents();
  DragWithMouse(top, from, to);
  EXPECT_EQ(dialog.AreaRect(0), CRect(from.x(), from.y(), to.x(), to.y()));
  auto events = win::TakeUiEvents();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const win::UiEvent& e) { return e.kind == win::UiEvent::Kind::Beep; }));

  // The new outline with the selected area's handles, on the panel of a program that has shown no
  // frame yet; the old outline is gone.
  Pump();
  QImage shot = top->grab().toImage();
  ASSERT_TRUE(shot.save(ArtifactPath("area_drawn.png")));
  EXPECT_EQ(At(shot, p, 101, 51), 0u) << "top-left handle";
  EXPECT_EQ(At(shot, p, 298, 248), 0u) << "bottom-right handle";
  EXPECT_EQ(At(shot, p, 101, 150), 0u) << "left edge's middle handle";
  EXPECT_EQ(At(shot, p, 150, 50), 0u) << "a black dot of the top edge";
  EXPECT_EQ(At(shot, p, 151, 50), 0xFFFFFFu) << "a white dot of the top edge";
  EXPECT_EQ(At(shot, p, 200, 150), background) << "inside the area";
  EXPECT_EQ(At(shot, p, 52, 52), background) << "the old area's corner";
  dialog.DestroyWindow();
}

// The desktop program on the synthetic sky: RUN plays the live preview in the panel, an event
// becomes a clip in the list, STOP leaves the last frame in the panel.
class QtRunTest : public QtDialogTest {
 protected:
  void SetUp() override {
    QtDialogTest::SetUp();
    skyvane::test::ChildProcess reg({SKYVANE_REGISTER_TOOL, "-s", SKYVANE_FILTER_MODULE});
    ASSERT_EQ(reg.Wait(), 0) << reg.output();
    setenv("SKYVANE_VIDEO_SOURCES", "synthetic:sky?meteor-every=4s", 1);
    // The desktop's opener, standing in for a player: it writes down what it was asked to open.
    const std::string opener = tools_.File("opener");
    skyvane::test::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedLog_ + "'\n");
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    setenv("SKYVANE_OPEN_COMMAND", opener.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SKYVANE_OPEN_COMMAND");
    unsetenv("SKYVANE_VIDEO_SOURCES");
    QtDialogTest::TearDown();
  }

  skyvane::test::TempDir tools_{"skyvane-opener"};
  std::string openedLog_ = tools_.File("opened.txt");
};

HWND VideoSurfaceOf(HWND panel) {
  win::Window* w = win::FindWindowState(panel);
  if (!w) return nullptr;
  for (HWND child : w->children) {
    win::Window* c = win::FindWindowState(child);
    if (c && c->kind == win::WindowKind::VideoSurface) return child;
  }
  return nullptr;
}

// Counts the frames a widget put on the screen: paints that showed a frame it had not shown.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(HWND surface) : surface_(surface) {}
  std::size_t framesShown() const { return shown_.size(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      std::uint64_t sequence = 0;
      if (GetVideoFrame(surface_, nullptr, nullptr, nullptr, &sequence)) shown_.insert(sequence);
    }
    return false;
  }

 private:
  HWND surface_;
  std::set<std::uint64_t> shown_;
};

TEST_F(QtRunTest, RunPlaysTheSkyInThePanelAndStopLeavesTheLastFrame) {
  MainDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_SKYVANEFREE_DIALOG));
  Pump();
  QWidget* top = win::QtWidgetOf(dialog.m_hWnd);
  auto* run = qobject_cast<QPushButton*>(win::QtWidgetOf(GetDlgItem(dialog.m_hWnd, IDC_RUN)));
  ASSERT_NE(run, nullptr);
  const RECT p = dialog.panelRect;
  // The whole panel is watched, so that the meteor crosses the area wherever it flies.
  DragWithMouse(top, QPoint(p.left + 1, p.top + 1), QPoint(p.right - 1, p.bottom - 1));

  QTest::mouseClick(run, Qt::LeftButton);
  HWND surface = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (surface = VideoSurfaceOf(dialog.videoPanel.m_hWnd)) != nullptr; },
                        std::chrono::seconds(10)))
      << "no preview window in the panel";
  EXPECT_EQ(run->text(), "STOP");
  QWidget* preview = win::QtWidgetOf(surface);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->geometry(), QRect(0, 0, 640, 480)) << "the preview fills the panel";
  PaintCounter counter(surface);
  preview->installEventFilter(&counter);

  // The preview plays: frame after frame reaches the screen while the renderer goes on delivering
  // (it never waits for the window).
  std::uint64_t before = 0, delivered = 0;
  GetVideoFrame(surface, nullptr, nullptr, nullptr, &before);
  ASSERT_TRUE(PumpUntil([&] { return GetVideoFrame(surface, nullptr, nullptr, nullptr, &delivered) && delivered >= before + 60; },
                        std::chrono::seconds(30)));
  // The frames reach the screen one by one (59 of 60 on an idle machine); a preview that repainted
  // only now and then would show a handful.
  EXPECT_GE(counter.framesShown() * 4, delivered - before) << "the panel showed fewer than a quarter of the frames";

  QImage running = top->grab().toImage();
  ASSERT_TRUE(running.save(ArtifactPath("running.png")));
  // The sky is dark but not black, and its stars are brighter than it.
  int lit = 0;
  for (int y = 0; y < 480; y += 2)
    for (int x = 0; x < 640; x += 2) lit += qGray(running.pixel(p.left + x, p.top + y)) > 80;
  EXPECT_GT(lit, 5) << "no stars in the preview";
  EXPECT_GT(qGray(running.pixel(p.left + 320, p.top + 20)), 0);

  // The meteor at 4 s ends as an event: its clip appears in the list.
  ASSERT_TRUE(PumpUntil([&] { return dialog.clipList.GetItemCount() > 0; }, std::chrono::seconds(40)))
      << "no clip after a meteor";
  const std::string clip = dialog.clipList.GetItemText(0, 0);
  EXPECT_EQ(clip.rfind("M2", 0), 0u) << clip;
  EXPECT_TRUE(skyvane::test::FileExists(docs_.File(clip)));
  ASSERT_TRUE(PumpUntil(
      [&] {
        HWND again = VideoSurfaceOf(dialog.videoPanel.m_hWnd);
        std::uint64_t frames = 0;
        return again && GetVideoFrame(again, nullptr, nullptr, nullptr, &frames) && frames >= 10;
      },
      std::chrono::seconds(20)))
      << "detection did not start again after the clip";

  QTest::mouseClick(run, Qt::LeftButton);
  Pump();
  EXPECT_EQ(run->text(), "RUN");
  EXPECT_EQ(VideoSurfaceOf(dialog.videoPanel.m_hWnd), nullptr) << "the preview went with the graph";
  EXPECT_EQ(dialog.frameValid, 1);
  Pump();
  QImage stopped = top->grab().toImage();
  ASSERT_TRUE(stopped.save(ArtifactPath("stopped.png")));
  // The panel shows the converted last frame, stretched twice: frame row y is bitmap row 239 - y.
  const DWORD* bits = dialog.viewBitmap.Pixels();
  int mismatched = 0, bright = 0;
  for (int y = 10; y < 230; ++y) {  // clear of the area's outline and handles at the edges
    for (int x = 10; x < 310; ++x) {
      const QRgb expected = bits[(239 - y) * 320 + x] & 0xFFFFFF;
      mismatched += At(stopped, p, 2 * x, 2 * y) != expected || At(stopped, p, 2 * x + 1, 2 * y + 1) != expected;
      bright += qGray(expected) > 80;
    }
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(bright, 5) << "the last frame shows no stars";

  // A double-click on the clip opens it.
  auto* list = qobject_cast<QListWidget*>(win::QtWidgetOf(dialog.clipList.m_hWnd));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->isEnabled());
  ASSERT_GT(list->count(), 0);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
  Pump();
  ASSERT_TRUE(PumpUntil([&] { return !skyvane::test::ReadFile(openedLog_).empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(skyvane::test::ReadFile(openedLog_), docs_.File(clip) + "\n");
  dialog.DestroyWindow();
}

}  // namespace
