// The ZEZ7000's XY calibration wizard: the user steers the needle above
// three reference tubes (the first tube of each rack and the first tube of
// rack B's last column), the motor step counts found there are stored, and
// the module derives its position constants from them. The wizard opens the
// module itself and owns the link while it runs; the module is kept in
// REMOTE meanwhile.
#include "drivers/frame_b/zez7000.h"

#if VELTAR_DRIVER_PAGES

#include <cmath>
#include <cstring>
#include <new>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_b/dlb_frame.h"
#include "foundation/clock.h"
#include "foundation/paths.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/winerror.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/jpeg_bitmap.h"
#include "foundation/ui/placement.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// Runs a modal dialog around one heap-held state object that the window messages share through the
// dialog's user data. The run function opens and homes the module, then starts the dialog, whose
// set-up loads the rack definitions and drives to position A. Jog buttons only add to a pending
// offset; the timer sends that offset, then reads the position back and watches for link errors.
// Storing a position records millimetres for the grid and motor steps for the module, and moves on
// to the next one. Go and store ids must stay consecutive, because positions are computed from
// them.
enum : int {
    kInstruction = 5001,
    kPicture = 5002,
    kRacks = 5003,
    kGoA = 5004,
    kGoB = 5005,
    kGoC = 5006,
    kHome = 5008,
    kUp = 5009,
    kDown = 5010,
    kLeft = 5011,
    kRight = 5012,
    kGrid = 5015,
    kStoreA = 5021,
    kCalibrate = 5024,
    kInfoButton = 5025,
    kLink = 5030,
};
// The stored bit of position n is kStoredA << n, so A, B and C take 2, 4 and 8; a new flag must
// stay clear of these.
enum : uint32_t { kRacksValid = 1, kStoredA = 2, kCalibrated = 16 };
constexpr UINT_PTR kTimer = 1;
constexpr UINT kTimerMs = 250;
constexpr double kRepeatMs = 200;
// The repeats after which a held button moves whole millimetres: the first
// 41 commands of a run move 0.1 mm each.
constexpr int kFastAfter = 40;
constexpr UINT kStoreSettings = WM_USER + 115;

// Created in WM_INITDIALOG and deleted in WM_DESTROY. It owns the bitmaps but only borrows dev,
// which the caller of the dialog closes.
struct Wizard {
    DeviceContext* dev = nullptr;
    int step = 0;
    uint32_t flags = 0;
    int errors = 0;
    int repeat = 0;
    int lastButton = 0;
    // Far in the past, so the first click can never count as a repeat.
    double lastClick = -1e9;
    double stepSize = 0.1;
    // Movement in mm asked for but not yet sent. Tick sends and clears it; whatever sends an
    // absolute move or homes must clear it too, or the next tick would shift the needle off the
    // target.
    double dx = 0, dy = 0;
    HBITMAP pictures[3] = {};
    wchar_t text[512] = {};
    // Raw words from the module; those from index 4 on are read as floats through Float(). Index 8
    // is the rack gap that PlaceOf adds.
    uint32_t pos[11] = {};
    uint8_t racks[3] = {};
    uint8_t defA[NVF_RACKDEF_BYTES] = {};
    uint8_t defB[NVF_RACKDEF_BYTES] = {};
    // Millimetres, used for the grid and for going back to a stored position. The calibration
    // itself sends the step counts below.
    double stored[3][2] = {};
    uint32_t steps[3][2] = {};
};

const wchar_t* T(const wchar_t* english) { return TR_TranslateDevText(english); }

// Null until WM_INITDIALOG has stored the pointer and again after WM_DESTROY, so message handlers
// must test it.
Wizard* Of(HWND dialog) { return reinterpret_cast<Wizard*>(GetWindowLongPtrW(dialog, GWLP_USERDATA)); }

