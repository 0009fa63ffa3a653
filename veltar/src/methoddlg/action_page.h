// The "Actions" sub-page of the control page: which signals feed the five
// inputs of the control module, which device properties its five outputs
// drive, and which built-in module runs with which parameters.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct MethodRecord;

#define MDL_HELP_ACTIONS 18300
// Light red of a binding whose source is gone.
#define MDL_BADSOURCE_COLOR 0x8080FFu

// Menu commands of the source menu that are not a source position.
#define MDL_SOURCE_NONE (-2)
#define MDL_SOURCE_HIDE (-1)

// Template 2054, lParam = the working copy (MethodRecord*).
INT_PTR CALLBACK MDL_ActionTablePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// The five bindings of one side in the grid: "???" on a light-red row for a
// binding whose source no longer fits.
void MDL_FillIoGrid(HWND grid, int outputs, MethodRecord* copy);
// The row header as wide as its texts, the column over the rest.
void MDL_FitIoGrid(HWND grid);
// Shows the source menu of row on one side at a screen point and applies
// the choice to the working copy's binding.
void MDL_ChooseSourceMenu(HWND page, int outputs, uint32_t row, MethodRecord* copy, POINT at);
// The two columns of the module's parameter grid.
void MDL_SetupParamGrid(HWND grid);
// One row per shown parameter of the module (none: empty).
void MDL_FillParamGrid(HWND grid, struct ControlModule* module);
// A shown parameter's row is read-only exactly when the module hides it.
void MDL_LockParamRows(HWND grid, const struct ControlModule* module);
