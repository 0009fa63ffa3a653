/*
 * Lets the user choose which plots of a graph are shown, and gives graphs and signal boxes their
 * fonts and sizes for a size class. The dialog keeps its working state in the caller's PlotChoice,
 * reached through one shared pointer from WM_INITDIALOG to WM_DESTROY. A click changes visible
 * flags in that choice, ShowStates derives the ticks from the flags again, and OK or Apply carries
 * the flags over to the plot records and the graph. The font functions share one table, and box
 * sizes are measured in the font the boxes receive, with fixed sizes to fall back on.
 */
#include "datawin/plots_selection.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>

#include "datawin/plot_helpers.h"
#include "datawin/view_services.h"
#include "devices/device_context.h"
#include "devices/signals.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/wingdi.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Heights and weights by class -2 .. 4 and element 0 .. 6 (7 as 6).
struct FontCell {
    int16_t height;
    int16_t weight;
};
// Rows are picked by ClassRow and columns by the element number, so a new class or element has to
// keep this order. Class 0 is row 2: its title is 16 high with weight 700, its X label 16 with
// weight 400.
constexpr FontCell kFonts[7][7] = {
    {{13, 400}, {12, 400}, {12, 400}, {10, 400}, {10, 400}, {10, 400}, {12, 400}},
    {{15, 400}, {14, 400}, {14, 400}, {12, 400}, {12, 400}, {12, 400}, {14, 400}},
    {{16, 700}, {16, 400}, {16, 400}, {14, 400}, {14, 400}, {14, 400}, {16, 400}},
    {{20, 700}, {18, 400}, {18, 400}, {15, 400}, {15, 400}, {15, 400}, {18, 400}},
    {{24, 700}, {22, 700}, {22, 700}, {19, 400}, {19, 400}, {19, 400}, {22, 700}},
    {{33, 700}, {30, 700}, {30, 700}, {26, 700}, {26, 700}, {26, 700}, {30, 700}},
    {{54, 700}, {48, 700}, {48, 700}, {42, 700}, {42, 700}, {42, 700}, {48, 700}},
};
// Fallback sizes for when the text cannot be measured; they use the same row order as kFonts.
constexpr int kBoxHeights[7] = {13, 15, 18, 20, 25, 33, 54};
constexpr int kBoxWidths[7] = {56, 66, 75, 84, 105, 141, 225};
const FontSpec kBaseFont{16, 400, 0, L"Arial"};

// Class 3 gives row 5, while 7 or -5 gives row 2, the row of class 0. The result stays within 0 ..
// 6, so callers index the tables without a check of their own.
int ClassRow(int sizeClass) { return sizeClass >= -2 && sizeClass <= 4 ? sizeClass + 2 : 2; }

// One dialog at a time.
PlotChoice* g_choice;
// Row pitch in pixels before DPI scaling; a device takes two rows because its text has two lines.
constexpr int kRow = 22;

HWND MakeControl(HWND dialog, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int cx, int cy,
                 int id) {
    HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A control made with CreateWindowExW starts with the system font, so the font has to be set
    // for each one.
    if (h != nullptr) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return h;
}

// Walks a list of zero-terminated strings that ends with an empty string. With "A", "B" and the
// empty end, item 1 is "B" and item 2 is empty. The walk stops at the first empty string, so later
// items are never read past the end; the list itself must not be null.
const wchar_t* IdItem(const wchar_t* list, int item) {
    const wchar_t* p = list;
    for (int i = 0; i < item; i++) {
        p += std::wcslen(p) + 1;
        if (*p == 0) return L"";
    }
    return p;
}

// Visible plots of a group: 0 none (or no plots), 1 all, 2 some.
int GroupState(const PlotChoice* c, int kind, int32_t id) {
    // The result doubles as the button state: 0, 1 and 2 are BST_UNCHECKED, BST_CHECKED and
    // BST_INDETERMINATE, which is why ShowStates can cast it straight to the check value.
    int total = 0, shown = 0;
    for (uint32_t i = 0; i < c->plotCount; i++) {
        const PlotChoiceEntry& e = c->plots[i];
        // The entry's field is compared with the id of a group's check box, so device, unit and
        // type in a plot entry hold control ids.
        int32_t group = kind == 1 ? e.device : kind == 2 ? e.unit : e.type;
        if (group != id) continue;
        total++;
        if (e.visible) shown++;
    }
    if (total == 0 || shown == 0) return 0;
    return shown == total ? 1 : 2;
}

