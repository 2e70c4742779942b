// The main dialog's start-up and shutdown on the headless window system, against a temporary hive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/main_dialog.h"
#include "platform/registry/registry.h"
#include "platform/win/driver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_hive.h"

namespace {

using skyvane::test::TempDir;
using skyvane::test::TempHive;

constexpr char kProductKey[] = "SOFTWARE\\Korvell\\{E89D0BE4-B36E-425d-9BC5-A2C49A670B71}";

HKEY OpenProductKey() {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

void StoreDword(const char* name, DWORD value) {
  HKEY key = OpenProductKey();
  RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

std::optional<DWORD> StoredDword(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

// A main dialog whose capture entry points record that they were reached.
class ProbedDialog : public MainDialog {
 public:
  void StopDetection() override {
    calls.push_back("StopDetection");
    MainDialog::StopDetection();
  }
  void TeardownGraph() override { calls.push_back("TeardownGraph"); }
  void OnMotionEnd(WPARAM wParam, LPARAM lParam) override { motionEnds.emplace_back(wParam, lParam); }
  std::vector<std::string> calls;
  std::vector<std::pair<WPARAM, LPARAM>> motionEnds;
};

// Runs steps one after the other each time the dialog's modal loop becomes idle.
class Script {
 public:
  explicit Script(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {
    win::SetIdleHook([this] {
      if (next_ >= steps_.size()) return false;
      steps_[next_++]();
      return true;
    });
  }
  ~Script() { win::SetIdleHook(nullptr); }
  bool Finished() const { return next_ == steps_.size(); }

 private:
  std::vector<std::function<void()>> steps_;
  std::size_t next_ = 0;
};

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DOCUMENTS_DIR", docs_.path().c_str(), 1);
    win::TakeUiEvents();
  }
  void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

  // Starts the dialog, lets check look at it once it is up, and closes it with Escape.
  void RunAndInspect(const std::function<void(ProbedDialog&)>& check) {
    ProbedDialog dialog;
    Script script({[&] { check(dialog); }, [&] { win::PressKey(dialog.m_hWnd, VK_ESCAPE); }});
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Finished());
  }

  TempDir docs_{"skyvane-docs"};
  TempHive hive_;
};

TEST_F(MainDialogTest, FirstStartFixesTheStartValuesAndSetsUpTheControls) {
  RunAndInspect([&](ProbedDialog& d) {
    HWND h = d.m_hWnd;
    EXPECT_EQ(d.GetWindowTextString(), "SkyvaneFree");
    // Fixed start-up values.
    EXPECT_EQ(d.mdt_cx, 320);
    EXPECT_EQ(d.mdt_cy, 240);
    EXPECT_EQ(d.mdt_leap, 60);
    EXPECT_EQ(d.mdt_tail, 45);
    EXPECT_EQ(d.mdt_gap, 2);
    EXPECT_EQ(d.mdt_wait, 2);
    EXPECT_EQ(d.mdt_CH, 1);
    EXPECT_EQ(d.mdt_autorun, 0);
    EXPECT_EQ((std::vector<int>{d.mdt_R0, d.mdt_R1, d.mdt_R2, d.mdt_R3}), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(d.mdt_etc & 0x1F, 0x10) << "only the area outlines are overlaid";
    // The panel: its template left edge, 640 x 480 from y = 2.
    EXPECT_EQ(d.panelRect.left, 152);
    EXPECT_EQ(d.panelRect.top, 2);
    EXPECT_EQ(d.panelRect.right, 792);
    EXPECT_EQ(d.panelRect.bottom, 482);
    CRect panel;
    d.videoPanel.GetClientRect(&panel);
    EXPECT_EQ(panel.Width(), 640);
    EXPECT_EQ(panel.Height(), 480);
    // Ranges, and the default areas inside the panel.
    EXPECT_EQ(d.sizeSlider.GetRangeMin(), 1);
    EXPECT_EQ(d.sizeSlider.GetRangeMax(), 512);
    EXPECT_EQ(d.levelSlider.GetRangeMax(), 255);
    int lo = -1, hi = -1;
    d.sizeMeter.GetRange(lo, hi);
    EXPECT_EQ(hi, 511);
    EXPECT_EQ(d.sizeSlider.GetPos(), 10);
    EXPECT_EQ(d.levelSlider.GetPos(), 100);
    EXPECT_EQ(d.trackers[0].m_rect, CRect(202, 52, 252, 102));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(d.trackers[i].m_nStyle, static_cast<UINT>(CRectTracker::dottedLine | CRectTracker::resizeInside));
      EXPECT_EQ(d.trackers[i].m_nHandleSize, i == 0 ? 8 : 0);
    }
    // The defaults' flag word has NTSC and full rate set.
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_FULL_RATE), BST_CHECKED);
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_HALF_RATE), BST_UNCHECKED);
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_PAL), BST_UNCHECKED);
    EXPECT_EQ(d.IsDlgButtonChecked(IDC_PIN0), BST_CHECKED);
    EXPECT_EQ(d.dirBox.GetWindowTextString(), docs_.path());
    // System menu and icon.
    HMENU menu = GetSystemMenu(h, FALSE);
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(GetMenuItemID(menu, 1), IDM_ABOUTBOX);
    char text[64];
    GetMenuString(menu, 1, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "Version Info SkyvaneFree(&A)...");
    EXPECT_NE(d.GetIcon(TRUE), nullptr);
    EXPECT_EQ(d.GetIcon(TRUE), d.m_hIcon);
  });
  // Escape closed it through DestroyWindow, which saved the settings.
  EXPECT_EQ(StoredDword("mdt_version"), 1003u);
  EXPECT_EQ(StoredDword("mdt_leap"), 60u);
  EXPECT_EQ(StoredDword("mdt_etc"), 0xFFFFFFF0u);
}

