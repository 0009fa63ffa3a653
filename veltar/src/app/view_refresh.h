// The main view's refresh after a method change, the information text and
// the sound events.
#pragma once

#include "platform/core/winuser.h"

struct MethodRecord;
struct SequenceRecord;
struct ProgramSettings;

// 1, 0 without a method.
int APP_RefreshMainView(HWND mainWindow, MethodRecord* method);
// Shows the live graph's plots by their hidden flags and names the shown
// ones' common quantity and unit on the graph's y axis and on the control
// bar's y label ("Absolute level [1]" when they differ; a method without
// signals keeps the label's placeholder). 0 without a graph.
int APP_ShowSignalPlots(HWND mainWindow);
// Refills the signal panel from the acquisition view's signals: a box a
// signal at the width of its value in the panel's fonts, titled as the
// settings say, coloured by the run state, with its tip and current value.
// 0 without a panel.
int APP_FillSignalPanel(HWND panel);
// Writes the information text: 1, also when the window or method is missing.
int APP_ShowInfo(HWND edit, MethodRecord* method, SequenceRecord* sequence, int recycleEdit);
// Plays a sound event when sounds are on.
int APP_PlaySoundEvent(ProgramSettings* settings, int event);
