#include "app/ui/capture_dialog_base.h"

CaptureDialogBase::CaptureDialogBase(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent) {}

CaptureDialogBase::~CaptureDialogBase() {
  for (BSTR& name : deviceNames) {
    if (name) SysFreeString(name);
    name = nullptr;
  }
}

LRESULT CaptureDialogBase::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOTION_END) OnMotionEnd(wParam, lParam);
  return CDialog::DefWindowProc(message, wParam, lParam);
}

int CaptureDialogBase::BuildCaptureGraph() { return 0; }

void CaptureDialogBase::TeardownGraph() {}

int CaptureDialogBase::StartDetection() { return 0; }

void CaptureDialogBase::StopDetection() {
  if (statusTimer) {
    KillTimer(statusTimer);
    statusTimer = 0;
  }
}

void CaptureDialogBase::ConfigureInputs() {}

void CaptureDialogBase::OnStatusTimer(UINT_PTR) {}

void CaptureDialogBase::OnMotionEnd(WPARAM, LPARAM) {}

bool CaptureDialogBase::HasCaptureGraph() const { return false; }

void CaptureDialogBase::FetchFrameForDisplay() {}

void CaptureDialogBase::SendThresholds(int, int) {}

LONG CaptureDialogBase::FrameWidth() const { return mdt_cx; }

namespace {

// The four members of each area in left, top, right, bottom order.
using AreaMembers = std::array<int SettingsStore::*, 4>;
constexpr std::array<AreaMembers, kAreaCount> kAreaMembers = {{
    {&SettingsStore::mdt_0left, &SettingsStore::mdt_0top, &SettingsStore::mdt_0right, &SettingsStore::mdt_0bottom},
    {&SettingsStore::mdt_1left, &SettingsStore::mdt_1top, &SettingsStore::mdt_1right, &SettingsStore::mdt_1bottom},
    {&SettingsStore::mdt_21left, &SettingsStore::mdt_2top, &SettingsStore::mdt_2right, &SettingsStore::mdt_2bottom},
    {&SettingsStore::mdt_3left, &SettingsStore::mdt_3top, &SettingsStore::mdt_3right, &SettingsStore::mdt_3bottom},
}};
constexpr std::array<int SettingsStore::*, kAreaCount> kAreaEnabled = {
    &SettingsStore::mdt_R0, &SettingsStore::mdt_R1, &SettingsStore::mdt_R2, &SettingsStore::mdt_R3};

}  // namespace

RECT CaptureDialogBase::AreaRect(int area) const {
  if (area < 0 || area >= kAreaCount) return RECT{0, 0, 0, 0};
  const auto& m = kAreaMembers[area];
  return RECT{this->*m[0], this->*m[1], this->*m[2], this->*m[3]};
}

void CaptureDialogBase::SetAreaRect(int area, const RECT& rect) {
  if (area < 0 || area >= kAreaCount) return;
  const auto& m = kAreaMembers[area];
  this->*m[0] = rect.left;
  this->*m[1] = rect.top;
  this->*m[2] = rect.right;
  this->*m[3] = rect.bottom;
  trackers[area].m_rect = rect;
}

int CaptureDialogBase::AreaEnabled(int area) const {
  return area >= 0 && area < kAreaCount ? this->*kAreaEnabled[area] : 0;
}