TEST_F(MainDialogTest, StoredValuesPlaceTheSlidersButtonsAndLabels) {
  RunAndInspect([](ProbedDialog&) {});  // writes a complete hive
  struct Case {
    DWORD average, select, etc;
    int sizePos;
    std::vector<int> pins;  // Pin 0, Pin 1, Pin 2
    const char* half;
    const char* full;
    UINT pal;
  } cases[] = {
      {300, 1, 0x00000000, 300, {0, 1, 0}, "12.5fps", "25fps", BST_CHECKED},
      {400, 2, 0x10000000, 301, {0, 0, 1}, "12.5fps", "25fps", BST_CHECKED},
      {(512 - 297) * 100, 3, 0x00020000, 512, {0, 0, 0}, "15fps", "30fps", BST_UNCHECKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.average);
    StoreDword("mdt_average", c.average);
    StoreDword("mdt_select", c.select);
    StoreDword("mdt_etc", c.etc);
    StoreDword("mdt_peak", 77);
    RunAndInspect([&](ProbedDialog& d) {
      EXPECT_EQ(d.sizeSlider.GetPos(), c.sizePos);
      EXPECT_EQ(d.levelSlider.GetPos(), 77);
      EXPECT_EQ((std::vector<int>{static_cast<int>(d.IsDlgButtonChecked(IDC_PIN0)), static_cast<int>(d.IsDlgButtonChecked(IDC_PIN1)),
                                  static_cast<int>(d.IsDlgButtonChecked(IDC_PIN2))}),
                c.pins);
      CWnd* half = d.GetDlgItem(IDC_HALF_RATE);
      CWnd* full = d.GetDlgItem(IDC_FULL_RATE);
      EXPECT_EQ(half->GetWindowTextString(), c.half);
      EXPECT_EQ(full->GetWindowTextString(), c.full);
      EXPECT_EQ(d.IsDlgButtonChecked(IDC_PAL), c.pal);
      bool fullRate = (c.etc & 0x10000000) != 0;
      EXPECT_EQ(d.IsDlgButtonChecked(IDC_FULL_RATE), fullRate ? BST_CHECKED : BST_UNCHECKED);
      EXPECT_EQ(d.IsDlgButtonChecked(IDC_HALF_RATE), fullRate ? BST_UNCHECKED : BST_CHECKED);
    });
  }
}

TEST_F(MainDialogTest, ClosingWhileRunningStopsTearsDownDeletesTheCaptureFileAndSaves) {
  TempDir clips("skyvane-clips");
  struct Case {
    int keep;
    bool fileRemains;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    std::string capture = clips.File("M20240501_010203.avi");
    skyvane::test::WriteFile(capture, "RIFF");
    ProbedDialog dialog;
    Script script({[&] {
                     dialog.running = 1;
                     dialog.keepFlag = c.keep;
                     std::snprintf(dialog.captureFile, sizeof dialog.captureFile, "%s", capture.c_str());
                     dialog.mdt_peak = 123;  // a change the save must carry
                   },
                   [&] { win::CloseWindow(dialog.m_hWnd); }});
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.calls, (std::vector<std::string>{"StopDetection", "TeardownGraph"}));
    EXPECT_EQ(skyvane::test::FileExists(capture), c.fileRemains);
    EXPECT_EQ(StoredDword("mdt_peak"), 123u);
  }
}

TEST_F(MainDialogTest, EnterClosesThroughTheSamePath) {
  ProbedDialog dialog;
  Script script({[&] { win::PressKey(dialog.m_hWnd, VK_RETURN); }});
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"TeardownGraph"}));
  EXPECT_EQ(StoredDword("mdt_version"), 1003u);
}

TEST_F(MainDialogTest, MotionEndFromTheStreamingThreadReachesOnMotionEndInOrder) {
  ProbedDialog dialog;
  std::thread streaming;
  Script script({[&] {
                   HWND h = dialog.m_hWnd;
                   streaming = std::thread([h] {
                     for (LPARAM n = 1; n <= 50; ++n) PostMessage(h, WM_MOTION_END, 1200, (40 << 24) | n);
                   });
                   streaming.join();
                 },
                 [&] { win::PressKey(dialog.m_hWnd, VK_ESCAPE); }});
  dialog.DoModal();
  ASSERT_EQ(dialog.motionEnds.size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(dialog.motionEnds[i].first, 1200u);
    EXPECT_EQ(dialog.motionEnds[i].second & 0xFFFFFF, static_cast<LPARAM>(i + 1));
  }
}

