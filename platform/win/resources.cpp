// The resource table, dialog units and dialog creation from templates.
#include "platform/win/resources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

#include "platform/win/backend.h"

using namespace win;

namespace {

struct Resources {
  std::mutex lock;
  std::map<UINT, std::shared_ptr<const DialogTemplate>> dialogs;
  std::map<UINT, std::string> strings;
  // Icons live until the process ends, so that a handle given out stays valid.
  std::map<UINT, std::unique_ptr<IconImage>> icons;
  std::vector<std::unique_ptr<IconImage>> replaced;
};

Resources& R() {
  static Resources* resources = new Resources();
  return *resources;
}

// Windows' MulDiv: the product divided with rounding half away from zero.
int MulDiv(int number, int numerator, int denominator) {
  long long p = static_cast<long long>(number) * numerator;
  long long half = denominator / 2;
  return static_cast<int>(p >= 0 ? (p + half) / denominator : (p - half) / denominator);
}

}  // namespace

DialogBaseUnits DialogFontBaseUnits(const std::string& fontName, int points) {
  // Average character width and height of the system's dialog fonts at 96 pixels per inch.
  static const struct {
    const char* name;
    int points;
    DialogBaseUnits units;
  } kKnown[] = {
      {"MS Shell Dlg", 8, {6, 13}},
      {"MS Shell Dlg 2", 8, {6, 13}},
      {"MS Sans Serif", 8, {6, 13}},
      {"MS UI Gothic", 9, {6, 12}},
      {"Segoe UI", 9, {7, 15}},
  };
  for (const auto& k : kKnown) {
    if (k.points == points && strcasecmp(k.name, fontName.c_str()) == 0) return k.units;
  }
  // Any other font: the em height at 96 pixels per inch plus leading, and half of that wide.
  int height = (std::max(points, 1) * 4 + 1) / 3 + 2;
  return DialogBaseUnits{height / 2, height};
}

RECT DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int cx, int cy) {
  int left = MulDiv(x, units.cx, 4);
  int top = MulDiv(y, units.cy, 8);
  return RECT{left, top, left + MulDiv(cx, units.cx, 4), top + MulDiv(cy, units.cy, 8)};
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  Window* w = FindWindowState(dialog);
  if (!w || !rect || w->kind != WindowKind::Dialog) return FALSE;
  rect->left = MulDiv(rect->left, w->baseUnitX, 4);
  rect->right = MulDiv(rect->right, w->baseUnitX, 4);
  rect->top = MulDiv(rect->top, w->baseUnitY, 8);
  rect->bottom = MulDiv(rect->bottom, w->baseUnitY, 8);
  return TRUE;
}

void RegisterDialogResource(UINT id, DialogTemplate dialog) {
  std::lock_guard<std::mutex> guard(R().lock);
  R().dialogs[id] = std::make_shared<const DialogTemplate>(std::move(dialog));
}

void RegisterStringResource(UINT id, std::string text) {
  std::lock_guard<std::mutex> guard(R().lock);
  R().strings[id] = std::move(text);
}

void RegisterIconResource(UINT id, IconImage icon) {
  std::lock_guard<std::mutex> guard(R().lock);
  auto& slot = R().icons[id];
  if (slot) R().replaced.push_back(std::move(slot));
  slot = std::make_unique<IconImage>(std::move(icon));
}

const DialogTemplate* FindDialogResource(UINT id) {
  std::lock_guard<std::mutex> guard(R().lock);
  auto it = R().dialogs.find(id);
  return it == R().dialogs.end() ? nullptr : it->second.get();
}

const IconImage* GetIconImage(HICON icon) {
  if (!icon) return nullptr;
  std::lock_guard<std::mutex> guard(R().lock);
  for (const auto& [id, image] : R().icons) {
    if (reinterpret_cast<HICON>(image.get()) == icon) return image.get();
  }
  for (const auto& image : R().replaced) {
    if (reinterpret_cast<HICON>(image.get()) == icon) return image.get();
  }
  return nullptr;
}

HICON LoadIcon(HINSTANCE, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  std::lock_guard<std::mutex> guard(R().lock);
  auto it = R().icons.find(id);
  return it == R().icons.end() ? nullptr : reinterpret_cast<HICON>(it->second.get());
}

int LoadString(HINSTANCE, UINT id, LPSTR buffer, int size) {
  std::lock_guard<std::mutex> guard(R().lock);
  auto it = R().strings.find(id);
  if (!buffer || size <= 0) return 0;
  if (it == R().strings.end()) {
    buffer[0] = '\0';
    return 0;
  }
  int n = std::min<int>(static_cast<int>(it->second.size()), size - 1);
  std::memcpy(buffer, it->second.data(), n);
  buffer[n] = '\0';
  return n;
}

HWND CreateDialogWindow(const DialogTemplate& dialog, HWND parent) {
  DialogBaseUnits units = DialogFontBaseUnits(dialog.fontName, dialog.fontPoints);
  RECT r = DialogUnitsToPixels(units, dialog.x, dialog.y, dialog.cx, dialog.cy);
  HWND hwnd = CreateWindowEx(dialog.exStyle, "#32770", dialog.caption.c_str(), dialog.style & ~WS_VISIBLE, r.left,
                             r.top, r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
  if (Window* w = FindWindowState(hwnd)) {
    w->fontName = dialog.fontName;
    w->fontPoints = dialog.fontPoints;
    w->baseUnitX = units.cx;
    w->baseUnitY = units.cy;
    CurrentBackend().WindowChanged(*w, Change::Style);
  }
  return hwnd;
}

BOOL CreateDialogControls(HWND dialogWindow, const DialogTemplate& dialog) {
  Window* d = FindWindowState(dialogWindow);
  if (!d) return FALSE;
  DialogBaseUnits units{d->baseUnitX, d->baseUnitY};
  for (const auto& c : dialog.controls) {
    RECT r = DialogUnitsToPixels(units, c.x, c.y, c.cx, c.cy);
    HMENU id = reinterpret_cast<HMENU>(static_cast<std::intptr_t>(c.id));
    HWND control = CreateWindowEx(c.exStyle, c.className.c_str(), c.text.c_str(), WS_CHILD | WS_VISIBLE | c.style,
                                  r.left, r.top, r.right - r.left, r.bottom - r.top, dialogWindow, id, nullptr, nullptr);
    if (!control) return FALSE;
    if (c.iconId) SendMessage(control, STM_SETICON, reinterpret_cast<WPARAM>(LoadIcon(nullptr, MAKEINTRESOURCE(c.iconId))), 0);
    if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && strcasecmp(c.className.c_str(), "Button") == 0) {
      SendMessage(dialogWindow, DM_SETDEFID, static_cast<WPARAM>(c.id), 0);
    }
  }
  return TRUE;
}

HWND CreateDialogIndirectParam(HINSTANCE, const DialogTemplate* dialog, HWND parent, WNDPROC proc, LPARAM init) {
  if (!dialog || !proc) return nullptr;
  HWND hwnd = CreateDialogWindow(*dialog, parent);
  if (!hwnd) return nullptr;
  SetWindowProc(hwnd, proc);
  if (!CreateDialogControls(hwnd, *dialog)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  HWND first = nullptr;
  if (Window* d = FindWindowState(hwnd)) {
    for (HWND child : d->children) {
      if (GetWindowStyle(child) & WS_TABSTOP) {
        first = child;
        break;
      }
    }
  }
  if (SendMessage(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init) && first) SetFocus(first);
  if (dialog->style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}