// Reinterprets the bits rather than converting the number: 0x3F800000 gives 1.0, not 1065353216.
// The memcpy avoids breaking the aliasing rules.
float Float(uint32_t word) {
    float f = 0;
    std::memcpy(&f, &word, 4);
    return f;
}

uint16_t Get16(const uint8_t* def, int at) { return DLB_Get16(def + at); }
int Columns(const uint8_t* def) { return def[48]; }
int Rows(const uint8_t* def) { return def[49]; }
// Tubes are counted down each column, so the last column starts after all the earlier ones: 12
// columns of 5 rows give 11 * 5 + 1 = 56, shown as B56.
int TubeC(const Wizard& w) { return (Columns(w.defB) - 1) * Rows(w.defB) + 1; }

// Where a position lies by the racks' definitions, in mm.
void PlaceOf(const Wizard& w, int step, double* x, double* y) {
    // Definitions hold tenths of a millimetre relative to their own rack, so both rack B positions
    // need the gap added in X. A raw X of 200 with a gap of 110.5 mm gives 20.0 + 110.5 = 130.5
    // mm.
    const double gap = Float(w.pos[8]);
    if (step == 0) {
        *x = Get16(w.defA, 40) * 0.1;
        *y = Get16(w.defA, 42) * 0.1;
    } else if (step == 1) {
        *x = Get16(w.defB, 40) * 0.1 + gap;
        *y = Get16(w.defB, 42) * 0.1;
    } else {
        *x = Get16(w.defB, 44) * 0.1 + gap;
        *y = Get16(w.defB, 46) * 0.1;
    }
}

HWND Child(HWND dialog, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy, int id) {
    return UTL_CreateChildControl(dialog, 0, cls, text, style, x, y, cx, cy, id);
}

// Takes the column before the row, the same order as TableCellPos.
void SetCell(HWND grid, uint32_t column, uint32_t row, const wchar_t* text) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.data = const_cast<wchar_t*>(text);
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

