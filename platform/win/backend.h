// What a window backend sees of the window system: the state of every window, kept by the
// backend-neutral core, and the small interface through which the core tells the backend what
// changed and asks it for the things only a backend can do (show a message box, beep, wait for
// native events).
//
// The core owns every window's state and runs every window procedure; a backend only mirrors
// the state (Qt: real widgets) and turns the user's actions into the messages that a window
// would receive (see driver.h). The headless backend mirrors nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/win/user.h"

namespace win {

enum class WindowKind {
  Dialog,        // "#32770"
  Static,        // "Static": text, black frame or icon, as its style says
  Edit,          // "Edit"
  Button,        // "Button": push button, radio button, check box or group box, as its style says
  ListView,      // "SysListView32"
  Progress,      // "msctls_progress32"
  Trackbar,      // "msctls_trackbar32"
  VideoSurface,  // "VideoSurface": shows the frames handed to SetVideoFrame
  Generic,       // anything else a program registers nothing for
};

// A 32-bit picture, one word per pixel as 0x00RRGGBB, rows top to bottom.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  void Resize(int w, int h, std::uint32_t fill);
};

// The last frame handed to a video surface, in the same layout as a Canvas.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint64_t sequence = 0;  // frames received so far
  // A frame kept in its own layout and not yet converted into `pixels` (SetVideoFrameYuv).
  std::vector<unsigned char> yuv;
  GUID yuvSubtype{};
  bool (*convert)(const GUID&, const unsigned char*, std::size_t, int, int, std::uint32_t*) = nullptr;
  bool yuvPending = false;
};

struct MenuItem {
  UINT_PTR id;
  std::string text;
  bool separator;
};

struct ListItem {
  std::string text;
  UINT state;  // LVIS_SELECTED, LVIS_FOCUSED
};

// The state of one window. Fields are read and written on the window's thread only, except the
// video frame, which its lock guards.
struct Window {
  HWND hwnd = nullptr;
  WindowKind kind = WindowKind::Generic;
  std::string className;
  DWORD threadId = 0;
  HWND parent = nullptr;
  std::vector<HWND> children;  // in creation order, which is the tab order
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string text;
  RECT rect{};  // in the parent's client pixels, or screen pixels for a top-level window
  bool visible = false;
  bool enabled = true;
  bool iconic = false;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;

  // Controls.
  int check = 0;                     // buttons
  int rangeMin = 0, rangeMax = 100;  // trackbars and progress bars
  int pos = 0;
  bool readOnly = false;             // edit controls
  std::vector<ListItem> items;       // list views
  HICON icon = nullptr;              // icon statics

  // Top-level windows.
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  bool hasSystemMenu = false;
  std::vector<MenuItem> systemMenu;  // the items a program appended
  int defaultId = IDOK;
  std::string fontName;  // dialogs: the template's font
  int fontPoints = 0;
  int baseUnitX = 0, baseUnitY = 0;  // dialogs: the font's base units (MapDialogRect)
  Canvas canvas;
  bool needsPaint = false;
  bool eraseOnPaint = false;
  RECT dirty{};

  // Video surfaces.
  std::mutex videoLock;
  VideoFrame video;

  // The backend's own object for this window (a widget), or null.
  void* native = nullptr;
};

enum class Change {
  Text,
  Geometry,
  Visibility,
  Enabled,
  State,     // check, position, range, read-only, item selection
  Items,     // list items added or removed
  Icon,
  Style,
  Parent,
  Repaint,   // the window's own look (not its client picture) should be drawn again
  Menu,      // the system menu
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;

  // The window exists; a dialog's controls follow with their own calls.
  virtual void WindowCreated(Window& window) = 0;
  // Called before the window's state goes away.
  virtual void WindowDestroyed(Window& window) = 0;
  virtual void WindowChanged(Window& window, Change change) = 0;
  // The client picture of a top-level window was drawn into (EndPaint, ReleaseDC).
  virtual void CanvasUpdated(Window& topLevel) = 0;
  // A new frame reached the video surface. Called on the thread that delivered the frame.
  virtual void VideoFrameUpdated(HWND surface) = 0;
  // Whether video surfaces keep the frames handed to them, for the screen or for GetVideoFrame.
  // A backend that shows no video, with nobody to ask for it, spares the copy of every frame.
  // Called on the thread that delivers the frame.
  virtual bool KeepsVideoFrames() const { return true; }

  virtual int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;
  virtual void Beep(UINT type) = 0;
  // Lets the user pick a folder, starting at initial; nullopt when cancelled.
  virtual std::optional<std::string> BrowseForFolder(HWND owner, const std::string& title,
                                                     const std::string& initial) = 0;
  virtual void SetBusyCursor(bool busy) = 0;

  // Called on a user-interface thread that has nothing to do: handle native events and return
  // when one arrived, when Wake was called for this thread, or after timeoutMs (INFINITE: no
  // limit). Returns false when the backend has no native events, and the core waits by itself.
  virtual bool Wait(DWORD timeoutMs) = 0;
  // Called from any thread after a message was queued for threadId.
  virtual void Wake(DWORD threadId) = 0;
};

// Installs the backend; call before the first window is created. The headless backend is in
// force until then.
void SetBackend(std::unique_ptr<Backend> backend);
Backend& CurrentBackend();
std::unique_ptr<Backend> CreateHeadlessBackend();
// The answer of a message box of this type when nobody is there to choose: its first button.
int FirstButton(UINT type);

// The state of a window of the calling thread, or null.
Window* FindWindowState(HWND hwnd);
// The top-level window that holds hwnd (hwnd itself for a top-level window).
HWND TopLevelOf(HWND hwnd);

// Text typed by the user into an edit control: stored without a notification to the program,
// which never reads the box back while it runs.
void SetTextFromUser(HWND edit, const std::string& text);
// The window was minimised or restored by the user.
void SetIconicFromUser(HWND topLevel, bool iconic);

// Messages a backend or a test posts to a control to stand for the user's action; the control's
// own window procedure carries them out and notifies its parent as the real control would.
//   trackbar: WMX_USER_SCROLL, wParam = new position (clamped to the range), lParam = scroll code
//   list view: WMX_USER_ITEM, wParam = item index (-1: none), lParam = 0 select, 1 double-click
inline constexpr UINT WMX_USER_SCROLL = 0x7F00;
inline constexpr UINT WMX_USER_ITEM = 0x7F01;

}  // namespace win
