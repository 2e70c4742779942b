// The backend-neutral core of the window system: the window table, the message queues, timers,
// the built-in control classes, window state and text, message boxes, beeps and the system menu.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <strings.h>

#include "platform/kernel/kernel.h"
#include "platform/win/backend.h"
#include "platform/win/commctrl.h"
#include "platform/win/driver.h"
#include "platform/win/internal.h"
#include "platform/win/user.h"

namespace win {
namespace {

struct SentMessage {
  MSG msg{};
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT periodMs;
  ULONGLONG dueMs;
  TIMERPROC proc;
};

struct Queue {
  DWORD threadId = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<MSG> posted;
  std::deque<SentMessage*> sent;
  std::condition_variable sentDone;
  bool quit = false;
  int quitCode = 0;
  // Posted messages counted as they arrive and as the thread takes them; every message taken has
  // been handled once the thread asks for the next one.
  std::atomic<ULONGLONG> postedTotal{0};
  std::atomic<ULONGLONG> takenTotal{0};
  std::atomic<ULONGLONG> handledTotal{0};
  // Touched only by the owning thread.
  std::vector<Timer> timers;
};

struct Globals {
  std::mutex tableLock;  // guards windows, queues and nextHandle
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::uintptr_t nextHandle = 0x10010;
  std::unique_ptr<Backend> backend;
  std::atomic<MessageClock> clock{nullptr};
  std::mutex hookLock;
  std::function<bool()> idleHook;
  std::function<std::optional<std::string>(const std::string&, const std::string&)> folderAnswer;
  std::vector<UiEvent> events;
  HWND capture = nullptr;
  HWND focus = nullptr;
};

Globals& G() {
  static Globals* globals = new Globals();  // never destroyed: windows may outlive static teardown
  return *globals;
}

Queue& QueueOf(DWORD threadId) {
  std::lock_guard<std::mutex> guard(G().tableLock);
  auto& slot = G().queues[threadId];
  if (!slot) {
    slot = std::make_shared<Queue>();
    slot->threadId = threadId;
  }
  return *slot;
}

Queue& MyQueue() {
  thread_local Queue* mine = nullptr;
  if (!mine) mine = &QueueOf(GetCurrentThreadId());
  return *mine;
}

std::shared_ptr<Window> Lookup(HWND hwnd) {
  std::lock_guard<std::mutex> guard(G().tableLock);
  auto it = G().windows.find(hwnd);
  return it == G().windows.end() ? nullptr : it->second;
}

WindowKind KindOfClass(const std::string& name) {
  static const struct {
    const char* name;
    WindowKind kind;
  } kClasses[] = {
      {"#32770", WindowKind::Dialog},          {"Static", WindowKind::Static},
      {"Edit", WindowKind::Edit},              {"Button", WindowKind::Button},
      {"SysListView32", WindowKind::ListView}, {"msctls_progress32", WindowKind::Progress},
      {"msctls_trackbar32", WindowKind::Trackbar}, {"VideoSurface", WindowKind::VideoSurface},
  };
  for (const auto& c : kClasses) {
    if (strcasecmp(c.name, name.c_str()) == 0) return c.kind;
  }
  return WindowKind::Generic;
}


void Notify(Window& w, Change change) { CurrentBackend().WindowChanged(w, change); }

}  // namespace

void RecordUiEvent(UiEvent::Kind kind, std::string text, std::string caption, UINT type, HWND hwnd) {
  std::lock_guard<std::mutex> guard(G().hookLock);
  G().events.push_back(UiEvent{kind, std::move(text), std::move(caption), type, hwnd});
}

// ---- Backend --------------------------------------------------------------------------------

void Canvas::Resize(int w, int h, std::uint32_t fill) {
  std::vector<std::uint32_t> next(static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0), fill);
  for (int y = 0; y < std::min(h, height); ++y) {
    for (int x = 0; x < std::min(w, width); ++x) next[static_cast<std::size_t>(y) * w + x] = pixels[static_cast<std::size_t>(y) * width + x];
  }
  pixels.swap(next);
  width = std::max(w, 0);
  height = std::max(h, 0);
}

