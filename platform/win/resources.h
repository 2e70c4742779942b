// The program's resources kept as data: dialog templates, icons and strings, registered by id
// once at start-up and looked up by the window system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/user.h"

// One control of a dialog template. The rectangle is in dialog units.
struct DialogControlTemplate {
  int id;  // -1 for controls that nobody addresses (labels, group boxes)
  std::string className;  // "Static", "Edit", "Button", "SysListView32", ...
  std::string text;
  DWORD style;  // WS_CHILD | WS_VISIBLE are implied
  DWORD exStyle;
  short x, y, cx, cy;
  // For an icon static (SS_ICON): the icon resource shown.
  UINT iconId = 0;
};

struct DialogTemplate {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;  // dialog units
  std::string caption;
  std::string fontName;
  int fontPoints;
  std::vector<DialogControlTemplate> controls;  // in creation and tab order
};

// The dialog font's base units: the average character width and the character height in pixels.
// A dialog unit is a quarter of the width horizontally and an eighth of the height vertically.
struct DialogBaseUnits {
  int cx;
  int cy;
};
DialogBaseUnits DialogFontBaseUnits(const std::string& fontName, int points);
// Converts a rectangle given as x, y, width, height in dialog units into pixels, as left, top,
// right, bottom.
RECT DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int cx, int cy);
// The same conversion for a rectangle that is already left, top, right, bottom in dialog units.
BOOL MapDialogRect(HWND dialog, RECT* rect);

// A 32-bit icon image: rows top to bottom, one word per pixel as 0xAARRGGBB (alpha 0 is
// transparent).
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Registration replaces an earlier resource of the same id. Call on the user-interface thread
// before the resources are used.
void RegisterDialogResource(UINT id, DialogTemplate dialog);
void RegisterStringResource(UINT id, std::string text);
void RegisterIconResource(UINT id, IconImage icon);

// Creates a dialog from its template, hidden, in three steps that a dialog class can hook
// into: the dialog window itself (sized from the template, positioned at the template's place on
// the screen), then its controls; CreateDialogIndirectParam does both, installs proc as the
// window procedure and sends WM_INITDIALOG with lParam = init. Null when parent is not a window.
HWND CreateDialogWindow(const DialogTemplate& dialog, HWND parent);
BOOL CreateDialogControls(HWND dialogWindow, const DialogTemplate& dialog);
HWND CreateDialogIndirectParam(HINSTANCE instance, const DialogTemplate* dialog, HWND parent, WNDPROC proc, LPARAM init);

// Null when no such resource was registered.
const DialogTemplate* FindDialogResource(UINT id);
// The image behind an icon handle (from LoadIcon), or null.
const IconImage* GetIconImage(HICON icon);