// Derives every tick from the plots' visible flags, so the flags are the one source of truth and
// must be changed before this call.
void ShowStates(HWND dialog, PlotChoice* c, int applyUnits) {
    for (uint32_t i = 0; i < c->plotCount; i++)
        CheckDlgButton(dialog, c->plots[i].id, c->plots[i].visible ? BST_CHECKED : BST_UNCHECKED);
    for (uint32_t i = 0; i < c->deviceCount; i++)
        CheckDlgButton(dialog, c->devices[i].id, static_cast<UINT>(GroupState(c, 1, c->devices[i].id)));
    int ticked = -1, tickedCount = 0;
    for (uint32_t i = 0; i < c->unitCount; i++) {
        int state = GroupState(c, 2, c->units[i].id);
        CheckDlgButton(dialog, c->units[i].id, static_cast<UINT>(state));
        // Only a unit with all its plots visible counts here; a half-ticked one is passed over.
        if (state == 1) ticked = static_cast<int>(i), tickedCount++;
    }
    for (uint32_t i = 0; i < c->typeCount; i++)
        CheckDlgButton(dialog, c->types[i].id, static_cast<UINT>(GroupState(c, 3, c->types[i].id)));
    if (applyUnits) {
        // The choice gets a quantity and unit only when exactly one unit is fully ticked. With
        // none or with two, both texts are emptied, since no single unit would describe the plots.
        const bool one = tickedCount == 1;
        if (c->quantity != nullptr)
            UTL_CopyTextW(c->quantity, CH_QUANTITY_LEN, one ? c->units[ticked].quantity : L"");
        if (c->unit != nullptr) UTL_CopyTextW(c->unit, CH_UNIT_LEN, one ? c->units[ticked].unit : L"");
    }
}

// Changes the flags in the choice and nothing on screen: the caller has to follow with ShowStates,
// and the graph changes only through Apply.
void SetGroup(PlotChoice* c, int kind, int32_t id, int visible) {
    for (uint32_t i = 0; i < c->plotCount; i++) {
        PlotChoiceEntry& e = c->plots[i];
        int32_t group = kind == 1 ? e.device : kind == 2 ? e.unit : e.type;
        if (group == id) e.visible = visible;
    }
}

