// Driving the window system from tests and from programs without a display.
#include "platform/win/driver.h"

#include <atomic>

#include "platform/win/backend.h"
#include "platform/win/commctrl.h"

namespace win {
namespace {

std::atomic<ULONGLONG> g_manualNow{0};

ULONGLONG ManualClock() { return g_manualNow.load(); }

LPARAM PointParam(POINT p) { return MAKELPARAM(static_cast<WORD>(static_cast<short>(p.x)), static_cast<WORD>(static_cast<short>(p.y))); }

}  // namespace

void ClickControl(HWND control) { PostMessage(control, BM_CLICK, 0, 0); }

void MoveSlider(HWND trackbar, int pos) {
  PostMessage(trackbar, WMX_USER_SCROLL, static_cast<WPARAM>(pos), TB_THUMBPOSITION);
}

void SelectListItem(HWND list, int index) { PostMessage(list, WMX_USER_ITEM, static_cast<WPARAM>(index), 0); }

void DoubleClickListItem(HWND list, int index) { PostMessage(list, WMX_USER_ITEM, static_cast<WPARAM>(index), 1); }

void PressKey(HWND hwnd, UINT virtualKey) { PostMessage(hwnd, WM_KEYDOWN, virtualKey, 0); }

void MouseDown(HWND hwnd, POINT at) { PostMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(at)); }

void MouseMove(HWND hwnd, POINT at, bool leftDown) {
  PostMessage(hwnd, WM_MOUSEMOVE, leftDown ? MK_LBUTTON : 0, PointParam(at));
}

void MouseUp(HWND hwnd, POINT at) { PostMessage(hwnd, WM_LBUTTONUP, 0, PointParam(at)); }

void RightMouseDown(HWND hwnd, POINT at) { PostMessage(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, PointParam(at)); }

void Drag(HWND hwnd, POINT from, POINT to, int steps) {
  MouseDown(hwnd, from);
  steps = steps < 1 ? 1 : steps;
  for (int i = 1; i <= steps; ++i) {
    POINT p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    MouseMove(hwnd, p, true);
  }
  MouseUp(hwnd, to);
}

void CloseWindow(HWND topLevel) { PostMessage(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0); }

void ChooseSystemMenuItem(HWND topLevel, UINT_PTR id) { PostMessage(topLevel, WM_SYSCOMMAND, id, 0); }

int RunUntilIdle(int maxMessages) {
  int handled = 0;
  MSG msg;
  while (handled < maxMessages && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    ++handled;
    HWND top = TopLevelOf(msg.hwnd);
    if (top && IsDialogMessage(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return handled;
}

void UseManualClock(ULONGLONG startMs) {
  g_manualNow.store(startMs);
  SetMessageClock(&ManualClock);
}

void AdvanceClock(ULONGLONG ms) { g_manualNow.fetch_add(ms); }

void UseSystemClock() { SetMessageClock(nullptr); }

}  // namespace win
