// The main dialog and the About box on the Qt backend (offscreen): widgets where the templates
// put them, the panel at 640 x 480, the picture painted into it, and screenshots kept as test
// artifacts in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QTest>

#include <cstdlib>

#include "app/ui/main_dialog.h"
#include "platform/win/driver.h"
#include "platform/win/qt/qt_backend.h"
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

}  // namespace
