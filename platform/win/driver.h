// Driving the window system as a user would, from a test or from a program without a display:
// clicking controls, moving sliders, pressing keys, dragging the mouse, running the message loop
// until it is idle, advancing timers with a clock of one's own, and reading back what the user
// would have seen (message boxes, beeps, window titles).
//
// The input functions post the messages that the user's action produces, so they may be called
// from any thread, and work with every backend; they take effect when the window's thread runs
// its message loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/user.h"

namespace win {

// ---- Input ------------------------------------------------------------------------------------

// A click on a button: push buttons notify BN_CLICKED, automatic radio buttons check themselves
// (and uncheck the others of their group) first.
void ClickControl(HWND control);
// The user moves a trackbar to pos (clamped to its range): WM_HSCROLL with TB_THUMBPOSITION and
// then TB_ENDTRACK to the parent.
void MoveSlider(HWND trackbar, int pos);
// Selects a list item (-1: none), or double-clicks it (NM_DBLCLK to the parent).
void SelectListItem(HWND list, int index);
void DoubleClickListItem(HWND list, int index);
// A key pressed in the window (WM_KEYDOWN); dialogs turn Escape and Enter into commands.
void PressKey(HWND hwnd, UINT virtualKey);
// Mouse buttons at a point in the window's client pixels.
void MouseDown(HWND hwnd, POINT at);
void MouseMove(HWND hwnd, POINT at, bool leftDown);
void MouseUp(HWND hwnd, POINT at);
void RightMouseDown(HWND hwnd, POINT at);
// Left button down at from, moves in steps to to, up at to.
void Drag(HWND hwnd, POINT from, POINT to, int steps = 4);
// The close box of a top-level window.
void CloseWindow(HWND topLevel);
// Chooses an item of the window's system menu.
void ChooseSystemMenuItem(HWND topLevel, UINT_PTR id);

// ---- The loop ---------------------------------------------------------------------------------

// Handles every message the calling thread has (posted, paint, due timers), with the dialog
// keyboard, until none is left. Returns the number of messages handled. maxMessages bounds a
// loop that would never become idle.
int RunUntilIdle(int maxMessages = 100000);

// A test clock for timers and message times: from now on the clock only moves by AdvanceClock.
void UseManualClock(ULONGLONG startMs = 1000);
void AdvanceClock(ULONGLONG ms);
// Back to the system clock.
void UseSystemClock();

// Called by a modal loop of this process whenever its thread has nothing to do; the hook may
// act (click, post, advance the clock) and returns true when it did something. Null removes it.
void SetIdleHook(std::function<bool()> hook);

// The headless folder browser's answer: given the title and the preselected folder, the chosen
// folder or nullopt to cancel. Without a hook the browser cancels.
void SetFolderBrowserAnswer(
    std::function<std::optional<std::string>(const std::string& title, const std::string& initial)> answer);

// ---- What the user saw ------------------------------------------------------------------------

struct UiEvent {
  enum class Kind { MessageBox, Beep, Title };
  Kind kind;
  std::string text;     // message box text, or the new title
  std::string caption;  // message box caption
  UINT type;            // message box type, or beep type
  HWND hwnd;            // owner of the box, or the window whose title changed
};
// The events since the last call, in order.
std::vector<UiEvent> TakeUiEvents();

// The client picture of a top-level window, rows top to bottom as 0x00RRGGBB.
bool GetClientPicture(HWND topLevel, std::vector<std::uint32_t>* pixels, int* width, int* height);

}  // namespace win
