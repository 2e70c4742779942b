#include "platform/dshow/runtime/ui_lockstep.h"

#include <atomic>

#include "platform/dshow/filters/sources/source_timeline.h"
#include "platform/kernel/kernel.h"
#include "platform/win/user.h"

namespace {

std::atomic<DWORD> g_uiThread{0};

std::uint64_t PostMark() {
  DWORD thread = g_uiThread.load();
  return thread ? GetPostedMessageMark(thread) : 0;
}

bool Handled(std::uint64_t mark) {
  DWORD thread = g_uiThread.load();
  return !thread || PostedMessagesHandled(thread, mark);
}

}  // namespace

void AdoptUiThreadForLockstep() {
  sources::UiLockstepHooks current = sources::CurrentUiLockstepHooks();
  if (current.postMark && current.postMark != &PostMark) return;  // the process chose its own
  g_uiThread.store(GetCurrentThreadId());
  if (!current.postMark) sources::SetUiLockstepHooks({&PostMark, &Handled});
}
