// Identifiers of the program's resources and of the controls of its dialogs.
#pragma once

#include "platform/com/wintypes.h"

inline constexpr UINT IDD_ABOUTBOX = 100;      // the About box
inline constexpr UINT IDS_ABOUTBOX = 101;      // the system-menu item that opens it
inline constexpr UINT IDD_SKYVANEFREE_DIALOG = 102;  // the main window
inline constexpr UINT IDR_MAINFRAME = 131;     // the program's icon

// The system-menu command of the About item.
inline constexpr UINT IDM_ABOUTBOX = 0x0010;

// Controls of the main window.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_DIR = 1002;
inline constexpr int IDC_BROWSE = 1006;
inline constexpr int IDC_SIZE_METER = 1007;
inline constexpr int IDC_SIZE_SLIDER = 1008;
inline constexpr int IDC_LEVEL_METER = 1009;
inline constexpr int IDC_CLIP_LIST = 1010;
inline constexpr int IDC_LEVEL_SLIDER = 1011;
inline constexpr int IDC_PANEL = 1015;
inline constexpr int IDC_PIN2 = 1042;
inline constexpr int IDC_PIN1 = 1043;
inline constexpr int IDC_PIN0 = 1044;
inline constexpr int IDC_RUN = 1055;
inline constexpr int IDC_HALF_RATE = 1059;
inline constexpr int IDC_FULL_RATE = 1063;
inline constexpr int IDC_PAL = 1067;

// Registers the dialog templates, the string and the icon with the window system; safe to call
// more than once.
void RegisterAppResources();
