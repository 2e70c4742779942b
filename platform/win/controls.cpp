// Default window processing, and the built-in controls: what each class does with the messages
// that programs send it and with the user's actions that the backends post to it.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/win/backend.h"
#include "platform/win/commctrl.h"
#include "platform/win/gdi_internal.h"
#include "platform/win/internal.h"
#include "platform/win/user.h"

using namespace win;

namespace {

void Notify(Window& w, Change change) { CurrentBackend().WindowChanged(w, change); }

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
  char* out = reinterpret_cast<char*>(buffer);
  if (!out || size == 0) return 0;
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<LRESULT>(n);
}

// ---- Buttons ----------------------------------------------------------------------------------

void UncheckGroupSiblings(Window& button) {
  Window* parent = FindWindowState(button.parent);
  if (!parent) return;
  auto& siblings = parent->children;
  auto self = std::find(siblings.begin(), siblings.end(), button.hwnd);
  if (self == siblings.end()) return;
  // A group runs from a control with WS_GROUP up to the next one.
  auto first = self;
  while (first != siblings.begin()) {
    Window* w = FindWindowState(*first);
    if (w && (w->style & WS_GROUP)) break;
    --first;
  }
  for (auto it = first; it != siblings.end(); ++it) {
    Window* w = FindWindowState(*it);
    if (!w) continue;
    if (it != first && (w->style & WS_GROUP)) break;
    if (w != &button && w->kind == WindowKind::Button && (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON && w->check) {
      w->check = 0;
      Notify(*w, Change::State);
    }
  }
}

std::optional<LRESULT> ButtonProc(Window& w, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case BM_GETCHECK: return w.check;
    case BM_SETCHECK:
      w.check = static_cast<int>(wParam);
      Notify(w, Change::State);
      return 0;
    case BM_CLICK: {
      if (!w.enabled) return 0;
      DWORD type = w.style & BS_TYPEMASK;
      if (type == BS_GROUPBOX) return 0;
      if (type == BS_AUTORADIOBUTTON) {
        UncheckGroupSiblings(w);
        if (!w.check) {
          w.check = 1;
          Notify(w, Change::State);
        }
      } else if (type == BS_AUTOCHECKBOX) {
        w.check = !w.check;
        Notify(w, Change::State);
      }
      HWND self = w.hwnd;
      SendMessage(w.parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w.id), BN_CLICKED), reinterpret_cast<LPARAM>(self));
      return 0;
    }
    default: return std::nullopt;
  }
}

// ---- Trackbar and progress bar -----------------------------------------------------------------

std::optional<LRESULT> TrackbarProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TBM_GETPOS: return w.pos;
    case TBM_GETRANGEMIN: return w.rangeMin;
    case TBM_GETRANGEMAX: return w.rangeMax;
    case TBM_SETPOS:
      w.pos = Clamp(static_cast<int>(lParam), w.rangeMin, w.rangeMax);
      Notify(w, Change::State);
      return 0;
    case TBM_SETRANGE:
      w.rangeMin = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)));
      w.rangeMax = static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)));
      w.pos = Clamp(w.pos, w.rangeMin, std::max(w.rangeMin, w.rangeMax));
      Notify(w, Change::State);
      return 0;
    case TBM_SETRANGEMIN:
      w.rangeMin = static_cast<int>(lParam);
      w.pos = Clamp(w.pos, w.rangeMin, std::max(w.rangeMin, w.rangeMax));
      Notify(w, Change::State);
      return 0;
    case TBM_SETRANGEMAX:
      w.rangeMax = static_cast<int>(lParam);
      w.pos = Clamp(w.pos, w.rangeMin, std::max(w.rangeMin, w.rangeMax));
      Notify(w, Change::State);
      return 0;
    case WMX_USER_SCROLL: {
      if (!w.enabled) return 0;
      w.pos = Clamp(static_cast<int>(wParam), w.rangeMin, std::max(w.rangeMin, w.rangeMax));
      Notify(w, Change::State);
      WORD code = static_cast<WORD>(lParam);
      UINT scroll = (w.style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
      HWND self = w.hwnd;
      HWND parent = w.parent;
      WORD pos = static_cast<WORD>(w.pos);
      SendMessage(parent, scroll, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(self));
      if (code != TB_THUMBTRACK && code != TB_ENDTRACK) SendMessage(parent, scroll, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(self));
      return 0;
    }
    default: return std::nullopt;
  }
}

