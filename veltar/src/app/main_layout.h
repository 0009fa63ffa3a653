// The children of the main window: rebar with the main toolbar and the
// control bar, panel buttons, information text, graph, signal panel and
// status bar; their creation and their places.
#pragma once

#include "platform/core/winuser.h"

#define IDC_REBAR 500
#define IDC_STATUSBAR 502
#define IDC_TOOLBAR 503
#define IDC_CONTROLBAR 504
#define IDC_OVERVIEW 512
#define IDC_INFOTEXT 513
#define IDC_BTN_ADDMARK 514
#define IDC_GRP_MARKS 515
#define IDC_BTN_AUTOZERO 516
#define IDC_GRP_DEVICES 517
#define IDC_BTN_SPECTRUM 518
#define IDC_GRAPH 520
#define IDC_SIGNALPANEL 521
#define IDC_GRP_OPERATIONS 522
#define IDC_BTN_CRITSTOP 523
#define IDC_GRP_FC 525
#define IDC_BTN_MAKECW 526
#define IDC_BTN_MAKENEXT 527
#define IDC_BAR_XLABEL 531
#define IDC_BAR_XMIN 532
#define IDC_BAR_XSEP 533
#define IDC_BAR_XMAX 534
#define IDC_BAR_YLABEL 535
#define IDC_BAR_YMIN 536
#define IDC_BAR_YSEP 537
#define IDC_BAR_YMAX 538
#define IDC_ICON_RUNSTATE 550
#define IDC_ICON_ERROR 551
#define IDC_ICON_LOCK 552

int APP_CreateChildren(HINSTANCE instance, HWND mainWindow, int width, int height);
int APP_LayoutChildren(HWND mainWindow, int width, int height, int sizeClass);
LRESULT CALLBACK APP_ControlBarProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
int APP_ReleaseControlBar(HWND mainWindow);
HWND APP_GetBarItem(HWND mainWindow, int id);
int APP_SetYAxisLabel(HWND controlBar, const wchar_t* quantity, const wchar_t* unit);
