// The method settings dialog: a modal editor of a working copy of the
// station's method, with six pages chosen from an icon list (Info,
// Analysis, Devices, Control, Process, Other). The copy goes back into the
// station's method only when OK is pressed and every page accepts its
// content, and only the sections that the run state allows; every change is
// written to the audit trail first.
//
// The pages and the frame speak the page protocol below. The page helpers
// (showing one page of an array, fitting a tab control to its pages,
// scrollable pages) are used by the device setup dialog and the station's
// on-line configuration window as well.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct MethodRecord;
struct ItemList;
struct UserDb;

// ---- Page protocol ------------------------------------------------------------------
// Frame to page: the page has just been shown.
#define MDLM_PAGESHOWN (WM_USER + 7)
// Frame to page: show the copy again. Page to frame (lParam = the page):
// relayed to every other page with lParam 0.
#define MDLM_RELOAD (WM_USER + 15)
// Frame to page: store the controls into the copy; lParam points to an int
// the page sets to a non-zero code (11) to refuse, or is null when relayed.
// Page to frame (lParam = the page): relayed to every other page.
#define MDLM_COMMIT (WM_USER + 16)
// Frame to page: wParam non-zero = everything editable; wParam 0 with
// lParam non-zero = device parameters only; both 0 = read-only.
#define MDLM_ENABLE (WM_USER + 17)

// Page slots, in list order; the "Process" slot has no page.
#define MDL_PAGE_INFO 0
#define MDL_PAGE_ANALYSIS 1
#define MDL_PAGE_DEVICES 2
#define MDL_PAGE_CONTROL 3
#define MDL_PAGE_PROCESS 4
#define MDL_PAGE_OTHER 5
#define MDL_PAGE_COUNT 6

// Results of the dialog.
#define MDL_RESULT_CANCELLED 0
#define MDL_RESULT_ACCEPTED 1
#define MDL_RESULT_PREPARE 0x81  // accepted while ready or paused, device settings changed

// Help file and topics.
#define MDL_HELP_FILE L"veltar_en.chm"
#define MDL_HELP_FRAME 16100
#define MDL_HELP_INFO 16200
#define MDL_HELP_ANALYSIS 16300
#define MDL_HELP_DEVICES 16400
#define MDL_HELP_CONTROL 16500
#define MDL_HELP_PROCESS 16600
#define MDL_HELP_OTHER 16700

// ---- What the dialog needs of the station beyond its method -----------------------
// The main window hands these in before it opens the dialog. users null:
// every right is granted; analysisCounter null: the "A" counter reads 0 and
// "Set" changes nothing; the program settings are SET_GetCurrent().
struct MdlStation {
    UserDb* users;
    int32_t* analysisCounter;
    int32_t timeUnit;  // the user's time unit (UNIT_ index), -1 = minutes
};
void MDL_SetStation(const MdlStation* station);
const MdlStation* MDL_GetStation();
// The station's user has one of the rights (USRA_ bits).
int MDL_HasRight(uint32_t bits);
// The module of the dialog templates (the program).
HINSTANCE MDL_Instance();
// The program folder with its trailing '/'; "" when unknown.
const wchar_t* MDL_ProgramFolder();
// Context help of the method dialog's help file.
void MDL_ShowHelp(DWORD topic);

// ---- The dialog ---------------------------------------------------------------------
// Template 2000; lParam = the station's MethodRecord. Ends with 0, 1 or 0x81.
INT_PTR CALLBACK MDL_MethodDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the dialog modally on method. The result as above; -1 when the
// dialog cannot be made.
INT_PTR MDL_RunMethodDialog(HWND owner, MethodRecord* method);
// While the dialog is open: its working copy and the device-name list the
// analysis page expands "%{name}" from (null otherwise).
MethodRecord* MDL_GetWorkingCopy();
ItemList* MDL_GetDeviceNameList();
// The frame window while open, else null.
HWND MDL_GetFrameWindow();
// The station's method being edited (null when no dialog is open), and the
// editing level of a device setup that its run state allows: 2 offline
// (or no dialog), 1 ready or paused, 0 otherwise.
MethodRecord* MDL_GetStationMethod();
int MDL_SetupLevel();

// ---- Page helpers -------------------------------------------------------------------
// Shows page index of the array (sends it MDLM_PAGESHOWN and repaints it)
// and hides every other one; empty slots are skipped.
void MDL_SelectPage(int index, int count, HWND* pages);
// -1 when count is 0, index is not below count or pages is null; else the
// index after MDL_SelectPage.
int MDL_ShowTabPage(int index, int count, HWND* pages);

// One control that MDL_FitTabPages moves with the tab control.
#define MDL_ALIGN_RIGHT 1
#define MDL_ALIGN_HCENTER 2
#define MDL_ALIGN_BOTTOM 4
#define MDL_ALIGN_VCENTER 8
struct MdlButtonAlign {
    int id;
    uint32_t flags;
};
struct MdlFitLimits {
    int minRight;         // minimum right edge of the tab control
    int minClientHeight;
    int extraLeft;        // extra left offset of the tab control
    int extraHeight;      // extra height below the tab items (negative = 0)
};
// Sizes the tab control, its pages, the listed buttons and the dialog to
// the largest page content. 1; 0 for a missing dialog.
int MDL_FitTabPages(HWND dialog, HWND tab, int pageCount, HWND* pages, int buttonCount,
                    const MdlButtonAlign* buttons, const MdlFitLimits* limits);
// Mode 0 horizontal, 1 vertical, 3 both; any other does nothing.
void MDL_FitPageScrollBars(HWND page, int mode);
// WM_HSCROLL/WM_VSCROLL of a scrollable page; nothing for other messages.
void MDL_ScrollPage(HWND page, UINT message, WPARAM wParam);
// EnumChildWindows callback: disables each child.
BOOL CALLBACK MDL_DisableChildProc(HWND child, LPARAM unused);
// A minimal scrollable page.
INT_PTR CALLBACK MDL_ScrollPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
