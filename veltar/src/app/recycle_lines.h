// The recycle lines over the station's live graph: the method's recycle
// starting time and R1..Rn one retention time apart, shown as vertical
// marks that the user can drag; the release writes the new time back into
// the method.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct RecycleSettings;
struct DefaultUnits;
struct MethodRecord;

#define RCE_MAX_LINES 50
#define RCE_MARK_TAG 0xABCDDCBAu

struct RecycleEdit {
    int32_t mode;  // 0 hidden, 1 shown, 2 dragging the starting line, 3 dragging an R line
    int32_t count;
    double dragX;
    double start;
    double period;
    int32_t styleA, styleB;
    int32_t valueMark;
    int32_t startMark;
    int32_t lineMarks[RCE_MAX_LINES];
    int32_t hoverKind;   // 0 nothing, 1 the starting line, 2 an R line
    int32_t hoverIndex;  // the R line, from 0
};

extern RecycleEdit g_recycleEdit;

int RCE_Init(RecycleEdit* edit);
int RCE_CreateMarks(HWND graph, RecycleEdit* edit, const RecycleSettings* settings);
int RCE_UpdateMarks(HWND graph, RecycleEdit* edit, const DefaultUnits* units);
int RCE_DeleteMarks(HWND graph, RecycleEdit* edit);
int RCE_HitTest(HWND graph, HINSTANCE instance, int mouseX, RecycleEdit* edit, int* index);
int RCE_ShowStatus(HWND window, int statusId, const RecycleEdit* edit, const DefaultUnits* units);
// The end of a drag at graph x: the new starting or retention time stored
// into the method when it differs (then 1), reconciled with the dead volume.
int RCE_FinishDrag(RecycleEdit* edit, double x, MethodRecord* method);
// While the lines are shown: made again from the method (after the graph
// or the method changed), back in the shown state. 1 when they are off; 0
// without an argument.
int APP_RefreshRecycleMarks(HWND mainWindow, MethodRecord* method, RecycleEdit* edit, const int* timeUnit);
