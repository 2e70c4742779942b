// The Qt backend: widgets that mirror the core's windows, and the user's actions posted back to
// the core as the messages a window would receive. Widgets never call into the program
// directly; they post, and the program's message loop dispatches.
#include "platform/win/qt/qt_backend.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <cmath>
#include <mutex>
#include <unordered_set>

#include "platform/kernel/kernel.h"
#include "platform/win/commctrl.h"
#include "platform/win/resources.h"
#include "platform/win/user.h"
#include "platform/win/video_surface.h"

namespace win {
namespace {

QImage ImageOf(const IconImage* icon) {
  if (!icon || icon->width <= 0 || icon->height <= 0) return QImage();
  QImage image(icon->width, icon->height, QImage::Format_ARGB32);
  for (int y = 0; y < icon->height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < icon->width; ++x) line[x] = icon->pixels[static_cast<std::size_t>(y) * icon->width + x];
  }
  return image;
}

LPARAM PointParam(const QPoint& p) {
  return MAKELPARAM(static_cast<WORD>(static_cast<short>(p.x())), static_cast<WORD>(static_cast<short>(p.y())));
}

// ---- Widgets ----------------------------------------------------------------------------------

// A dialog: shows the client picture that the program paints, under its controls.
class DialogWidget final : public QWidget {
 public:
  explicit DialogWidget(HWND hwnd) : hwnd_(hwnd) { setAttribute(Qt::WA_DeleteOnClose, false); }

  void CanvasChanged(const Canvas& canvas) {
    if (picture_.width() != canvas.width || picture_.height() != canvas.height) {
      picture_ = QImage(std::max(canvas.width, 1), std::max(canvas.height, 1), QImage::Format_RGB32);
      picture_.fill(Qt::white);
    }
    for (int y = 0; y < canvas.height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(picture_.scanLine(y));
      const std::uint32_t* src = canvas.pixels.data() + static_cast<std::size_t>(y) * canvas.width;
      for (int x = 0; x < canvas.width; ++x) line[x] = 0xFF000000u | src[x];
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) PostMessage(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, PointParam(e->position().toPoint()));
    if (e->button() == Qt::RightButton) PostMessage(hwnd_, WM_RBUTTONDOWN, MK_RBUTTON, PointParam(e->position().toPoint()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    PostMessage(hwnd_, WM_MOUSEMOVE, (e->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0, PointParam(e->position().toPoint()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) PostMessage(hwnd_, WM_LBUTTONUP, 0, PointParam(e->position().toPoint()));
    if (e->button() == Qt::RightButton) PostMessage(hwnd_, WM_RBUTTONUP, 0, PointParam(e->position().toPoint()));
  }
  void closeEvent(QCloseEvent* e) override {
    // The program decides: the close box is a system command like any other.
    e->ignore();
    PostMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange) SetIconicFromUser(hwnd_, isMinimized());
    QWidget::changeEvent(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    // The window's system menu: what the program appended, then Close.
    Window* w = FindWindowState(hwnd_);
    if (!w || !w->hasSystemMenu) return;
    QMenu menu(this);
    HWND hwnd = hwnd_;
    for (const MenuItem& item : w->systemMenu) {
      if (item.separator) {
        menu.addSeparator();
      } else {
        UINT_PTR id = item.id;
        menu.addAction(QString::fromStdString(item.text).remove('&'), [hwnd, id] { PostMessage(hwnd, WM_SYSCOMMAND, id, 0); });
      }
    }
    menu.addSeparator();
    menu.addAction("Close", [hwnd] { PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); });
    menu.exec(e->globalPos());
  }

 private:
  HWND hwnd_;
  QImage picture_;
};

// A static black frame: the outline only, so the dialog's picture shows through.
class FrameWidget final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, width() - 1, height() - 1);
  }
};

// A video surface: the newest frame, stretched to the window. Painting takes a copy of the frame
// under the surface's lock, so the renderer's thread is held up for no longer than one copy.
class VideoWidget final : public QWidget {
 public:
  VideoWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    int w = 0;
    int h = 0;
    std::uint64_t sequence = 0;
    if (!GetVideoFrame(hwnd_, &pixels_, &w, &h, &sequence)) {
      painter.fillRect(rect(), Qt::black);
      return;
    }
    for (auto& p : pixels_) p |= 0xFF000000u;
    QImage image(reinterpret_cast<const uchar*>(pixels_.data()), w, h, w * 4, QImage::Format_RGB32);
    painter.drawImage(rect(), image);
  }