void SetBackend(std::unique_ptr<Backend> backend) { G().backend = std::move(backend); }

Backend& CurrentBackend() {
  if (!G().backend) G().backend = CreateHeadlessBackend();
  return *G().backend;
}

Window* FindWindowState(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w || w->threadId != GetCurrentThreadId()) return nullptr;
  return w.get();
}

std::shared_ptr<Window> SharedWindow(HWND hwnd) { return Lookup(hwnd); }

HWND TopLevelOf(HWND hwnd) {
  for (int depth = 0; depth < 64; ++depth) {
    Window* w = FindWindowState(hwnd);
    if (!w) return nullptr;
    if (!w->parent || !(w->style & WS_CHILD)) return hwnd;
    hwnd = w->parent;
  }
  return nullptr;
}

void SetTextFromUser(HWND edit, const std::string& text) {
  if (Window* w = FindWindowState(edit)) w->text = text;
}

void SetIconicFromUser(HWND topLevel, bool iconic) {
  if (Window* w = FindWindowState(topLevel); w && w->iconic != iconic) {
    w->iconic = iconic;
    InvalidateRect(topLevel, nullptr, TRUE);
  }
}

// ---- Driver hooks ---------------------------------------------------------------------------

void SetIdleHook(std::function<bool()> hook) {
  std::lock_guard<std::mutex> guard(G().hookLock);
  G().idleHook = std::move(hook);
}

void SetFolderBrowserAnswer(
    std::function<std::optional<std::string>(const std::string& title, const std::string& initial)> answer) {
  std::lock_guard<std::mutex> guard(G().hookLock);
  G().folderAnswer = std::move(answer);
}

std::optional<std::string> AnswerFolderBrowser(const std::string& title, const std::string& initial) {
  std::function<std::optional<std::string>(const std::string&, const std::string&)> answer;
  {
    std::lock_guard<std::mutex> guard(G().hookLock);
    answer = G().folderAnswer;
  }
  if (!answer) return std::nullopt;
  return answer(title, initial);
}

std::vector<UiEvent> TakeUiEvents() {
  std::lock_guard<std::mutex> guard(G().hookLock);
  std::vector<UiEvent> out;
  out.swap(G().events);
  return out;
}

}  // namespace win

using namespace win;

// ---- Windows ----------------------------------------------------------------------------------

namespace {

LRESULT BuiltinProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void DestroyTree(HWND hwnd) {
  auto w = Lookup(hwnd);
  if (!w) return;
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children = w->children;
  for (HWND child : children) DestroyTree(child);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  CurrentBackend().WindowDestroyed(*w);
  if (G().capture == hwnd) G().capture = nullptr;
  if (G().focus == hwnd) G().focus = nullptr;
  auto& timers = MyQueue().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
  if (auto parent = Lookup(w->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
  }
  std::lock_guard<std::mutex> guard(G().tableLock);
  G().windows.erase(hwnd);
}

}  // namespace

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menuOrId, HINSTANCE, void* param) {
  if (!className) return nullptr;
  WindowKind kind = KindOfClass(className);
  if (kind == WindowKind::Generic) return nullptr;
  if (parent && !FindWindowState(parent)) return nullptr;
  auto w = std::make_shared<Window>();
  w->kind = kind;
  w->className = className;
  w->threadId = GetCurrentThreadId();
  w->parent = parent;
  w->style = style;
  w->exStyle = exStyle;
  w->text = windowName ? windowName : "";
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->visible = (style & WS_VISIBLE) != 0;
  w->enabled = (style & WS_DISABLED) == 0;
  w->iconic = (style & WS_MINIMIZE) != 0;
  w->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::intptr_t>(menuOrId)) : 0;
  w->proc = BuiltinProc;
  w->readOnly = kind == WindowKind::Edit && (style & ES_READONLY);
  w->hasSystemMenu = !(style & WS_CHILD) && (style & WS_SYSMENU);
  if (kind == WindowKind::Trackbar) w->rangeMax = 100;
  if (!(style & WS_CHILD)) w->canvas.Resize(std::max(width, 0), std::max(height, 0), kDialogBackground);
  {
    std::lock_guard<std::mutex> guard(G().tableLock);
    w->hwnd = reinterpret_cast<HWND>(G().nextHandle);
    G().nextHandle += 4;
    G().windows[w->hwnd] = w;
  }
  if (parent) FindWindowState(parent)->children.push_back(w->hwnd);
  CurrentBackend().WindowCreated(*w);
  SendMessage(w->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param));
  if (!(style & WS_CHILD)) InvalidateRect(w->hwnd, nullptr, TRUE);
  return w->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  if (!FindWindowState(hwnd)) return FALSE;
  DestroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Lookup(hwnd) != nullptr; }