void BuildGrid(HWND dialog) {
    HWND t = Child(dialog, L"VslTableClass", L"", WS_TABSTOP, 18, 256, 488, 80, kGrid);
    if (!t) return;
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 1);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, 0);
    SendMessageW(t, VSLM_TABLE_SETPROP, VSLP_TABLE_READONLY, 1);
    // Emptying the table first makes the two inserts below give exactly three columns and three
    // rows, which FillGrid relies on.
    SendMessageW(t, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(t, VSLM_TABLE_INSERTCOLS, 0, 3);
    SendMessageW(t, VSLM_TABLE_INSERTROWS, 0, 3);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_FLAGS;
    ch.visible = 1;
    ch.flags = THF_OWNTEXT;
    SendMessageW(t, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_FLAGS | THI_SIZE;
    rh.visible = 1;
    rh.flags = THF_OWNTEXT;
    rh.width = 24;
    SendMessageW(t, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    const wchar_t* headers[3] = {L"Previous position", L"New position", L"Error"};
    // Together with the 24 wide row header these make 486, which just fits the control's width of
    // 488.
    const uint32_t widths[3] = {162, 162, 138};
    for (uint32_t c = 0; c < 3; ++c) {
        TableColumnInfo ci{};
        ci.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC | TCI_VISIBLE;
        ci.visible = 1;
        ci.width = widths[c];
        ci.spec.type = TCT_STRING;
        PLT_swprintf(ci.header, 128, L"%s", T(headers[c]));
        SendMessageW(t, VSLM_TABLE_SETCOL, c, reinterpret_cast<LPARAM>(&ci));
    }
    for (uint32_t r = 0; r < 3; ++r) {
        TableRowInfo ri{};
        ri.mask = TRI_HEADER;
        // Row r is position r: 0, 1 and 2 become A, B and C, matching the index used for stored
        // and for the flag bits.
        PLT_swprintf(ri.header, 32, L"%c", static_cast<wchar_t>(L'A' + r));
        SendMessageW(t, VSLM_TABLE_SETROW, r, reinterpret_cast<LPARAM>(&ri));
    }
}

// Rewrites all nine cells from the flags and the stored values, so it can be called after any
// change. A cell whose data is not valid gets an empty string, which also wipes what it showed
// before.
void FillGrid(HWND dialog, Wizard& w) {
    HWND t = GetDlgItem(dialog, kGrid);
    if (!t) return;
    for (int r = 0; r < 3; ++r) {
        wchar_t prev[64] = {}, now[64] = {}, error[64] = {};
        double px = 0, py = 0;
        const bool valid = (w.flags & kRacksValid) != 0;
        const bool stored = (w.flags & (kStoredA << r)) != 0;
        if (valid) {
            PlaceOf(w, r, &px, &py);
            PLT_swprintf(prev, 64, L"X: %.1f mm; Y: %.1f mm", px, py);
        }
        if (stored) PLT_swprintf(now, 64, L"X: %.1f mm; Y: %.1f mm", w.stored[r][0], w.stored[r][1]);
        // New minus previous: 125.8 found where the definition says 125.5 shows as 0.3 mm.
        if (valid && stored) PLT_swprintf(error, 64, L"X: %.1f mm; Y: %.1f mm", w.stored[r][0] - px, w.stored[r][1] - py);
        SetCell(t, 0, static_cast<uint32_t>(r), prev);
        SetCell(t, 1, static_cast<uint32_t>(r), now);
        SetCell(t, 2, static_cast<uint32_t>(r), error);
    }
    SendMessageW(t, VSLM_TABLE_REDRAW, 0, 0);
}

// Walks the ids from Store A to Calibrate, so any control given an id in that range is switched as
// well.
void EnableStores(HWND dialog, bool on) {
    for (int id = kStoreA; id <= kCalibrate; ++id) EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE);
}

// Reads in order of need: the gap for PlaceOf, then the rack codes, then the definition each code
// selects. After the first failed rack read the later ones are skipped and the racks count as
// invalid. Returns 1 if the wizard can go on, or 0 after it has ended the dialog. Stored flags
// survive a successful reload, so positions already found are kept after a link error.
int LoadRacks(HWND dialog, Wizard& w) {
    DeviceContext* dev = w.dev;
    NVF_ReadCalibPosInfo(dev, w.pos);
    int r = NVF_ReadRacks(dev, w.racks);
    uint32_t lenA = 0, lenB = 0;
    if (!r) r = NVF_ReadRackDef(dev, w.racks[0], w.defA, &lenA);
    if (!r) r = NVF_ReadRackDef(dev, w.racks[1], w.defB, &lenB);
    // The precision of 5 bounds the read of each name, so the name needs no terminator within the
    // definition.
    PLT_swprintf(w.text, 512, L"Rack A = %.*S; Rack B = %.*S", 5, reinterpret_cast<const char*>(w.defA + 28), 5,
                 reinterpret_cast<const char*>(w.defB + 28));
    SetDlgItemTextW(dialog, kRacks, w.text);
    PLT_swprintf(w.text, 512, L"B%02d", TubeC(w));
    SetDlgItemTextW(dialog, kGoC, w.text);
    const bool invalid = r != 0 || w.racks[0] == 0xFF || w.racks[1] == 0xFF || w.defA[2] != 0 ||
                         Columns(w.defA) * Rows(w.defA) <= 1 || Columns(w.defB) * Rows(w.defB) <= 1;
    if (invalid) {
        w.flags = 0;
        EnableStores(dialog, false);
        // The message box runs its own message loop, so a live timer would go on ticking behind
        // it.
        KillTimer(dialog, kTimer);
        DEV_MessageBox(dialog, T(L"Selected racks are invalid or not supported for calibration!"), T(L"Error"),
                       L"ZEZ7000_racks", MB_OK | MB_ICONERROR);
        EndDialog(dialog, -1);
        return 0;
    }
    w.flags |= kRacksValid;
    FillGrid(dialog, w);
    return 1;
}

// Drives to a position and sets the instruction, the picture and the buttons for it. The step must
// be 0 to 2, as it indexes the arrays, and the rack definitions must be loaded. It is used by the
// go buttons, by Store and at start-up.
void GoTo(HWND dialog, Wizard& w, int step) {
    w.dx = w.dy = 0;
    double x = 0, y = 0;
    // A position already stored wins over the computed one, so coming back shows the user the
    // place found earlier.
    if (w.flags & (kStoredA << step)) {
        x = w.stored[step][0];
        y = w.stored[step][1];
    } else {
        PlaceOf(w, step, &x, &y);
    }
    NVF_MoveXY(w.dev, x, y);
    w.step = step;
    const wchar_t letter = static_cast<wchar_t>(L'A' + step);
    const wchar_t rack = step == 0 ? L'A' : L'B';
    const int tube = step == 2 ? TubeC(w) : 1;
    PLT_swprintf(w.text, 512,
                 T(L"Navigate needle above tube %c%02d (position %c). Press button \"%s %c\". If all positions A, B "
                   L"and C are stored, press \"Calibrate\"."),
                 rack, tube, letter, T(L"Store"), letter);
    SetDlgItemTextW(dialog, kInstruction, w.text);
    SendMessageW(GetDlgItem(dialog, kPicture), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(w.pictures[step]));
    // Only the current position's button is enabled, so B cannot be stored while the wizard stands
    // at A. Calibrate lies outside this loop and keeps its state.
    for (int i = 0; i < 3; ++i) EnableWindow(GetDlgItem(dialog, kStoreA + i), i == step ? TRUE : FALSE);
    // This has to follow the enabling above, since a disabled window cannot take the focus.
    SetFocus(GetDlgItem(dialog, kStoreA + step));
}

// Only what the user typed moves the needle: an edit that merely lost the
// focus still shows the last position read, which may be older than a
// movement just sent.
void MoveToEdits(HWND dialog, Wizard& w) {
    HWND ex = GetDlgItem(dialog, NVF_XPOS);
    HWND ey = GetDlgItem(dialog, NVF_YPOS);
    if (!SendMessageW(ex, EM_GETMODIFY, 0, 0) && !SendMessageW(ey, EM_GETMODIFY, 0, 0)) return;
    // Clearing both marks makes each entry move the needle once and lets ShowEdit refresh the
    // fields again. If just one field was typed in, the other contributes the value it shows.
    SendMessageW(ex, EM_SETMODIFY, FALSE, 0);
    SendMessageW(ey, EM_SETMODIFY, FALSE, 0);
    w.dx = w.dy = 0;
    wchar_t x[32] = {}, y[32] = {};
    GetDlgItemTextW(dialog, NVF_XPOS, x, 32);
    GetDlgItemTextW(dialog, NVF_YPOS, y, 32);
    NVF_MoveXY(w.dev, std::wcstod(x, nullptr), std::wcstod(y, nullptr));
}

void ShowEdit(HWND dialog, int id, double value) {
    HWND edit = GetDlgItem(dialog, id);
    // Text the user is still typing must not be overwritten by the periodic reading.
    if (!edit || SendMessageW(edit, EM_GETMODIFY, 0, 0)) return;
    wchar_t text[32];
    PLT_swprintf(text, 32, L"%.1f", value);
    wchar_t shown[32] = {};
    GetWindowTextW(edit, shown, 32);
    // Rewriting identical text four times a second would flicker and reset the caret.
    if (std::wcscmp(shown, text) != 0) SetWindowTextW(edit, text);
}

// Sends the pending movement before reading, so clicks made between two ticks go out as one
// command: three clicks of 0.1 mm become a single move of 0.3 mm.
void Tick(HWND dialog, Wizard& w) {
    if (w.dx != 0 || w.dy != 0) {
        NVF_MoveRelXY(w.dev, w.dx, w.dy);
        w.dx = w.dy = 0;
    }
    double x = 0, y = 0;
    if (NVF_ReadXY(w.dev, &x, &y)) {
        ++w.errors;
        SetDlgItemTextW(dialog, kLink, T(L"Communication error!"));
    } else {
        // Only consecutive failures count; one good reading starts the count again.
        w.errors = 0;
        ShowEdit(dialog, NVF_XPOS, x);
        ShowEdit(dialog, NVF_YPOS, y);
        SetDlgItemTextW(dialog, kLink, T(L"Ready"));
    }
    // True on the fifth failure in a row. The timer is stopped first so that no further ticks
    // arrive, and raise more boxes, while this one is open.
    if (w.errors > 4) {
        KillTimer(dialog, kTimer);
        DEV_MessageBox(dialog, T(L"Communication error!"), T(L"Error"), L"ZEZ7000_calib", MB_OK | MB_ICONERROR);
        // One more try after the user has closed the box: if it fails the wizard ends, otherwise
        // the racks are read again and the timer restarts.
        if (NVF_ReadXY(w.dev, nullptr, nullptr)) {
            EndDialog(dialog, -1);
            return;
        }
        w.errors = 0;
        SendMessageW(dialog, NVF_CM_LOADRACKS, 0, 0);
        SetTimer(dialog, kTimer, kTimerMs, nullptr);
    }
}

// Every button goes through the acceleration: the same button within 200 ms
// counts up; any slower or other command starts again at 0.1 mm.
void Accelerate(Wizard& w, int id) {
    const double now = CLK_NowMs();
    if (id == w.lastButton && now - w.lastClick < kRepeatMs) {
        ++w.repeat;
        // The first click leaves repeat at 0 and the 41st brings it to 40, still 0.1 mm; the 42nd
        // makes it 41 and switches to 1 mm.
        if (w.repeat > kFastAfter) w.stepSize = 1.0;
    } else {
        w.repeat = 0;
        w.stepSize = 0.1;
    }
    w.lastButton = id;
    w.lastClick = now;
}

// Records the current position twice, in millimetres and in motor steps, then goes on to the next
// position.
void Store(HWND dialog, Wizard& w, int which) {
    NVF_ReadXY(w.dev, nullptr, nullptr);
    w.stored[which][0] = w.dev->params[NVF_XPOS].val.d;
    w.stored[which][1] = w.dev->params[NVF_YPOS].val.d;
    if (NVF_ReadSteps(w.dev, &w.steps[which][0], &w.steps[which][1])) w.steps[which][0] = w.steps[which][1] = 0;
    // Must be set before FillGrid, which shows the new values only for positions marked as stored.
    w.flags |= kStoredA << which;
    FillGrid(dialog, w);
    // Wraps round: after C, (2 + 1) % 3 leads back to A.
    GoTo(dialog, w, (which + 1) % 3);
    if (which == 2) EnableWindow(GetDlgItem(dialog, kCalibrate), TRUE);
}

// Sends the three step pairs in the order A, B, C. On failure the flags and values stay, so the
// user can try again without finding the positions anew.
void Calibrate(HWND dialog, Wizard& w) {
    const uint32_t steps[6] = {w.steps[0][0], w.steps[0][1], w.steps[1][0], w.steps[1][1], w.steps[2][0], w.steps[2][1]};
    if (NVF_StoreCalibration(w.dev, steps)) {
        FillGrid(dialog, w);
        DEV_MessageBox(dialog, T(L"Calibration failed!"), T(L"Error"), L"ZEZ7000_cal", MB_OK | MB_ICONERROR);
        return;
    }
    // The module has now derived new constants, so the local copy is read again; otherwise the
    // grid and GoTo would go on using the old rack gap.
    NVF_ReadCalibPosInfo(w.dev, w.pos);
    // Drops the three stored bits: flags of 15 become 1 | 16 = 17. The grid then blanks its new
    // and error columns, and GoTo returns to computed positions.
    w.flags = (w.flags & ~(kStoredA | kStoredA << 1 | kStoredA << 2)) | kCalibrated;
    EnableWindow(GetDlgItem(dialog, kCalibrate), FALSE);
    FillGrid(dialog, w);
    DEV_MessageBox(dialog, T(L"Calibration done."), T(L"Message"), L"ZEZ7000_cal", MB_OK | MB_ICONINFORMATION);
}

void ShowInfo(HWND dialog, Wizard& w) {
    PLT_swprintf(w.text, 512,
                 L"Ref. pos: %.2f mm, %.2f mm\r\nHome pos: %.2f mm, %.2f mm\r\nRack gap: %.2f mm\r\nCoef-mm: %.2f, "
                 L"%.2f\r\n",
                 Float(w.pos[4]), Float(w.pos[5]), Float(w.pos[6]), Float(w.pos[7]), Float(w.pos[8]), Float(w.pos[9]),
                 Float(w.pos[10]));
    DEV_MessageBox(dialog, w.text, T(L"Message"), L"ZEZ7000_cal", MB_OK | MB_ICONINFORMATION);
}

// Creates the controls at unscaled coordinates, so it has to run before the dialog is scaled to
// the DPI. The store buttons and Calibrate start disabled until GoTo and Store enable them.
void Build(HWND dialog, Wizard& w) {
    Child(dialog, L"Button", T(L"Instructions"), BS_GROUPBOX, 10, 10, 504, 128, -1);
    Child(dialog, L"Static", T(L"Help"), SS_LEFT, 18, 36, 234, 88, kInstruction);
    Child(dialog, L"Static", L"", SS_BITMAP | SS_CENTERIMAGE, 272, 23, 234, 110, kPicture);
    Child(dialog, L"Button", T(L"Calibration"), BS_GROUPBOX, 10, 142, 504, 238, -1);
    Child(dialog, L"Static", L"Rack A = ?; Rack B = ?", SS_LEFT, 18, 168, 234, 22, kRacks);
    // The parameter number doubles as the control id: MoveToEdits, ShowEdit and WM_COMMAND all
    // find the two edits by it.
    DUI_CreateParamControl(dialog, NVF_XPOS, w.dev, DUC_EDIT, nullptr, 0, 7);
    DUI_CreateParamControl(dialog, NVF_YPOS, w.dev, DUC_EDIT, nullptr, 0, 8);
    // BN is only a placeholder; LoadRacks replaces it with the real tube number.
    const wchar_t* goes[3] = {L"A01", L"B01", L"BN"};
    for (int i = 0; i < 3; ++i) Child(dialog, L"Button", goes[i], WS_TABSTOP, 272 + 78 * i, 168, 78, 22, kGoA + i);
    Child(dialog, L"Button", T(L"Up (&W)"), WS_TABSTOP, 350, 190, 78, 22, kUp);
    Child(dialog, L"Button", T(L"Home (&H)"), WS_TABSTOP, 428, 190, 78, 22, kHome);
    Child(dialog, L"Button", T(L"Left (&A)"), WS_TABSTOP, 272, 212, 78, 22, kLeft);
    Child(dialog, L"Button", T(L"Down (&S)"), WS_TABSTOP, 350, 212, 78, 22, kDown);
    Child(dialog, L"Button", T(L"Right (&D)"), WS_TABSTOP, 428, 212, 78, 22, kRight);
    BuildGrid(dialog);
    for (int i = 0; i < 3; ++i) {
        wchar_t text[32];
        PLT_swprintf(text, 32, L"%s %c", T(L"Store"), static_cast<wchar_t>(L'A' + i));
        Child(dialog, L"Button", text, WS_TABSTOP | WS_DISABLED, 18 + 83 * i, 344, 75, 22, kStoreA + i);
    }
    Child(dialog, L"Button", T(L"Calibrate"), WS_TABSTOP | WS_DISABLED, 356, 344, 125, 22, kCalibrate);
    Child(dialog, L"Button", L"i", WS_TABSTOP, 481, 344, 25, 22, kInfoButton);
    Child(dialog, L"Static", L"?", SS_LEFT, 10, 388, 250, 22, kLink);
    Child(dialog, L"Button", T(L"Cancel"), WS_TABSTOP, 439, 388, 75, 22, IDCANCEL);
    wchar_t folder[MAX_PATH] = {};
    UTL_GetModuleDirW(folder, MAX_PATH);
    const wchar_t* files[3] = {L"zez7000_calib_a.jpg", L"zez7000_calib_b.jpg", L"zez7000_calib_c.jpg"};
    for (int i = 0; i < 3; ++i) {
        wchar_t path[MAX_PATH];
        // There is no separator after the first %s, so the folder has to end with one.
        PLT_swprintf(path, MAX_PATH, L"%sdevices/pics/%s", folder, files[i]);
        // May be null if loading fails; the clean-up skips such entries.
        w.pictures[i] = JPG_LoadBitmap(path);
    }
}

}  // namespace