void Apply(PlotChoice* c) {
    for (uint32_t i = 0; i < c->plotCount; i++) {
        PlotChoiceEntry& e = c->plots[i];
        // The record stores the opposite sense, so visible 1 becomes hidden 0. Entries without a
        // record still have their graph object updated.
        if (e.plot != nullptr) e.plot->hidden = e.visible ? 0 : 1;
        PSEL_SetPlotVisible(c->graph, e.graphObject, e.visible);
    }
    // One redraw after the loop covers all the changed plots.
    if (c->graph != nullptr) SendMessageW(c->graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

void BuildDialog(HWND dialog, PlotChoice* c) {
    // The tallest column sets the height of all four group boxes. With 3 devices and 5 plots there
    // are max(6, 5) = 6 rows, so the group height is 6 * 22 + 33 = 165.
    const int rows = static_cast<int>(
        std::max({2 * c->deviceCount, c->plotCount, c->unitCount, c->typeCount, static_cast<uint32_t>(0)}));
    const int groupHeight = rows * kRow + 33;
    MakeControl(dialog, L"Button", TR_GetTextW(L"By plots"), BS_GROUPBOX, 5, 5, 200, groupHeight, IDC_PSEL_BYPLOTS);
    MakeControl(dialog, L"Button", TR_GetTextW(L"By devices"), BS_GROUPBOX, 210, 5, 160, groupHeight,
                IDC_PSEL_BYDEVICES);
    MakeControl(dialog, L"Button", TR_GetTextW(L"By units"), BS_GROUPBOX, 375, 5, 150, groupHeight, IDC_PSEL_BYUNITS);
    MakeControl(dialog, L"Button", TR_GetTextW(L"By types"), BS_GROUPBOX, 530, 5, 100, groupHeight, IDC_PSEL_BYTYPES);
    for (uint32_t i = 0; i < c->plotCount; i++) {
        std::wstring name = UTL_FieldTextW(c->plots[i].legend, CH_LEGEND_LEN);
        // BS_3STATE, unlike BS_AUTO3STATE, does not change its own tick on a click. The dialog
        // procedure relies on this: it reads the state from before the click and sets the new one
        // through ShowStates.
        MakeControl(dialog, L"Button", name.c_str(), BS_3STATE | WS_TABSTOP, 13, 33 + kRow * static_cast<int>(i), 190,
                    20, c->plots[i].id);
    }
    for (uint32_t i = 0; i < c->deviceCount; i++) {
        const PlotChoiceDevice& d = c->devices[i];
        // Builds two lines from the label, the second and fourth items of the ident list and the
        // port. Label "X", second item "Y", port "COM3:9600" and serial "12" give "X-Y (COM3)" and
        // "sn:12"; an empty serial is shown as "?".
        std::wstring text = PLT_FormatW(L"%.*s", 64, d.label);
        const wchar_t* second = IdItem(d.ident, 1);
        if (second[0] != 0) text = PLT_FormatW(L"%s-%s", text.c_str(), second);
        std::wstring port = PLT_FormatW(L"%.*s", 100, d.port);
        size_t colon = port.find(L':');
        if (colon != std::wstring::npos) port.resize(colon);
        const wchar_t* serial = IdItem(d.ident, 3);
        text = PLT_FormatW(L"%s (%s)\r\nsn:%s", text.c_str(), port.c_str(), serial[0] != 0 ? serial : L"?");
        MakeControl(dialog, L"Button", text.c_str(), BS_3STATE | BS_MULTILINE | WS_TABSTOP, 218,
                    33 + 2 * kRow * static_cast<int>(i), 150, 40, d.id);
    }
    for (uint32_t i = 0; i < c->unitCount; i++) {
        std::wstring quantity = TR_DGetTextW("veltar_devs", c->units[i].quantity);
        // The translated quantity is capitalised for display; the test for an empty text comes
        // first because its first character is written to.
        if (!quantity.empty()) quantity[0] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(quantity[0])));
        std::wstring text = PLT_FormatW(L"%s [%s]", quantity.c_str(), c->units[i].unit);
        MakeControl(dialog, L"Button", text.c_str(), BS_3STATE | WS_TABSTOP, 383, 33 + kRow * static_cast<int>(i), 140,
                    20, c->units[i].id);
    }
    for (uint32_t i = 0; i < c->typeCount; i++) {
        // Only the low 12 bits choose the caption, so 0x1002 reads as 2, "Control". Values other
        // than 1 and 2 are shown as "Info".
        uint32_t type = c->types[i].type & 0xFFF;
        const wchar_t* text = type == 1 ? L"Measure" : type == 2 ? L"Control" : L"Info";
        MakeControl(dialog, L"Button", TR_GetTextW(text), BS_3STATE | WS_TABSTOP, 538, 33 + kRow * static_cast<int>(i),
                    90, 20, c->types[i].id);
    }
    // The group boxes end at rows * 22 + 38, which leaves a gap of 12 above the buttons. Buttons
    // 24 high and a margin of 5 then give the client height of rows * 22 + 79 set below.
    const int y = rows * kRow + 50;
    struct {
        const wchar_t* text;
        int x, id;
    } buttons[] = {{L"All", 5, IDC_PSEL_ALL},   {L"None", 85, IDC_PSEL_NONE},   {L"One per dev.", 165, IDC_PSEL_ONEPERDEVICE},
                   {L"OK", 395, IDOK},          {L"Apply", 475, IDC_PSEL_APPLY}, {L"Cancel", 555, IDCANCEL}};
    for (const auto& b : buttons)
        MakeControl(dialog, L"Button", TR_GetTextW(b.text), BS_PUSHBUTTON | WS_TABSTOP, b.x, y, 75, 24, b.id);
    // The layout is in unscaled pixels, so the client size is set first, then everything is
    // scaled, and centring comes last because it depends on the final size.
    UTL_SetClientSize(dialog, 635, rows * kRow + 79);
    UTL_ScaleDialogToDpi(dialog);
    UTL_CenterOnMonitor(dialog);
}

}  // namespace

