// Placeholders for the run control, the main timer, the device events, the
// acquisition view and the view refresh, so that the station window starts
// and closes before they exist. Each does the least that keeps the window
// consistent: no devices are initialised, so no run state ever changes.
#include "app/acq_view.h"
#include "app/commands.h"
#include "app/device_events.h"
#include "app/main_timer.h"
#include "app/run_control.h"
#include "app/view_refresh.h"
#include "platform/core/winuser.h"

struct AcqView {
    HWND graph = nullptr;
};
AcqView g_acqView;

int APP_IsRunCommand(int id) {
    switch (id) {
    case IDM_INIT: case IDM_PREPARE: case IDM_RUN: case IDM_PAUSE: case IDM_STOP: case IDM_ABORT:
    case IDM_CRITSTOP: case IDM_SPECTRUM: case IDM_ADDMARK: case IDM_SNAPSHOT: case IDM_AUTOZERO:
    case IDM_TESTOP: case IDM_MAKECW: case IDM_MAKENEXT: case IDM_LAMPSON: case IDM_LAMPSOFF:
    case IDM_PLOTSZERO: case IDM_PLOTSRESET: case IDM_ONESIGPERDEV:
        return 1;
    }
    return 0;
}
LRESULT APP_RunCommand(HWND, WPARAM, LPARAM) { return 0; }
void APP_MainTimerTick(HWND) {}
LRESULT APP_AppMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
int ACQ_SetGraph(AcqView* view, HWND graph) {
    if (view) view->graph = graph;
    return 0;
}
int ACQ_Build(AcqView*, ProgramSettings*, MethodRecord*) { return 0; }
int ACQ_Free(AcqView*) { return 0; }
int ACQ_HasData(const AcqView*) { return 0; }
int ACQ_FollowAxes(AcqView*, int, int, int) { return 0; }
int ACQ_ShowStatus(AcqView*, uint16_t*, int) { return 0; }
double ACQ_RunMinutes(const AcqView*, double) { return 0.0; }
int APP_RefreshMainView(HWND, MethodRecord* method) { return method ? 1 : 0; }
int APP_ShowInfo(HWND, MethodRecord*, SequenceRecord*, int) { return 1; }
int APP_PlaySoundEvent(ProgramSettings*, int) { return 0; }
