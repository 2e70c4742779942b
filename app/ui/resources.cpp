// The program's resources: the main window and About box templates, the About menu string and
// the icon, kept as data.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/ui/resource.h"
#include "platform/win/commctrl.h"
#include "platform/win/resources.h"

namespace {

constexpr DWORD kTab = WS_TABSTOP;

DialogTemplate MainDialogTemplate() {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;
  t.exStyle = WS_EX_APPWINDOW;
  t.x = 0;
  t.y = 0;
  t.cx = 535;
  t.cy = 387;
  t.caption = "SkyvaneFree";
  t.fontName = "MS Shell Dlg";
  t.fontPoints = 8;
  // Template order is creation and tab order.
  t.controls = {
      {IDC_DIR, "Edit", "", ES_AUTOHSCROLL | WS_BORDER | kTab, 0, 3, 99, 90, 12},
      {IDC_STATIC, "Static", "Dir:", SS_LEFT, 0, 3, 87, 11, 8},
      {IDC_CLIP_LIST, WC_LISTVIEW, "", LVS_LIST | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | kTab, 0, 3, 114, 92, 264},
      {IDC_PANEL, "Static", "", SS_BLACKFRAME, 0, 101, 4, 428, 293},
      {IDC_BROWSE, "Button", "...", BS_PUSHBUTTON | kTab, 0, 78, 84, 17, 14},
      {IDC_SIZE_METER, PROGRESS_CLASS, "", WS_BORDER, 0, 101, 309, 427, 9},
      {IDC_SIZE_SLIDER, TRACKBAR_CLASS, "", TBS_BOTH | TBS_NOTICKS | kTab, 0, 96, 319, 436, 17},
      {IDC_LEVEL_METER, PROGRESS_CLASS, "", WS_BORDER, 0, 101, 350, 428, 9},
      {IDC_LEVEL_SLIDER, TRACKBAR_CLASS, "", TBS_BOTH | TBS_NOTICKS | kTab, 0, 96, 361, 435, 20},
      {IDC_STATIC, "Button", "Input", BS_GROUPBOX, 0, 3, 27, 39, 54},
      {IDC_PIN2, "Button", "Pin 2", BS_RADIOBUTTON | kTab, 0, 9, 66, 32, 10},
      {IDC_PIN1, "Button", "Pin 1", BS_RADIOBUTTON | kTab, 0, 9, 51, 32, 10},
      {IDC_PIN0, "Button", "Pin 0", BS_RADIOBUTTON | kTab, 0, 9, 37, 32, 10},
      {IDC_STATIC, "Static", "Detect Level", SS_LEFT, 0, 101, 338, 42, 8},
      {IDC_STATIC, "Static", "Detect Size", SS_LEFT, 0, 101, 297, 38, 8},
      {IDC_RUN, "Button", "RUN", BS_PUSHBUTTON | kTab, 0, 9, 6, 84, 18},
      {IDC_HALF_RATE, "Button", "15fps", BS_RADIOBUTTON | kTab, 0, 49, 37, 41, 10},
      {IDC_FULL_RATE, "Button", "30fps", BS_RADIOBUTTON | kTab, 0, 49, 51, 33, 10},
      {IDC_STATIC, "Button", "Frame Rate", BS_GROUPBOX, 0, 46, 27, 47, 54},
      {IDC_PAL, "Button", "PAL", BS_AUTORADIOBUTTON | kTab, 0, 49, 66, 28, 10},
  };
  return t;
}

DialogTemplate AboutDialogTemplate() {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.exStyle = 0;
  t.x = 0;
  t.y = 0;
  t.cx = 235;
  t.cy = 56;
  t.caption = "SkyvaneFree  Version infomation";
  t.fontName = "MS UI Gothic";
  t.fontPoints = 9;
  t.controls = {
      {IDC_STATIC, "Static", "", SS_ICON, 0, 11, 17, 20, 20, IDR_MAINFRAME},
      {IDC_STATIC, "Static", "SkyvaneFree  Version 1.82", SS_LEFT, 0, 40, 10, 119, 8},
      {IDC_STATIC, "Static", "Copyright (C) Korvell", SS_LEFT, 0, 40, 25, 119, 8},
      {IDOK, "Button", "OK", BS_DEFPUSHBUTTON | kTab | WS_GROUP, 0, 178, 6, 50, 16},
  };
  return t;
}

std::uint32_t Argb(int a, int r, int g, int b) {
  auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// A 32 x 32 night sky: a deep blue gradient, a few stars, a meteor streak with a fading tail
// and a dark horizon, in a rounded square.
IconImage SkyIcon() {
  constexpr int kSize = 32;
  IconImage icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.pixels.assign(kSize * kSize, 0);
  auto at = [&](int x, int y) -> std::uint32_t& { return icon.pixels[static_cast<std::size_t>(y) * kSize + x]; };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Rounded corners of radius 4 stay transparent.
      int cx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      int cy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      if (cx * cx + cy * cy > 16) continue;
      at(x, y) = Argb(255, 8 + y, 14 + y * 2, 48 + y * 3);
    }
  }
  const int stars[][3] = {{5, 5, 220}, {12, 3, 180}, {24, 6, 255}, {27, 14, 170}, {8, 13, 200}, {18, 10, 150}, {4, 20, 160}};
  for (const auto& s : stars) at(s[0], s[1]) = Argb(255, s[2], s[2], std::min(255, s[2] + 20));
  // The meteor runs from the upper right down to the left, brightest at its head.
  for (int i = 0; i <= 14; ++i) {
    int x = 26 - i;
    int y = 3 + i * 9 / 14;
    int glow = 255 - (14 - i) * 14;
    if (x < 0 || y >= kSize) continue;
    at(x, y) = Argb(255, glow, glow, 255);
    if (y + 1 < kSize) at(x, y + 1) = Argb(255, glow / 2, glow / 2, 160);
  }
  at(11, 12) = Argb(255, 255, 255, 255);
  at(12, 12) = Argb(255, 255, 255, 230);
  // Hills along the bottom.
  for (int x = 0; x < kSize; ++x) {
    int top = 25 + static_cast<int>(std::lround(2.0 * std::sin(x / 5.0)));
    for (int y = top; y < kSize; ++y) {
      if (at(x, y)) at(x, y) = Argb(255, 10, 20, 16);
    }
  }
  return icon;
}

}  // namespace

void RegisterAppResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDialogResource(IDD_SKYVANEFREE_DIALOG, MainDialogTemplate());
    RegisterDialogResource(IDD_ABOUTBOX, AboutDialogTemplate());
    RegisterStringResource(IDS_ABOUTBOX, "Version Info SkyvaneFree(&A)...");
    RegisterIconResource(IDR_MAINFRAME, SkyIcon());
  });
}