// Handles the dialog's messages. Group actions edit the choice first and redraw the ticks
// afterwards, so Cancel leaves the graph as it was unless Apply was used before.
INT_PTR CALLBACK PSEL_PlotsSelectDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* choice = reinterpret_cast<PlotChoice*>(lParam);
        if (choice == nullptr) {
            EndDialog(dialog, -1);
            return TRUE;
        }
        // Cleared at the start so that the caller can tell afterwards whether OK or Apply was
        // used, even when the dialog was then closed with Cancel and returned 0.
        choice->applied = 0;
        g_choice = choice;
        SetWindowTextW(dialog, TR_GetTextW(L"Plots selection"));
        BuildDialog(dialog, choice);
        ShowStates(dialog, choice, 0);
        return TRUE;
    }
    // Lets other code that changed the visible flags have the ticks refreshed while the dialog is
    // open.
    case PSEL_WM_SHOWSTATES:
        if (g_choice != nullptr) ShowStates(dialog, g_choice, static_cast<int>(lParam));
        return TRUE;
    case WM_COMMAND: {
        PlotChoice* c = g_choice;
        const int id = LOWORD(wParam);
        // Handled before the null test, so the dialog can be closed even without a choice.
        if (id == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        if (c == nullptr) return FALSE;
        if (id == IDOK || id == IDC_PSEL_APPLY) {
            c->applied |= 1;
            // Passing 1 stores the quantity and unit in the choice before the graph is redrawn and
            // before the dialog ends.
            ShowStates(dialog, c, 1);
            Apply(c);
            if (id == IDOK) EndDialog(dialog, 1);
            return TRUE;
        }
        // A half-ticked group box counts as ticked: a click hides its group.
        const bool ticked = IsDlgButtonChecked(dialog, id) != BST_UNCHECKED;
        if (id == IDC_PSEL_ALL || id == IDC_PSEL_NONE) {
            for (uint32_t i = 0; i < c->plotCount; i++) c->plots[i].visible = id == IDC_PSEL_ALL ? 1 : 0;
        } else if (id == IDC_PSEL_ONEPERDEVICE) {
            // Shows a plot when its device differs from that of the plot before it. This gives one
            // per device only if a device's plots are adjacent: devices 1, 1, 2, 2 show plots 0
            // and 2, but 1, 2, 1 would show all three.
            for (uint32_t i = 0; i < c->plotCount; i++)
                c->plots[i].visible = (i == 0 || c->plots[i].device != c->plots[i - 1].device) ? 1 : 0;
        } else if (id >= PSEL_ID_PLOT && id < PSEL_ID_PLOT + static_cast<int>(c->plotCount)) {
            // The position is taken from the control id, so plot ids must run from PSEL_ID_PLOT in
            // array order.
            c->plots[id - PSEL_ID_PLOT].visible = ticked ? 0 : 1;
        } else if (id >= PSEL_ID_DEVICE && id < PSEL_ID_DEVICE + static_cast<int>(c->deviceCount)) {
            SetGroup(c, 1, id, ticked ? 0 : 1);
        } else if (id >= PSEL_ID_UNIT && id < PSEL_ID_UNIT + static_cast<int>(c->unitCount)) {
            SetGroup(c, 2, id, ticked ? 0 : 1);
        } else if (id >= PSEL_ID_TYPE && id < PSEL_ID_TYPE + static_cast<int>(c->typeCount)) {
            SetGroup(c, 3, id, ticked ? 0 : 1);
        } else {
            return FALSE;
        }
        // One changed plot can alter the device, unit and type boxes at once, so all ticks are
        // derived again. The 0 leaves the choice's quantity and unit alone until OK or Apply.
        ShowStates(dialog, c, 0);
        return TRUE;
    }
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        // The choice belongs to the caller and may end with the dialog, so later messages must
        // find a null pointer.
        g_choice = nullptr;
        return FALSE;
    case WM_SIZE:
    case WM_HELP:
    case WM_USER + 16:
        return TRUE;
    default:
        return FALSE;
    }
}

// Translates the object number to the graph's plot index and returns 1 only if the plot was found
// and the graph answered 0. No redraw is requested here; Apply sends one for the whole batch.
int PSEL_SetPlotVisible(HWND graph, uint32_t object, int visible) {
    int index = PSEL_FindPlot(graph, object);
    if (index < 0) return 0;
    GraphPlotInfo info{};
    // The mask limits the change to visibility, so the zeroed fields of info are not meant as new
    // values.
    info.mask = VSLGP_VISIBLE;
    info.visible = visible;
    return SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) == 0
               ? 1
               : 0;
}

