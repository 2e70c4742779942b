// The Qt backend of the window system: every dialog becomes a real top-level widget with its
// controls placed where the core put them, message boxes are QMessageBox, beeps QApplication::beep,
// the folder browser QFileDialog, and the user's actions reach the program as window messages.
#pragma once

#include <memory>

#include "platform/win/backend.h"

class QWidget;

namespace win {

// Creates the QApplication when there is none yet (argc and argv must outlive it) and installs
// the Qt backend. Call on the thread that will run the program's message loop, before its first
// window. Returns false when Qt cannot start (no display).
bool InstallQtBackend(int& argc, char** argv);

// The widget that shows a window, or null (for tests: screenshots, geometry).
QWidget* QtWidgetOf(HWND hwnd);

}  // namespace win