WNDPROC GetWindowProc(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w ? w->proc : nullptr;
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  Window* w = FindWindowState(hwnd);
  if (!w || !proc) return nullptr;
  WNDPROC old = w->proc;
  w->proc = proc;
  return old;
}

LONG_PTR GetWindowUserData(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w ? w->userData : 0;
}

void SetWindowUserData(HWND hwnd, LONG_PTR value) {
  if (Window* w = FindWindowState(hwnd)) w->userData = value;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProc(hwnd, message, wParam, lParam);
}

HWND GetParent(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w ? w->parent : nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
  Window* w = FindWindowState(child);
  if (!w || child == newParent) return nullptr;
  if (newParent && !FindWindowState(newParent)) return nullptr;
  HWND old = w->parent;
  if (Window* p = FindWindowState(old)) p->children.erase(std::remove(p->children.begin(), p->children.end(), child), p->children.end());
  w->parent = newParent;
  if (Window* p = FindWindowState(newParent)) p->children.push_back(child);
  Notify(*w, Change::Parent);
  return old;
}

HWND GetDlgItem(HWND dialog, int id) {
  Window* d = FindWindowState(dialog);
  if (!d) return nullptr;
  for (HWND child : d->children) {
    if (Window* c = FindWindowState(child); c && c->id == id) return child;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w ? w->id : 0;
}

DWORD GetWindowStyle(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w ? w->style : 0;
}

void SetWindowStyle(HWND hwnd, DWORD style) {
  if (Window* w = FindWindowState(hwnd)) {
    w->style = style;
    Notify(*w, Change::Style);
  }
}

BOOL SetWindowText(HWND hwnd, LPCSTR text) { return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0; }

int GetWindowText(HWND hwnd, LPSTR text, int size) {
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(std::max(size, 0)), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowText(item, text) : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
  Window* w = FindWindowState(hwnd);
  if (!w) return FALSE;
  BOOL wasVisible = w->visible;
  bool visible = command != SW_HIDE;
  bool iconic = w->iconic;
  if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE) iconic = true;
  if (command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_MAXIMIZE) iconic = false;
  if (visible != w->visible) {
    w->visible = visible;
    Notify(*w, Change::Visibility);
  }
  if (iconic != w->iconic) {
    w->iconic = iconic;
    Notify(*w, Change::Visibility);
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
  for (Window* w = FindWindowState(hwnd); w; w = FindWindowState(w->parent)) {
    if (!w->visible) return FALSE;
  }
  return FindWindowState(hwnd) != nullptr;
}

BOOL IsIconic(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w && w->iconic;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = FindWindowState(hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = !w->enabled;
  if (w->enabled != static_cast<bool>(enable)) {
    w->enabled = enable;
    Notify(*w, Change::Enabled);
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w && w->enabled;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  Window* w = FindWindowState(hwnd);
  if (!w) return FALSE;
  width = std::max(width, 0);
  height = std::max(height, 0);
  w->rect = RECT{x, y, x + width, y + height};
  if (!(w->style & WS_CHILD)) w->canvas.Resize(width, height, kDialogBackground);
  Notify(*w, Change::Geometry);
  SendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
  if (repaint) {
    InvalidateRect(hwnd, nullptr, TRUE);
    if (w->parent) InvalidateRect(w->parent, nullptr, TRUE);
  }
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  Window* w = FindWindowState(hwnd);
  if (!w || !rect) return FALSE;
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  *rect = RECT{origin.x, origin.y, origin.x + (w->rect.right - w->rect.left), origin.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  Window* w = FindWindowState(hwnd);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  if (!point || !FindWindowState(hwnd)) return FALSE;
  for (Window* w = FindWindowState(hwnd); w; w = FindWindowState(w->parent)) {
    point->x += w->rect.left;
    point->y += w->rect.top;
    if (!(w->style & WS_CHILD)) break;
  }
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  if (!point) return FALSE;
  POINT origin{0, 0};
  if (!ClientToScreen(hwnd, &origin)) return FALSE;
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  Window* w = FindWindowState(hwnd);
  if (!w) return FALSE;
  if (w->style & WS_CHILD) {
    // Controls draw themselves in the backend; their parent's picture is not theirs to redraw.
    Notify(*w, Change::Repaint);
    return TRUE;
  }
  RECT all{0, 0, w->canvas.width, w->canvas.height};
  RECT part = rect ? *rect : all;
  if (!IntersectRect(&part, &part, &all)) return TRUE;
  if (w->needsPaint) {
    UnionRect(&w->dirty, &w->dirty, &part);
  } else {
    w->dirty = part;
  }
  w->needsPaint = true;
  w->eraseOnPaint = w->eraseOnPaint || erase;
  CurrentBackend().Wake(w->threadId);
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  if (!w) return FALSE;
  if (w->needsPaint) SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  HWND old = G().capture;
  G().capture = FindWindowState(hwnd) ? hwnd : nullptr;
  return old;
}

BOOL ReleaseCapture() {
  HWND old = G().capture;
  G().capture = nullptr;
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return G().capture; }

HWND SetFocus(HWND hwnd) {
  HWND old = G().focus;
  G().focus = FindWindowState(hwnd) ? hwnd : nullptr;
  return old;
}

HWND GetFocus() { return G().focus; }

// ---- Message queue ----------------------------------------------------------------------------

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD thread = GetCurrentThreadId();
  if (hwnd) {
    auto w = Lookup(hwnd);
    if (!w) return FALSE;
    thread = w->threadId;
  }
  Queue& q = QueueOf(thread);
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.posted.push_back(MSG{hwnd, message, wParam, lParam, static_cast<DWORD>(GetMessageClock()), POINT{0, 0}});
    q.postedTotal.fetch_add(1);
  }
  q.wake.notify_all();
  CurrentBackend().Wake(thread);
  return TRUE;
}

ULONGLONG GetPostedMessageMark(DWORD threadId) { return QueueOf(threadId).postedTotal.load(); }

BOOL PostedMessagesHandled(DWORD threadId, ULONGLONG mark) {
  return QueueOf(threadId).handledTotal.load() >= mark ? TRUE : FALSE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Queue& q = QueueOf(threadId);
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.posted.push_back(MSG{nullptr, message, wParam, lParam, static_cast<DWORD>(GetMessageClock()), POINT{0, 0}});
    q.postedTotal.fetch_add(1);
  }
  q.wake.notify_all();
  CurrentBackend().Wake(threadId);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  Queue& q = MyQueue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
  }
  q.wake.notify_all();
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = Lookup(hwnd);
  if (!w) return 0;
  if (w->threadId == GetCurrentThreadId()) {
    WNDPROC proc = w->proc;
    return proc(hwnd, message, wParam, lParam);
  }
  Queue& q = QueueOf(w->threadId);
  SentMessage sent;
  sent.msg = MSG{hwnd, message, wParam, lParam, 0, POINT{0, 0}};
  std::unique_lock<std::mutex> guard(q.lock);
  q.sent.push_back(&sent);
  q.wake.notify_all();
  guard.unlock();
  CurrentBackend().Wake(w->threadId);
  guard.lock();
  q.sentDone.wait(guard, [&] { return sent.done; });
  return sent.result;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

namespace {

bool Matches(const MSG& m, HWND filter, UINT filterMin, UINT filterMax) {
  if (filter && m.hwnd != filter) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

// Handles one message sent from another thread; true when there was one.
bool HandleSentMessage(Queue& q) {
  SentMessage* sent = nullptr;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.sent.empty()) return false;
    sent = q.sent.front();
    q.sent.pop_front();
  }
  LRESULT result = 0;
  if (auto w = Lookup(sent->msg.hwnd)) result = w->proc(sent->msg.hwnd, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
  {
    std::lock_guard<std::mutex> guard(q.lock);
    sent->result = result;
    sent->done = true;
  }
  q.sentDone.notify_all();
  return true;
}

// The next message for the calling thread without waiting: posted ones first, then paint, then
// timers. remove takes it off the queue (paint and timer messages are made anew each time).
bool NextMessage(Queue& q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  q.handledTotal.store(q.takenTotal.load());
  while (HandleSentMessage(q)) {
  }
  {
    std::lock_guard<std::mutex> guard(q.lock);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (!Matches(*it, filter, filterMin, filterMax)) continue;
      *out = *it;
      if (remove) {
        q.posted.erase(it);
        q.takenTotal.fetch_add(1);
      }
      return true;
    }
    if (q.quit && !filter) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, 0, POINT{0, 0}};
      if (remove) q.quit = false;
      return true;
    }
  }
  // Paint: top-level windows of this thread whose picture is out of date.
  std::vector<std::shared_ptr<Window>> mine;
  {
    std::lock_guard<std::mutex> guard(G().tableLock);
    for (auto& [hwnd, w] : G().windows) {
      if (w->threadId == q.threadId && w->needsPaint) mine.push_back(w);
    }
  }
  std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a->hwnd < b->hwnd; });
  for (auto& w : mine) {
    MSG paint{w->hwnd, WM_PAINT, 0, 0, static_cast<DWORD>(GetMessageClock()), POINT{0, 0}};
    if (Matches(paint, filter, filterMin, filterMax)) {
      *out = paint;
      return true;
    }
  }
  ULONGLONG now = GetMessageClock();
  for (auto& t : q.timers) {
    if (t.dueMs > now) continue;
    MSG tick{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now), POINT{0, 0}};
    if (!Matches(tick, filter, filterMin, filterMax)) continue;
    *out = tick;
    if (remove) t.dueMs = now + t.periodMs;
    return true;
  }
  return false;
}