std::optional<LRESULT> ProgressProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETRANGE: {
      LRESULT old = MAKELONG(static_cast<WORD>(w.rangeMin), static_cast<WORD>(w.rangeMax));
      w.rangeMin = LOWORD(static_cast<DWORD_PTR>(lParam));
      w.rangeMax = HIWORD(static_cast<DWORD_PTR>(lParam));
      w.pos = Clamp(w.pos, w.rangeMin, std::max(w.rangeMin, w.rangeMax));
      Notify(w, Change::State);
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELONG(static_cast<WORD>(w.rangeMin), static_cast<WORD>(w.rangeMax));
      w.rangeMin = static_cast<int>(wParam);
      w.rangeMax = static_cast<int>(lParam);
      w.pos = Clamp(w.pos, w.rangeMin, std::max(w.rangeMin, w.rangeMax));
      Notify(w, Change::State);
      return old;
    }
    case PBM_GETRANGE:
      if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = PBRANGE{w.rangeMin, w.rangeMax};
      return wParam ? w.rangeMin : w.rangeMax;
    case PBM_SETPOS:
    case PBM_DELTAPOS: {
      int old = w.pos;
      int next = message == PBM_SETPOS ? static_cast<int>(wParam) : old + static_cast<int>(wParam);
      w.pos = Clamp(next, w.rangeMin, std::max(w.rangeMin, w.rangeMax));
      Notify(w, Change::State);
      return old;
    }
    case PBM_GETPOS: return w.pos;
    default: return std::nullopt;
  }
}

// ---- List view --------------------------------------------------------------------------------

void SelectOnly(Window& w, int index) {
  for (int i = 0; i < static_cast<int>(w.items.size()); ++i) {
    if (i == index) {
      w.items[i].state |= LVIS_SELECTED | LVIS_FOCUSED;
    } else {
      w.items[i].state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
    }
  }
}

void SetItemState(Window& w, int index, UINT state, UINT mask) {
  auto& item = w.items[index];
  item.state = (item.state & ~mask) | (state & mask);
  if ((w.style & LVS_SINGLESEL) && (mask & LVIS_SELECTED) && (state & LVIS_SELECTED)) {
    for (int i = 0; i < static_cast<int>(w.items.size()); ++i) {
      if (i != index) w.items[i].state &= ~LVIS_SELECTED;
    }
  }
}

