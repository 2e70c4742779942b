// SkyvaneFree: the desktop program. It runs in a Qt window when a display is there, and on the
// headless window system otherwise.
#include <cstdlib>

#include "app/ui/capture_app.h"
#include "platform/win/qt/qt_backend.h"

CaptureApp theApp;

int main(int argc, char** argv) {
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
  if (display) win::InstallQtBackend(argc, argv);
  return AfxWinMain();
}