DWORD MillisecondsToNextTimer(Queue& q) {
  if (G().clock.load()) return INFINITE;  // a test's clock only moves when the test moves it
  ULONGLONG now = GetMessageClock();
  ULONGLONG next = ~0ULL;
  for (const auto& t : q.timers) next = std::min(next, t.dueMs);
  if (next == ~0ULL) return INFINITE;
  return next <= now ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(next - now, 0x7FFFFFFF));
}

bool RunIdleHook() {
  std::function<bool()> hook;
  {
    std::lock_guard<std::mutex> guard(G().hookLock);
    hook = G().idleHook;
  }
  return hook && hook();
}

}  // namespace

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  Queue& q = MyQueue();
  for (;;) {
    if (NextMessage(q, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (RunIdleHook()) continue;
    DWORD timeout = MillisecondsToNextTimer(q);
    if (CurrentBackend().Wait(timeout)) continue;
    std::unique_lock<std::mutex> guard(q.lock);
    auto ready = [&] { return !q.posted.empty() || !q.sent.empty() || q.quit; };
    if (timeout == INFINITE) {
      // Paint requests come from this thread itself, so nothing else can be missed here.
      q.wake.wait(guard, ready);
    } else {
      q.wake.wait_for(guard, std::chrono::milliseconds(timeout), ready);
    }
  }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  return NextMessage(MyQueue(), msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  auto w = Lookup(msg->hwnd);
  if (!w || w->threadId != GetCurrentThreadId()) return 0;
  // Input never reaches a window whose top-level window is disabled (the owner of a modal box).
  bool input = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_CHAR ||
               (msg->message >= WM_MOUSEMOVE && msg->message <= WM_RBUTTONUP) || msg->message == BM_CLICK ||
               msg->message == WMX_USER_SCROLL || msg->message == WMX_USER_ITEM;
  if (input && !IsWindowEnabled(TopLevelOf(msg->hwnd))) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL IsDialogMessage(HWND dialog, MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  Window* d = FindWindowState(dialog);
  if (!d || d->kind != WindowKind::Dialog || TopLevelOf(msg->hwnd) != dialog) return FALSE;
  if (!d->enabled) return TRUE;  // the owner of a modal box takes no keys
  if (msg->wParam == VK_ESCAPE) {
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    return TRUE;
  }
  if (msg->wParam == VK_RETURN) {
    LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
    int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
    HWND button = GetDlgItem(dialog, id);
    if (button && !IsWindowEnabled(button)) return TRUE;
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return TRUE;
  }
  return FALSE;
}

// ---- Timers -----------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT periodMs, TIMERPROC proc) {
  if (hwnd && !FindWindowState(hwnd)) return 0;
  auto& timers = MyQueue().timers;
  // Windows raises periods below 10 ms to 10 ms; a zero period would spin the loop.
  periodMs = std::max<UINT>(periodMs, 10);
  ULONGLONG due = GetMessageClock() + periodMs;
  for (auto& t : timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.periodMs = periodMs;
      t.dueMs = due;
      t.proc = proc;
      return id;
    }
  }
  timers.push_back(Timer{hwnd, id, periodMs, due, proc});
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& timers = MyQueue().timers;
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return FALSE;
  timers.erase(it);
  return TRUE;
}

void SetMessageClock(MessageClock clock) { G().clock.store(clock); }

ULONGLONG GetMessageClock() {
  MessageClock clock = G().clock.load();
  return clock ? clock() : GetTickCount64();
}

// ---- Message boxes and beeps ------------------------------------------------------------------

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::string t = text ? text : "";
  std::string c = caption ? caption : "Error";
  RecordUiEvent(UiEvent::Kind::MessageBox, t, c, type, owner);
  return CurrentBackend().ShowMessageBox(owner, t, c, type);
}