TEST_F(MainDialogTest, SystemMenuOpensTheAboutBoxModally) {
  ProbedDialog dialog;
  CWinApp app("SkyvaneFree");  // the About box is owned by the application's main window
  app.m_pMainWnd = &dialog;
  HWND about = nullptr;
  std::string caption, version;
  bool mainDisabled = false;
  Script script({[&] { win::ChooseSystemMenuItem(dialog.m_hWnd, IDM_ABOUTBOX); },
                 [&] {
                   // The About box has the focus on its OK button.
                   about = GetParent(GetFocus());
                   CWnd* box = CWnd::FromHandle(about);
                   caption = box->GetWindowTextString();
                   mainDisabled = !dialog.IsWindowEnabled();
                   win::PressKey(dialog.m_hWnd, VK_ESCAPE);  // the disabled owner takes no keys
                   win::PressKey(about, VK_RETURN);
                 },
                 [&] { win::PressKey(dialog.m_hWnd, VK_ESCAPE); }});
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(caption, "SkyvaneFree  Version infomation");
  EXPECT_TRUE(mainDisabled);
  EXPECT_FALSE(IsWindow(about));
}

TEST_F(MainDialogTest, MinimisedWindowPaintsTheIconCentred) {
  RunAndInspect([](ProbedDialog& d) {
    ShowWindow(d.m_hWnd, SW_MINIMIZE);
    win::RunUntilIdle();
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(win::GetClientPicture(d.m_hWnd, &pixels, &w, &h));
    const IconImage* icon = GetIconImage(d.m_hIcon);
    ASSERT_NE(icon, nullptr);
    int x0 = (w - 32 + 1) / 2, y0 = (h - 32 + 1) / 2;
    // An opaque pixel in the middle of the icon shows exactly.
    std::uint32_t expected = icon->pixels[16 * icon->width + 16] & 0xFFFFFF;
    EXPECT_EQ(pixels[static_cast<std::size_t>(y0 + 16) * w + x0 + 16], expected);
    ShowWindow(d.m_hWnd, SW_RESTORE);
  });
}

TEST_F(MainDialogTest, DetectSizeSliderStoresItsCompressedScale) {
  RunAndInspect([](ProbedDialog& d) {
    struct Case {
      int pos, average;
    } cases[] = {{1, 1}, {299, 299}, {300, 300}, {301, 400}, {512, (512 - 297) * 100}};
    for (const Case& c : cases) {
      win::MoveSlider(d.sizeSlider.m_hWnd, c.pos);
      win::RunUntilIdle();
      EXPECT_EQ(d.mdt_average, c.average) << c.pos;
    }
    win::MoveSlider(d.levelSlider.m_hWnd, 0);
    win::RunUntilIdle();
    EXPECT_EQ(d.mdt_peak, 0);
  });
}

TEST_F(MainDialogTest, DraggingInThePanelRedrawsTheSelectedArea) {
  RunAndInspect([](ProbedDialog& d) {
    const RECT p = d.panelRect;
    auto at = [&](int dx, int dy) { return POINT{p.left + dx, p.top + dy}; };
    struct Case {
      const char* name;
      POINT from, to;
      CRect expected;
      bool beeps;
    } cases[] = {
        {"inside", at(100, 50), at(300, 250), CRect(p.left + 100, p.top + 50, p.left + 300, p.top + 250), true},
        {"up and left stays inverted", at(300, 250), at(100, 50), CRect(p.left + 300, p.top + 250, p.left + 100, p.top + 50), true},
        {"beyond the panel ends at its edge", at(600, 400), at(900, 700), CRect(p.left + 600, p.top + 400, p.right, p.bottom), true},
        {"release in place changes nothing", at(10, 10), at(10, 10), CRect(p.left + 600, p.top + 400, p.right, p.bottom), false},
        {"on the panel's edge does nothing", POINT{p.left, p.top + 100}, at(200, 200), CRect(p.left + 600, p.top + 400, p.right, p.bottom), false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      win::TakeUiEvents();
      win::Drag(d.m_hWnd, c.from, c.to);
      win::RunUntilIdle();
      EXPECT_EQ(d.AreaRect(0), c.expected);
      EXPECT_EQ(d.trackers[0].m_rect, c.expected);
      auto events = win::TakeUiEvents();
      bool beeped = std::any_of(events.begin(), events.end(), [](const win::UiEvent& e) { return e.kind == win::UiEvent::Kind::Beep; });
      EXPECT_EQ(beeped, c.beeps);
    }
    // With every area disabled the panel ignores the mouse.
    d.mdt_R0 = 0;
    win::Drag(d.m_hWnd, at(20, 20), at(200, 200));
    win::RunUntilIdle();
    EXPECT_EQ(d.AreaRect(0), CRect(p.left + 600, p.top + 400, p.right, p.bottom));
  });
}

}  // namespace
