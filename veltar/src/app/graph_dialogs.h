// Dialogs of the graph settings: "Graph advance settings" (the moving-axis
// parameters) and "Offset and scale settings" (one plot's multipliers,
// offsets and visibility, straight on the graph).
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

// The parameter record of the advance dialog, written by OK only.
struct GraphAdvance {
    int32_t MoveMode;
    double ResizeParam;
    double MoveStepParam;
    double MoveMinParam;
    int32_t UnderText;
};

#define IDC_ADV_MOVEMODE 13
#define IDC_ADV_RESIZE 15
#define IDC_ADV_STEP 17
#define IDC_ADV_MINRANGE 19
#define IDC_ADV_UNDERTEXT 20
#define IDC_OFS_GROUP 11
#define IDC_OFS_PLOTS 12
#define IDC_OFS_YMUL 15
#define IDC_OFS_YOFS 17
#define IDC_OFS_XMUL 19
#define IDC_OFS_XOFS 21
#define IDC_OFS_VISIBLE 22
#define IDC_OFS_ORIGIN 31
#define IDC_GDLG_OK 45
#define IDC_GDLG_APPLY 46

INT_PTR CALLBACK APP_GraphAdvanceDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// On template 2402 (IDD_DW_OFFSETSCALE, shared with the data window);
// lParam the graph.
INT_PTR CALLBACK APP_OffsetScaleDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
