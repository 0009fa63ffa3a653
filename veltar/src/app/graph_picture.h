// The main graph saved as an enhanced metafile: under a name the user picks,
// or, when the control program asks for a picture during a run, under an
// automatic name in the method's data folder without a dialog.
#pragma once

#include "platform/core/winuser.h"

// IDM_GRAPH_SAVEEMF: a high word of 6 or more is the control program's
// request (automatic name "%X_%i_%c_%t.emf"). 1 when the picture was
// written; 0 when cancelled, when no name could be built or the graph
// could not be written (then the process log tells the file and the error,
// and an error box tells the user who chose the file).
int APP_SaveGraphPicture(HWND mainWindow, WPARAM wParam);