 private:
  HWND hwnd_;
  std::vector<std::uint32_t> pixels_;  // kept between frames, so painting allocates nothing
};

// The video surfaces that have a repaint request queued. Streaming threads may still deliver while
// the process exits, so the set is never destroyed.
struct RepaintRequests {
  std::mutex lock;
  std::unordered_set<HWND> pending;
};
RepaintRequests& Repaints() {
  static auto* requests = new RepaintRequests;
  return *requests;
}

QWidget* Widget(const Window& w) { return static_cast<QWidget*>(w.native); }

// ---- The backend ------------------------------------------------------------------------------

class QtBackend final : public Backend {
 public:
  QtBackend() {
    keyFilter_ = new KeyFilter();
    qApp->installEventFilter(keyFilter_);
  }
  ~QtBackend() override { delete keyFilter_; }

  const char* Name() const override { return "qt"; }

  void WindowCreated(Window& w) override {
    const bool child = (w.style & WS_CHILD) != 0;
    QWidget* parent = nullptr;
    if (child) {
      Window* p = FindWindowState(w.parent);
      if (!p || !p->native) return;
      parent = Widget(*p);
    } else if (w.kind != WindowKind::Dialog) {
      return;  // hidden helper windows have no widget
    }
    QWidget* widget = Make(w, parent);
    if (!widget) return;
    w.native = widget;
    widget->setProperty("skyvaneHwnd", QVariant::fromValue(reinterpret_cast<qulonglong>(w.hwnd)));
    Place(w);
    Sync(w, Change::Text);
    Sync(w, Change::State);
    Sync(w, Change::Items);
    Sync(w, Change::Icon);
    widget->setEnabled(w.enabled);
    widget->setVisible(w.visible);
  }

  void WindowDestroyed(Window& w) override {
    delete Widget(w);
    w.native = nullptr;
  }

  void WindowChanged(Window& w, Change change) override {
    if (!w.native) return;
    QWidget* widget = Widget(w);
    switch (change) {
      case Change::Geometry: Place(w); break;
      case Change::Visibility:
        if (!(w.style & WS_CHILD)) {
          if (!w.visible) {
            widget->hide();
          } else if (w.iconic) {
            widget->showMinimized();
          } else {
            widget->showNormal();
          }
        } else {
          widget->setVisible(w.visible);
        }
        break;
      case Change::Enabled: widget->setEnabled(w.enabled); break;
      case Change::Repaint: widget->update(); break;
      case Change::Parent: {
        Window* p = FindWindowState(w.parent);
        if (p && p->native) {
          widget->setParent(Widget(*p));
          Place(w);
          widget->setVisible(w.visible);
        }
        break;
      }
      case Change::Style:
        if (w.kind == WindowKind::Dialog && w.fontPoints > 0) {
          // The dialog fonts' metrics are those of the common sans-serif faces; the first one
          // installed stands in for them.
          QFont font = widget->font();
          font.setFamilies({"Liberation Sans", "Arial", "Nimbus Sans", "Helvetica", "DejaVu Sans Condensed"});
          int pixels = static_cast<int>(std::lround(w.fontPoints * 96.0 / 72.0));
          font.setPixelSize(pixels);
          // Dialog units are measured on the dialog font, so a text control one line (8 units) high
          // holds exactly one line of it: a stand-in face that runs taller is taken a size smaller.
          constexpr int kSmallestPixels = 6;
          while (w.baseUnitY > 0 && pixels > kSmallestPixels && QFontMetrics(font).height() > w.baseUnitY)
            font.setPixelSize(--pixels);
          widget->setFont(font);
        }
        break;
      default: Sync(w, change); break;
    }
  }

  void CanvasUpdated(Window& top) override {
    if (auto* dialog = dynamic_cast<DialogWidget*>(Widget(top))) dialog->CanvasChanged(top.canvas);
  }