int PSEL_GetFontSpec(FontSpec* out, int sizeClass, int element) {
    if (out == nullptr) return 0;
    // Element 7, the box value, shares column 6 with the marks; negative elements use the title
    // column.
    const int e = element < 0 ? 0 : (element > 6 ? 6 : element);
    const FontCell& cell = kFonts[ClassRow(sizeClass)][e];
    *out = kBaseFont;
    out->height = cell.height;
    out->weight = static_cast<uint32_t>(cell.weight);
    // Tested on the element as passed, not on the clamped one; the Y label alone gets a non-zero
    // angle.
    out->angle = element == PSEL_FONT_YLABEL ? 900 : 0;
    return 1;
}

int PSEL_GetFontHeight(int sizeClass, int element) {
    FontSpec spec;
    PSEL_GetFontSpec(&spec, sizeClass, element);
    // GDI font heights may be negative, so the sign is dropped for callers that need a size.
    return spec.height < 0 ? -spec.height : spec.height;
}

int PSEL_ApplyGraphFonts(HWND graph, int sizeClass) {
    if (graph == nullptr) return 0;
    const struct {
        int element, prop;
    } order[] = {{PSEL_FONT_TITLE, VSLP_GRAPH_TITLEFONT},     {PSEL_FONT_LEGEND, VSLP_GRAPH_LEGENDFONT},
                 {PSEL_FONT_XLABEL, VSLP_GRAPH_XLABELFONT},   {PSEL_FONT_YLABEL, VSLP_GRAPH_YLABELFONT},
                 {PSEL_FONT_XNUMBERS, VSLP_GRAPH_XNUMFONT},   {PSEL_FONT_YNUMBERS, VSLP_GRAPH_YNUMFONT},
                 {PSEL_FONT_MARKS, VSLP_GRAPH_MARKFONT}};
    for (const auto& o : order) {
        FontSpec spec;
        PSEL_GetFontSpec(&spec, sizeClass, o.element);
        // The spec lives on the stack for one pass; SendMessageW returns after the graph has
        // handled it, so the address is valid throughout the call.
        SendMessageW(graph, VSLM_SETPROP, o.prop, reinterpret_cast<LPARAM>(&spec));
    }
    return 1;
}

namespace {

// The text's extent in the element-7 font of the class; false on failure.
bool MeasureBoxText(HWND panel, int sizeClass, const wchar_t* text, SIZE* size) {
    if (panel == nullptr) return false;
    HDC dc = GetDC(panel);
    if (dc == nullptr) return false;
    FontSpec spec;
    PSEL_GetFontSpec(&spec, sizeClass, PSEL_FONT_BOXVALUE);
    HFONT font = VSL_MakeScaledFont(dc, &spec, nullptr);
    bool ok = false;
    if (font != nullptr) {
        HGDIOBJ old = SelectObject(dc, font);
        // A width of zero counts as a failure too, which sends the callers to their fixed sizes.
        ok = GetTextExtentPoint32W(dc, text, static_cast<int>(std::wcslen(text)), size) != 0 && size->cx > 0;
        // The old font goes back first, because a font must not be deleted while it is selected
        // into a device context.
        SelectObject(dc, old);
        DeleteObject(font);
    }
    ReleaseDC(panel, dc);
    return ok;
}

}  // namespace

int PSEL_GetValueBoxWidth(HWND panel, int sizeClass) {
    SIZE size{};
    // A long sample value with its unit stands for the widest expected text, so the box width does
    // not change with the reading.
    if (MeasureBoxText(panel, sizeClass, L"-19999.999 mAU", &size)) return size.cx;
    return kBoxWidths[ClassRow(sizeClass)];
}

int PSEL_GetBoxHeight(HWND panel, int sizeClass) {
    SIZE size{};
    // The 4 pixels are room above and below the measured text; the fallback heights are returned
    // without this addition.
    if (MeasureBoxText(panel, sizeClass, L"ABC", &size)) return size.cy + 4;
    return kBoxHeights[ClassRow(sizeClass)];
}