std::optional<LRESULT> ListViewProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
  const int count = static_cast<int>(w.items.size());
  const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
  auto* item = reinterpret_cast<LVITEM*>(lParam);
  switch (message) {
    case LVM_GETITEMCOUNT: return count;
    case LVM_INSERTITEM: {
      if (!item) return -1;
      int at = Clamp(item->iItem, 0, count);
      ListItem entry{(item->mask & LVIF_TEXT) && item->pszText ? item->pszText : "", 0};
      w.items.insert(w.items.begin() + at, entry);
      if (item->mask & LVIF_STATE) SetItemState(w, at, item->state, item->stateMask);
      Notify(w, Change::Items);
      return at;
    }
    case LVM_DELETEITEM:
      if (index < 0 || index >= count) return FALSE;
      w.items.erase(w.items.begin() + index);
      Notify(w, Change::Items);
      return TRUE;
    case LVM_DELETEALLITEMS:
      w.items.clear();
      Notify(w, Change::Items);
      return TRUE;
    case LVM_GETNEXTITEM: {
      for (int i = std::max(index + 1, 0); i < count; ++i) {
        if (!(lParam & LVNI_SELECTED) || (w.items[i].state & LVIS_SELECTED)) return i;
      }
      return -1;
    }
    case LVM_SETITEMSTATE:
      if (!item) return FALSE;
      if (index == -1) {
        for (int i = 0; i < count; ++i) SetItemState(w, i, item->state, item->stateMask);
      } else if (index >= 0 && index < count) {
        SetItemState(w, index, item->state, item->stateMask);
      } else {
        return FALSE;
      }
      Notify(w, Change::State);
      return TRUE;
    case LVM_GETITEMSTATE:
      if (index < 0 || index >= count) return 0;
      return w.items[index].state & static_cast<UINT>(lParam);
    case LVM_GETITEMTEXT:
      if (!item || index < 0 || index >= count || item->cchTextMax <= 0) return 0;
      return CopyText(w.items[index].text, static_cast<WPARAM>(item->cchTextMax), reinterpret_cast<LPARAM>(item->pszText));
    case LVM_SETITEMTEXT:
      if (!item || index < 0 || index >= count) return FALSE;
      w.items[index].text = item->pszText ? item->pszText : "";
      Notify(w, Change::Items);
      return TRUE;
    case LVM_GETITEM:
      if (!item || item->iItem < 0 || item->iItem >= count) return FALSE;
      if (item->mask & LVIF_TEXT) CopyText(w.items[item->iItem].text, static_cast<WPARAM>(std::max(item->cchTextMax, 0)), reinterpret_cast<LPARAM>(item->pszText));
      if (item->mask & LVIF_STATE) item->state = w.items[item->iItem].state & item->stateMask;
      return TRUE;
    case WMX_USER_ITEM: {
      if (!w.enabled) return 0;
      SelectOnly(w, index >= 0 && index < count ? index : -1);
      Notify(w, Change::State);
      if (lParam == 1) {
        NMHDR header{w.hwnd, static_cast<UINT_PTR>(w.id), NM_DBLCLK};
        SendMessage(w.parent, WM_NOTIFY, static_cast<WPARAM>(w.id), reinterpret_cast<LPARAM>(&header));
      }
      return 0;
    }
    default: return std::nullopt;
  }
}

}  // namespace

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FindWindowState(hwnd);
  if (!w) return 0;

  // The class's own messages first; -1 means "not one of mine".
  std::optional<LRESULT> own;
  bool classMessage = (message >= WM_USER && message < 0x2000) || (message >= 0x00F0 && message <= 0x00FF) ||
                      message == EM_SETREADONLY || message == STM_SETICON || message == STM_GETICON ||
                      message == WMX_USER_SCROLL || message == WMX_USER_ITEM;
  if (classMessage) {
    switch (w->kind) {
      case WindowKind::Button: own = ButtonProc(*w, message, wParam, lParam); break;
      case WindowKind::Trackbar: own = TrackbarProc(*w, message, wParam, lParam); break;
      case WindowKind::Progress: own = ProgressProc(*w, message, wParam, lParam); break;
      case WindowKind::ListView: own = ListViewProc(*w, message, wParam, lParam); break;
      case WindowKind::Edit:
        if (message == EM_SETREADONLY) {
          w->readOnly = wParam != 0;
          Notify(*w, Change::State);
          own = TRUE;
        }
        break;
      case WindowKind::Static:
        if (message == STM_SETICON) {
          HICON old = w->icon;
          w->icon = reinterpret_cast<HICON>(wParam);
          Notify(*w, Change::Icon);
          own = reinterpret_cast<LRESULT>(old);
        } else if (message == STM_GETICON) {
          own = reinterpret_cast<LRESULT>(w->icon);
        }
        break;
      case WindowKind::Dialog:
        if (message == DM_GETDEFID) own = MAKELONG(static_cast<WORD>(w->defaultId), DC_HASDEFID);
        if (message == DM_SETDEFID) {
          w->defaultId = static_cast<int>(wParam);
          own = TRUE;
        }
        break;
      default: break;
    }
    if (own) return *own;
    if (message >= WM_USER) return 0;
  }

  switch (message) {
    case WM_SETTEXT: {
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      if (!(w->style & WS_CHILD)) RecordUiEvent(UiEvent::Kind::Title, w->text, "", 0, hwnd);
      Notify(*w, Change::Text);
      return TRUE;
    }
    case WM_GETTEXT: return CopyText(w->text, wParam, lParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
      FillBackground(reinterpret_cast<HDC>(wParam));
      return TRUE;
    case WM_CLOSE:
      if (w->kind == WindowKind::Dialog) {
        SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      } else {
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SETICON: {
      HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      Notify(*w, Change::Icon);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->bigIcon : w->smallIcon);
    case WM_INITDIALOG: return TRUE;
    default: return 0;
  }
}
