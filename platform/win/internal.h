// Shared by the window system's own sources; not part of its interface.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/win/backend.h"
#include "platform/win/driver.h"

namespace win {

// The window's state from any thread (the table keeps it alive while the pointer is held).
std::shared_ptr<Window> SharedWindow(HWND hwnd);
// The answer of the test's folder-browser hook, or nullopt (cancel) without one.
std::optional<std::string> AnswerFolderBrowser(const std::string& title, const std::string& initial);

// Adds to the record of what the user saw (TakeUiEvents).
void RecordUiEvent(UiEvent::Kind kind, std::string text, std::string caption, UINT type, HWND hwnd);
// The background colour of dialogs, and of every picture before anything is drawn.
inline constexpr std::uint32_t kDialogBackground = 0xF0F0F0;

}  // namespace win