INT_PTR CALLBACK NVF_CalibrateDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Wizard* w = Of(dialog);
    switch (message) {
        case WM_INITDIALOG: {
            w = new (std::nothrow) Wizard;
            if (!w) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            w->dev = reinterpret_cast<DeviceContext*>(lParam);
            // Has to come before the messages sent below, whose handlers fetch the wizard from
            // here.
            SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
            SetWindowPos(dialog, nullptr, 0, 0, 524, 440, SWP_NOMOVE | SWP_NOZORDER);
            Build(dialog, *w);
            UTL_ScaleDialogToDpi(dialog);
            UTL_CenterOnMonitor(dialog);
            // The position is only visited if the racks were accepted; the answer is LoadRacks'
            // return value, passed back through DWLP_MSGRESULT.
            if (SendMessageW(dialog, NVF_CM_LOADRACKS, 0, 0)) SendMessageW(dialog, NVF_CM_GOTO, 0, 0);
            SetTimer(dialog, kTimer, kTimerMs, nullptr);
            // FALSE keeps the focus that GoTo put on the store button; TRUE would let the dialog
            // manager choose a control.
            return FALSE;
        }
        case WM_TIMER:
            if (w && wParam == kTimer) Tick(dialog, *w);
            return TRUE;
        case NVF_CM_LOADRACKS:
            // A dialog procedure's own return value only says that the message was handled, so the
            // result for SendMessageW has to be left in DWLP_MSGRESULT.
            if (w) SetWindowLongPtrW(dialog, DWLP_MSGRESULT, LoadRacks(dialog, *w));
            return TRUE;
        case NVF_CM_GOTO:
            // Both checks protect GoTo: it needs loaded definitions and an index below 3.
            if (w && (w->flags & kRacksValid) && wParam < 3) GoTo(dialog, *w, static_cast<int>(wParam));
            return TRUE;
        case NVF_CM_MOVETOEDITS:
            if (w) MoveToEdits(dialog, *w);
            return TRUE;
        case NVF_CM_FILLGRID:
            if (w) FillGrid(dialog, *w);
            return TRUE;
        case WM_COMMAND: {
            if (!w) break;
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Handled before Accelerate, so an edit losing the focus does not interrupt a run of
            // repeated clicks.
            if ((id == NVF_XPOS || id == NVF_YPOS) && code == EN_KILLFOCUS) {
                SendMessageW(dialog, NVF_CM_MOVETOEDITS, 0, 0);
                return TRUE;
            }
            // Lets through button clicks and the code 1 that accelerators send; other
            // notifications must not count as commands.
            if (code != BN_CLICKED && code != 1) break;
            Accelerate(*w, id);
            const double step = w->stepSize;
            const bool valid = (w->flags & kRacksValid) != 0;
            switch (id) {
                // Signs follow the module's axes: left raises X and right lowers it, down raises Y
                // and up lowers it. Nothing is sent here; the next tick does that.
                case kLeft: w->dx += step; return TRUE;
                case kRight: w->dx -= step; return TRUE;
                case kDown: w->dy += step; return TRUE;
                case kUp: w->dy -= step; return TRUE;
                case kHome:
                    // A jog still pending would otherwise be sent after the homing and move the
                    // needle away again.
                    w->dx = w->dy = 0;
                    NVF_AlignAxes(w->dev);
                    return TRUE;
                case kGoA:
                case kGoB:
                case kGoC:
                    w->dx = w->dy = 0;
                    // The ids map straight to positions: kGoC - kGoA = 2, which is C.
                    if (valid) GoTo(dialog, *w, id - kGoA);
                    return TRUE;
                case kStoreA:
                case kStoreA + 1:
                case kStoreA + 2:
                    if (valid) Store(dialog, *w, id - kStoreA);
                    return TRUE;
                case kCalibrate:
                    if (valid) Calibrate(dialog, *w);
                    return TRUE;
                case kInfoButton:
                    if (valid) ShowInfo(dialog, *w);
                    return TRUE;
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                default: break;
            }
            break;
        }
        case WM_DESTROY:
            KillTimer(dialog, kTimer);
            if (w) {
                for (HBITMAP b : w->pictures)
                    if (b) DeleteObject(b);
                delete w;
                // Cleared so that messages arriving after this one find null instead of the
                // deleted wizard.
                SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
            }
            return FALSE;
        default: break;
    }
    return FALSE;
}