BOOL MessageBeep(UINT type) {
  RecordUiEvent(UiEvent::Kind::Beep, "", "", type, nullptr);
  CurrentBackend().Beep(type);
  return TRUE;
}

void SetBusyCursor(BOOL busy) { CurrentBackend().SetBusyCursor(busy != FALSE); }

// ---- System menu ------------------------------------------------------------------------------

// A system menu handle is its window's handle with the lowest bit set.
namespace {
HWND WindowOfMenu(HMENU menu) {
  auto bits = reinterpret_cast<std::uintptr_t>(menu);
  if (!(bits & 1)) return nullptr;
  return reinterpret_cast<HWND>(bits & ~std::uintptr_t{1});
}
}  // namespace

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  Window* w = FindWindowState(hwnd);
  if (!w || !w->hasSystemMenu) return nullptr;
  if (revert) {
    w->systemMenu.clear();
    Notify(*w, Change::Menu);
    return nullptr;
  }
  return reinterpret_cast<HMENU>(reinterpret_cast<std::uintptr_t>(hwnd) | 1);
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  Window* w = FindWindowState(WindowOfMenu(menu));
  if (!w) return FALSE;
  bool separator = (flags & MF_SEPARATOR) != 0;
  w->systemMenu.push_back(MenuItem{separator ? 0 : id, separator || !text ? "" : text, separator});
  Notify(*w, Change::Menu);
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  Window* w = FindWindowState(WindowOfMenu(menu));
  return w ? static_cast<int>(w->systemMenu.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Window* w = FindWindowState(WindowOfMenu(menu));
  if (!w || position < 0 || position >= static_cast<int>(w->systemMenu.size())) return 0xFFFFFFFF;
  return static_cast<UINT>(w->systemMenu[position].id);
}

int GetMenuString(HMENU menu, UINT position, LPSTR text, int size, UINT) {
  Window* w = FindWindowState(WindowOfMenu(menu));
  if (!w || position >= w->systemMenu.size()) return 0;
  const std::string& s = w->systemMenu[position].text;
  if (!text || size <= 0) return static_cast<int>(s.size());
  int n = std::min<int>(static_cast<int>(s.size()), size - 1);
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
  return n;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1920;
    case SM_CYSCREEN: return 1080;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
  }
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return init ? TRUE : FALSE; }