// Rebuilds the panel from nothing: old boxes are removed even when plots is null or count is 0,
// and the panel then stays empty with result 0.
int PSEL_FillSignalBoxes(HWND panel, uint32_t count, const PlotRecord* plots, int sizeClass, int titleMode,
                         const DeviceList* devices) {
    if (panel == nullptr) return ERROR_INVALID_HANDLE;
    // The inner call is evaluated first and supplies the number of boxes to delete, starting at
    // box 0.
    SendMessageW(panel, VSLM_RECTS_DELETEBOXES, 0, static_cast<LPARAM>(SendMessageW(panel, VSLM_RECTS_GETCOUNT, 0, 0)));
    const int width = PSEL_GetValueBoxWidth(panel, sizeClass);
    for (uint32_t i = 0; plots != nullptr && i < count; i++) {
        const PlotRecord& p = plots[i];
        RectsBox box{};
        box.mask = VSLRB_VISIBLE | VSLRB_WIDTH | VSLRB_LEGEND | VSLRB_MARKER | VSLRB_BKCOLOR | VSLRB_VALUEFONT;
        box.visible = 1;
        box.valueWidth = width;
        box.legendStyle = p.style.lineStyle;
        box.legendColor = p.style.lineColor;
        box.legendWidth = p.style.lineWidth;
        box.markerType = p.style.pointStyle;
        box.markerPen = p.style.pointBorder;
        box.markerBrush = p.style.pointFace;
        box.markerSize = p.style.pointSize;
        box.bkColor = 0xFFFFFF;
        PSEL_GetFontSpec(&box.valueFont, sizeClass, PSEL_FONT_BOXVALUE);
        std::wstring title;
        if (titleMode == 1 || titleMode == 3) {
            title = UTL_FieldTextW(p.legend, CH_LEGEND_LEN);
        } else if (titleMode == 2 || titleMode == 4) {
            std::wstring label = UTL_FieldTextW(p.label, CH_LABEL_LEN);
            // "Set operation" is looked up in the default translations, other labels and the
            // suffixes in the "veltar_devs" domain.
            title = label == L"Set operation" ? TR_GetTextW(label.c_str()) : TR_DGetTextW("veltar_devs", label.c_str());
            std::wstring suffix = UTL_FieldTextW(p.suffix, CH_SUFFIX_LEN);
            if (!suffix.empty()) title += TR_DGetTextW("veltar_devs", suffix.c_str());
        }
        // The index is checked against the list before use, so a plot with index -1 or an empty
        // device slot simply gets no device label.
        if ((titleMode == 3 || titleMode == 4) && devices != nullptr && p.deviceIndex >= 0 &&
            p.deviceIndex < devices->count && devices->items[p.deviceIndex] != nullptr)
            title += PLT_FormatW(L" (%.*s)", 64, devices->items[p.deviceIndex]->label);
        if (titleMode != 0) {
            box.mask |= VSLRB_CAPTION;
            box.captionVisible = 1;
            // The box points into title, which is why title is declared outside the branches: it
            // has to live until the insert message returns.
            box.caption = const_cast<wchar_t*>(title.c_str());
            // Captions use class 0 whatever the panel's class, so only the values grow with it.
            PSEL_GetFontSpec(&box.captionFont, 0, PSEL_FONT_LEGEND);
        }
        SendMessageW(panel, VSLM_RECTS_INSERTBOX, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&box));
    }
    return 0;
}

// Font and width are changed together because the width was measured in that font; captions and
// markers are outside the mask.
int PSEL_ApplyBoxFonts(HWND panel, int sizeClass) {
    if (panel == nullptr) return 0;
    const int width = PSEL_GetValueBoxWidth(panel, sizeClass);
    LRESULT n = SendMessageW(panel, VSLM_RECTS_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        RectsBox box{};
        box.mask = VSLRB_VALUEFONT | VSLRB_WIDTH;
        box.valueWidth = width;
        PSEL_GetFontSpec(&box.valueFont, sizeClass, PSEL_FONT_BOXVALUE);
        SendMessageW(panel, VSLM_RECTS_SETBOX, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&box));
    }
    return 1;
}

int PSEL_ResetPlotScales(HWND graph) {
    if (graph == nullptr) return 0;
    LRESULT n = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        GraphPlotInfo info{};
        info.mask = VSLGP_SCALE;
        // Factors of 1 and offsets of 0 show raw values. This changes the graph's plots only, not
        // the scale fields of the plot records.
        info.scale = ScaleOffset{1.0, 0.0, 1.0, 0.0};
        SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
    }
    return 1;
}

BOOL CALLBACK PSEL_InvalidateChildrenProc(HWND window, LPARAM recurse) {
    InvalidateRect(window, nullptr, TRUE);
    if (recurse) EnumChildWindows(window, PSEL_InvalidateChildrenProc, recurse);
    // TRUE keeps the enumeration going; FALSE would stop it at this window.
    return TRUE;
}
