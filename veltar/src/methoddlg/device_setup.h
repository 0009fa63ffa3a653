// The setup dialog of one device of the working copy: its link (the
// driver's communication page or the generic one), the driver's parameter
// and start-up pages, its recorded signals and its name, with reading all
// parameters from the instrument and writing them to it. The pages edit
// the device in place: what a page stored stays, also after Cancel.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct DeviceContext;
struct CommLink;

// Messages of the setup dialog from its pages.
#define DSM_RELOAD (WM_USER + 15)     // every page shows the device again
#define DSM_STORE (WM_USER + 16)      // every page stores
#define DSM_STOREPAGE (WM_USER + 115) // the page wParam stores

// Template 2033, lParam = the DeviceContext.
INT_PTR CALLBACK MDL_DeviceSetupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The generic "Communication" page (template 2034), lParam = the device.
INT_PTR CALLBACK MDL_CommPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The "Miscellaneous" page (template 2039): the device's name.
INT_PTR CALLBACK MDL_DeviceNamePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// A page that only translates itself.
INT_PTR CALLBACK MDL_EmptyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Helpers of the communication page; 6 for a missing window or link.
int MDL_FillCommLists(HWND page, const CommLink* link);
int MDL_ShowCommPage(HWND page, CommLink* link);
int MDL_CommPageToLink(HWND page, CommLink* link);
void MDL_ShowLinkControls(HWND page, int linkType);