// Returns 0 once the dialog has run, however it ended, and an error code if the module could not
// be prepared. The link must be closed on entry, because this function opens it and closes it
// again.
int NVF_RunCalibration(HWND page, DeviceContext* dev) {
    if (!dev || COM_IsOpen(&dev->link) || !dev->ops.OpOpen || !dev->ops.OpIdentify || !dev->ops.OpClose)
        return ERROR_INVALID_HANDLE_STATE;
    // SendMessageW returns only once the parent has handled it, so this work is finished before
    // the link is opened.
    if (page) SendMessageW(GetParent(page), kStoreSettings, 0, 0);
    if (const int r = dev->ops.OpOpen(dev)) return r;
    // Once OpOpen has succeeded, every early return must go through here, or the link would stay
    // open.
    auto fail = [dev](int r) {
        dev->ops.OpClose(dev);
        return r;
    };
    // Unlike the other calls here, OpIdentify reports success with 1, not 0.
    if (dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return fail(ERROR_FILE_NOT_FOUND);
    if (const int r = NVF_GoHome(dev)) return fail(r);
    if (const int r = NVF_WaitState(dev, NVFST_IDLE, 1500)) return fail(r);
    uint8_t mode = 0;
    // If the mode cannot be read, 0 is what gets written back at the end.
    if (NVF_ReadDeviceMode(dev, &mode)) mode = 0;
    uint8_t restore = mode;
    if (mode == NVFM_REMOTE) {
        // A module found in REMOTE already needs no switch, but is put into NVFM_ALL afterwards
        // rather than left in REMOTE.
        restore = NVFM_ALL;
    } else if (const int r = NVF_WriteDeviceMode(dev, NVFM_REMOTE)) {
        return fail(r);
    }
    UTL_DialogBoxTemplate(nullptr, page, 0, T(L"Calibration of XY position"), 0, 0, 758, 216, NVF_CalibrateDlgProc,
                          reinterpret_cast<LPARAM>(dev));
    // The dialog is modal, so this runs after it has closed; the mode has to be written while the
    // link is still open.
    NVF_WriteDeviceMode(dev, restore);
    dev->ops.OpClose(dev);
    return 0;
}

#endif