  void VideoFrameUpdated(HWND surface) override {
    // From the renderer's thread, which must not wait: one repaint request per surface is queued
    // at a time, and the paint shows whatever frame is newest by then, so a busy user-interface
    // thread drops frames instead of piling up requests. The widget is looked up again on the
    // user-interface thread, where a surface destroyed in between has none.
    RepaintRequests& requests = Repaints();
    {
      std::lock_guard<std::mutex> guard(requests.lock);
      if (!requests.pending.insert(surface).second) return;
    }
    QMetaObject::invokeMethod(qApp, [&requests, surface] {
      {
        std::lock_guard<std::mutex> guard(requests.lock);
        requests.pending.erase(surface);
      }
      if (QWidget* w = QtWidgetOf(surface)) w->update();
    }, Qt::QueuedConnection);
  }

  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & MB_ICONMASK) {
      case MB_ICONHAND: icon = QMessageBox::Critical; break;
      case MB_ICONQUESTION: icon = QMessageBox::Question; break;
      case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
      case MB_ICONASTERISK: icon = QMessageBox::Information; break;
      default: break;
    }
    struct Choice {
      QMessageBox::StandardButton button;
      int id;
    };
    std::vector<Choice> choices;
    switch (type & MB_TYPEMASK) {
      case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_ABORTRETRYIGNORE: choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}}; break;
      case MB_YESNOCANCEL: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}; break;
      case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
      case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
      default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (const auto& c : choices) buttons |= c.button;
    QWidget* parent = nullptr;
    if (Window* w = FindWindowState(TopLevelOf(owner))) parent = Widget(*w);
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons, parent);
    box.setWindowModality(Qt::ApplicationModal);
    bool done = false;
    int answer = choices.front().id;
    QObject::connect(&box, &QMessageBox::finished, [&] {
      done = true;
      PostMessage(nullptr, WM_NULL, 0, 0);  // wakes the loop below
    });
    box.open();
    // The program's windows keep receiving their messages (timers, posted events) while the box
    // is up, as they would under a system message box.
    while (!done) {
      MSG msg;
      BOOL got = GetMessage(&msg, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      HWND top = TopLevelOf(msg.hwnd);
      if (top && IsDialogMessage(top, &msg)) continue;
      DispatchMessage(&msg);
    }
    if (auto* clicked = box.clickedButton()) {
      QMessageBox::StandardButton b = box.standardButton(clicked);
      for (const auto& c : choices) {
        if (c.button == b) answer = c.id;
      }
    } else if (choices.size() > 1) {
      answer = choices.back().id == IDCANCEL ? IDCANCEL : answer;
    }
    return answer;
  }

  void Beep(UINT) override { QApplication::beep(); }

  std::optional<std::string> BrowseForFolder(HWND owner, const std::string& title, const std::string& initial) override {
    QWidget* parent = nullptr;
    if (Window* w = FindWindowState(TopLevelOf(owner))) parent = Widget(*w);
    QString chosen = QFileDialog::getExistingDirectory(parent, QString::fromStdString(title), QString::fromStdString(initial),
                                                       QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
  }

  void SetBusyCursor(bool busy) override {
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (QApplication::overrideCursor()) {
      QApplication::restoreOverrideCursor();
    }
  }

  bool Wait(DWORD timeoutMs) override {
    if (!qApp) return false;
    QTimer timer;
    if (timeoutMs != INFINITE) {
      timer.setSingleShot(true);
      timer.start(static_cast<int>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF)));
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return true;
  }

  void Wake(DWORD) override {
    if (auto* dispatcher = QAbstractEventDispatcher::instance(qApp->thread())) dispatcher->wakeUp();
  }

 private:
  // Escape and Enter in one of the program's dialogs go to the dialog, as the dialog keyboard
  // expects; every other key stays with the widget that has the focus.
  class KeyFilter final : public QObject {
   protected:
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() != QEvent::KeyPress) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      UINT vk = 0;
      if (key->key() == Qt::Key_Escape) vk = VK_ESCAPE;
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) vk = VK_RETURN;
      auto* widget = qobject_cast<QWidget*>(object);
      if (!vk || !widget || !widget->window()) return false;
      QVariant handle = widget->window()->property("skyvaneHwnd");
      if (!handle.isValid()) return false;
      // Enter on a push button that has the focus presses that button, as in any dialog.
      if (vk == VK_RETURN && qobject_cast<QPushButton*>(widget) && widget->property("skyvaneHwnd").isValid()) {
        PostMessage(reinterpret_cast<HWND>(widget->property("skyvaneHwnd").toULongLong()), BM_CLICK, 0, 0);
        return true;
      }
      PostMessage(reinterpret_cast<HWND>(handle.toULongLong()), WM_KEYDOWN, vk, 0);
      return true;
    }
  };

  static QWidget* Make(Window& w, QWidget* parent) {
    HWND hwnd = w.hwnd;
    switch (w.kind) {
      case WindowKind::Dialog: {
        auto* d = new DialogWidget(hwnd);
        Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
        if (w.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (w.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
        d->setWindowFlags(flags);
        d->setFocusPolicy(Qt::ClickFocus);
        return d;
      }
      case WindowKind::Static: {
        DWORD type = w.style & SS_TYPEMASK;
        QWidget* s = nullptr;
        if (type == SS_BLACKFRAME) {
          s = new FrameWidget(parent);
        } else if (type == SS_BLACKRECT) {
          s = new QWidget(parent);
          s->setAutoFillBackground(true);
          QPalette pal = s->palette();
          pal.setColor(QPalette::Window, Qt::black);
          s->setPalette(pal);
        } else {
          auto* label = new QLabel(parent);
          // Text wraps only where the control has room for more than one line.
          label->setWordWrap(type != SS_ICON && w.rect.bottom - w.rect.top >= 26);
          if (type == SS_CENTER) label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
          if (type == SS_RIGHT) label->setAlignment(Qt::AlignRight | Qt::AlignTop);
          if (type == SS_LEFT) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
          s = label;
        }
        // Statics let clicks through to the dialog, as they do without SS_NOTIFY.
        s->setAttribute(Qt::WA_TransparentForMouseEvents);
        return s;
      }
      case WindowKind::Edit: {
        auto* e = new QLineEdit(parent);
        QObject::connect(e, &QLineEdit::textEdited, [hwnd](const QString& text) { SetTextFromUser(hwnd, text.toStdString()); });
        return e;
      }
      case WindowKind::Button: {
        DWORD type = w.style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
          auto* g = new QGroupBox(parent);
          g->setAttribute(Qt::WA_TransparentForMouseEvents);
          g->lower();
          return g;
        }
        QAbstractButton* b = nullptr;
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
          auto* r = new QRadioButton(parent);
          r->setAutoExclusive(false);
          b = r;
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
          b = new QCheckBox(parent);
        } else {
          b = new QPushButton(parent);
        }
        QObject::connect(b, &QAbstractButton::clicked, [hwnd, b] {
          // The control's state is the core's: undo Qt's own toggle and let the click decide.
          if (Window* state = FindWindowState(hwnd)) {
            QSignalBlocker block(b);
            b->setChecked(state->check != 0);
          }
          PostMessage(hwnd, BM_CLICK, 0, 0);
        });
        return b;
      }
      case WindowKind::Progress: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        return p;
      }
      case WindowKind::Trackbar: {
        auto* s = new QSlider((w.style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
        s->setTickPosition((w.style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBothSides);
        QObject::connect(s, &QSlider::sliderMoved, [hwnd](int value) {
          PostMessage(hwnd, WMX_USER_SCROLL, static_cast<WPARAM>(value), TB_THUMBTRACK);
        });
        QObject::connect(s, &QSlider::sliderReleased, [hwnd, s] {
          PostMessage(hwnd, WMX_USER_SCROLL, static_cast<WPARAM>(s->sliderPosition()), TB_THUMBPOSITION);
        });
        QObject::connect(s, &QAbstractSlider::actionTriggered, [hwnd, s](int action) {
          if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
          PostMessage(hwnd, WMX_USER_SCROLL, static_cast<WPARAM>(s->sliderPosition()), TB_THUMBPOSITION);
        });
        return s;
      }
      case WindowKind::ListView: {
        auto* l = new QListWidget(parent);
        l->setViewMode(QListView::ListMode);
        if ((w.style & LVS_TYPEMASK) == LVS_LIST) {
          l->setFlow(QListView::TopToBottom);
          l->setWrapping(true);
        }
        l->setSelectionMode((w.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                      : QAbstractItemView::ExtendedSelection);
        QObject::connect(l, &QListWidget::itemPressed, [hwnd, l](QListWidgetItem* item) {
          PostMessage(hwnd, WMX_USER_ITEM, static_cast<WPARAM>(l->row(item)), 0);
        });
        l->viewport()->installEventFilter(new DoubleClickFilter(hwnd, l));
        return l;
      }
      case WindowKind::VideoSurface: {
        auto* v = new VideoWidget(hwnd, parent);
        v->setAttribute(Qt::WA_TransparentForMouseEvents);
        return v;
      }
      default: return nullptr;
    }
  }

  // A double-click anywhere in a list view, on an item or not.
  class DoubleClickFilter final : public QObject {
   public:
    DoubleClickFilter(HWND hwnd, QListWidget* list) : QObject(list), hwnd_(hwnd), list_(list) {}

   protected:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() != QEvent::MouseButtonDblClick) return false;
      auto* mouse = static_cast<QMouseEvent*>(event);
      QListWidgetItem* item = list_->itemAt(mouse->position().toPoint());
      PostMessage(hwnd_, WMX_USER_ITEM, static_cast<WPARAM>(item ? list_->row(item) : -1), 1);
      return true;
    }

   private:
    HWND hwnd_;
    QListWidget* list_;
  };

  static void Place(Window& w) {
    QWidget* widget = Widget(w);
    int width = w.rect.right - w.rect.left;
    int height = w.rect.bottom - w.rect.top;
    if (w.style & WS_CHILD) {
      widget->setGeometry(w.rect.left, w.rect.top, width, height);
    } else {
      widget->setFixedSize(std::max(width, 1), std::max(height, 1));
      widget->move(w.rect.left, w.rect.top);
    }
  }

  static void Sync(Window& w, Change change) {
    QWidget* widget = Widget(w);
    QSignalBlocker block(widget);
    QString text = QString::fromStdString(w.text);
    if (change == Change::Text) {
      if (!(w.style & WS_CHILD)) {
        widget->setWindowTitle(text);
      } else if (auto* label = dynamic_cast<QLabel*>(widget)) {
        label->setText(text);
      } else if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
        if (edit->text() != text) edit->setText(text);
      } else if (auto* group = dynamic_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
      } else if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
        button->setText(text);
      }
    } else if (change == Change::State) {
      if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
        button->setCheckable(button->inherits("QRadioButton") || button->inherits("QCheckBox"));
        if (button->isCheckable()) button->setChecked(w.check != 0);
      } else if (auto* slider = dynamic_cast<QSlider*>(widget)) {
        slider->setRange(w.rangeMin, std::max(w.rangeMin, w.rangeMax));
        if (!slider->isSliderDown()) slider->setValue(w.pos);
      } else if (auto* bar = dynamic_cast<QProgressBar*>(widget)) {
        bar->setRange(w.rangeMin, std::max(w.rangeMin, w.rangeMax));
        bar->setValue(w.pos);
      } else if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
        edit->setReadOnly(w.readOnly);
      } else if (auto* list = dynamic_cast<QListWidget*>(widget)) {
        for (int i = 0; i < list->count() && i < static_cast<int>(w.items.size()); ++i) {
          list->item(i)->setSelected((w.items[i].state & LVIS_SELECTED) != 0);
        }
      }
    } else if (change == Change::Items) {
      if (auto* list = dynamic_cast<QListWidget*>(widget)) {
        list->clear();
        for (const ListItem& item : w.items) {
          auto* entry = new QListWidgetItem(QString::fromStdString(item.text), list);
          entry->setSelected((item.state & LVIS_SELECTED) != 0);
        }
      }
    } else if (change == Change::Icon) {
      if (!(w.style & WS_CHILD)) {
        HICON icon = w.bigIcon ? w.bigIcon : w.smallIcon;
        QImage image = ImageOf(GetIconImage(icon));
        widget->setWindowIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
      } else if (auto* label = dynamic_cast<QLabel*>(widget); label && w.icon) {
        QImage image = ImageOf(GetIconImage(w.icon));
        int size = GetSystemMetrics(SM_CXICON);
        label->setPixmap(QPixmap::fromImage(image.scaled(size, size)));
      }
    }
  }

  KeyFilter* keyFilter_;
};

}  // namespace

bool InstallQtBackend(int& argc, char** argv) {
  if (!QApplication::instance()) new QApplication(argc, argv);
  SetBackend(std::make_unique<QtBackend>());
  return true;
}

QWidget* QtWidgetOf(HWND hwnd) {
  Window* w = FindWindowState(hwnd);
  return w ? static_cast<QWidget*>(w->native) : nullptr;
}

}  // namespace win
