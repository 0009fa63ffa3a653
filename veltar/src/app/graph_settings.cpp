// The default graph settings dialog (see graph_settings.h).
#include "app/graph_settings.h"

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/graph_dialogs.h"
#include "app/main_layout.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "datawin/view_services.h"
#include "foundation/colors.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "model/audit_trail.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "services/user_settings.h"
#include "vistrel_dll/src/vistrel.h"
#include "../../resources/datawin_res.h"
#include "../../resources/methoddlg_res.h"
#include "../../resources/resource.h"

namespace {

// Everything the dialog changes before OK or Apply writes it: the colour
// dialog's record, the general switches and colours, the mark settings, the
// 33 default plot styles and the moving-axis parameters.
struct WorkingCopy {
    // Copied from the creation parameter. The view and settings behind its two pointers belong to
    // the caller and are not freed with the copy.
    GraphSettingsParam param;
    // One record serves all colour picks; PickColour sets its starting colour before each use.
    CHOOSECOLORW colour;
    int32_t frame, xGrid, yGrid, legend;
    uint32_t fg, bg, area, grid, selection;
    MarkStyle man, ext, rec, frac;
    uint32_t fcMode;
    // Rows 3 to 10 of the marks table are entries 0 to 7 here, so GS_MARK_ROWS and this array have
    // to change together.
    uint32_t fc[SET_FCCOLOR_COUNT];
    int32_t stripHeight;
    // Indexed like the plots list: 0 to 15 hold the default plots, 16 to 31 the control plots, 32
    // the background plot.
    PlotStyle styles[GS_STYLE_COUNT];
    GraphAdvance advance;
    // Index into styles of the plot being edited. It must stay within 0 to GS_STYLE_COUNT - 1,
    // since it is used unchecked.
    int current;
    // The brush last returned for a swatch; null until the first swatch is painted, and deleted in
    // WM_DESTROY.
    HBRUSH brush;
};

// Null for messages that arrive before WM_INITDIALOG has set the pointer and after WM_DESTROY has
// cleared it, so the dialog procedure tests it before use.
WorkingCopy* CopyOf(HWND dialog) { return reinterpret_cast<WorkingCopy*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// The settings the dialog edits go into the working copy on opening and back
// on storing; both directions walk this one list so that a setting added
// later cannot be taken without being stored, or stored without being taken.
// The moving-axis parameters stay out: the working copy holds them as one
// record, and storing hands them to the station's view on their own.
template <typename Settings, typename Pass>
void PairSettings(Settings& s, WorkingCopy& w, Pass pass) {
    // Settings is deduced, so it is const when settings are taken and writable when they are
    // stored. The pass decides the direction; each line just names a stored value first and its
    // kept twin second.
    pass(s.BorderVisibility, w.frame);
    pass(s.XGridVisibility, w.xGrid);
    pass(s.YGridVisibility, w.yGrid);
    pass(s.LegendVisibility, w.legend);
    pass(s.GeneralFgColor, w.fg);
    pass(s.GeneralBgColor, w.bg);
    pass(s.GeneralAreaColor, w.area);
    pass(s.GeneralGridColor, w.grid);
    pass(s.SelFrameColor, w.selection);
    pass(s.MarkStyleMan, w.man);
    pass(s.MarkStyleExt, w.ext);
    pass(s.MarkStyleRec, w.rec);
    pass(s.MarkStyleFrac, w.frac);
    pass(s.MarkFCColorMode, w.fcMode);
    pass(s.MarkFCColor, w.fc);
    pass(s.MarkFCStripHeight, w.stripHeight);
    // One turn fills two places: for i = 3, DefPlotStyle[3] pairs with styles[3] and
    // DefPlot2Style[3] with styles[19].
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        pass(s.DefPlotStyle[i], w.styles[i]);
        pass(s.DefPlot2Style[i], w.styles[SET_PLOTSTYLE_COUNT + i]);
    }
    // Index 32, the last one, which is also the place of the background entry in the plots list.
    pass(s.DefBGPlotStyle, w.styles[GS_STYLE_COUNT - 1]);
}

// The fraction colours are an array, which plain assignment cannot copy.
template <typename T>
void Assign(T& to, const T& from) {
    // Both parameters share one T, so pairing a setting with a field of another type or array
    // length does not compile. As `to` is a reference to the array, sizeof gives the size of the
    // whole array, not of a pointer.
    if constexpr (std::is_array_v<T>) std::memcpy(to, from, sizeof to);
    else to = from;
}

// One list entry: the English text that is looked up for translation, and the number kept in the
// settings. Entries can be reordered freely, since the number and not the position is stored.
struct Choice {
    const wchar_t* text;
    int value;
};
// Places outside the plot count up from 0, places inside count down from -1. Code that reads a
// value back must therefore accept negative numbers.
constexpr Choice kLegendPlaces[] = {{L"Outside right", 0},     {L"Outside bottom", 1},   {L"Outside left", 2},
                                    {L"Outside up-right", 3},  {L"Inside up-left", -1},  {L"Inside up-right", -2},
                                    {L"Inside down-right", -3}, {L"Inside down-left", -4}};
// Zero means no title; APP_LayoutChildren tests for any other value and then makes each row of
// signal boxes taller.
constexpr Choice kBoxTitles[] = {{L"Hide title", 0},
                                 {L"Show signal", 1},
                                 {L"Show label", 2},
                                 {L"Show signal (device)", 3},
                                 {L"Show label (device)", 4}};
// The values are the pen styles; "none" is the null pen.
constexpr Choice kLineStyles[] = {{L"none", 5}, {L"solid", 0},    {L"dash", 1},
                                  {L"dot", 2},  {L"dash dot", 3}, {L"dash dot dot", 4}};
// The numbers go as they are into PlotStyle::pointStyle and from there into the stored styles, so
// changing one would change how styles already saved look.
constexpr Choice kPointStyles[] = {{L"none", 0},         {L"circle", 1},          {L"filled circle", 2},
                                   {L"square", 3},       {L"filled square", 4},   {L"cross", 5},
                                   {L"X", 6},            {L"star", 7},            {L"point", 8},
                                   {L"horizontal line", 9}, {L"vertical line", 10}};

// The array length is deduced from the table, so an entry added to a table appears in its list
// without a count to update.
template <size_t N>
void FillList(HWND combo, const Choice (&choices)[N]) {
    for (const Choice& c : choices) {
        // The list reports where the entry landed, and the value is attached at that index. This
        // holds even for a list box that sorts its texts, where a running counter would tag the
        // wrong entry.
        const LRESULT i = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(c.text)));
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(c.value));
    }
}

// The entry holding value, or no entry when none does.
void Select(HWND dialog, int id, int value) {
    // The search goes by the attached value rather than the position, the counterpart of what
    // FillList attached.
    HWND combo = GetDlgItem(dialog, id);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(UTL_ComboFindItemData(combo, value)), 0);
}

// Writes the value of the selected entry and returns true. With nothing selected it returns false
// and leaves *value as it was, which lets Store keep a stored setting the list has no entry for.
bool Selected(HWND dialog, int id, int32_t* value) {
    const LRESULT i = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    // The test is on the index because the value cannot show a failure: -1 is both CB_ERR and the
    // value of "Inside up-left".
    if (i < 0) return false;
    *value = static_cast<int32_t>(SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    return true;
}

// Gives 0 or 1 when stored in the int32_t switches of the working copy.
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// ---- Marks table ------------------------------------------------------------------------------

TableColorSpec g_markColours{0, 0, g_customColors};

// Ties a table row to the field it edits, for filling and for storing alike. Row 5, for example,
// is fc[2] and is headed "Fraction 3". The row is not checked here, so callers must keep it below
// GS_MARK_ROWS.
uint32_t* MarkColour(WorkingCopy& w, uint32_t row) {
    switch (row) {
        case 0: return &w.man.color;
        case 1: return &w.ext.color;
        case 2: return &w.rec.color;
        default: return &w.fc[row - 3];
    }
}

// Column comes before row, in the order of TableCellPos; swapping the two would still compile, as
// both are uint32_t.
void SetColour(HWND table, uint32_t column, uint32_t row, uint32_t colour) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.v.u = colour;
    SendMessageW(table, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

// The cell is zeroed first, so a request the table does not answer reads as 0, which is black.
uint32_t GetColour(HWND table, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(table, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.v.u;
}

// The "Line" column shows the colour the graph draws a mark's line in.
void ShowLineColour(HWND table, uint32_t row) { SetColour(table, 1, row, UTL_BlendColors(GetColour(table, 0, row), 0, 0.5)); }

// Defines one column of colour cells. The column must have been inserted before, and the flags
// passed in are added to the range flags that both columns share.
void ColourColumn(HWND table, uint32_t column, const wchar_t* header, uint32_t width, uint8_t flags) {
    TableColumnInfo ci{};
    ci.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC | TCI_VISIBLE;
    ci.visible = 1;
    // The translated text goes in as an argument, not as the format, so a percent sign in a
    // translation does no harm.
    PLT_swprintf(ci.header, 128, L"%s", TR_GetTextW(header));
    ci.width = width;
    ci.spec.type = TCT_UINT;
    ci.spec.align = TAL_CENTER;
    ci.spec.flags = static_cast<uint8_t>(flags | TVF_MIN | TVF_MAX);
    // The range covers the 24 bits of a COLORREF, so a value with anything in the top byte is out
    // of range.
    ci.spec.min.v.u = 0;
    ci.spec.max.v.u = 0xFFFFFF;
    ci.spec.display = TDK_COLOR;
    // The table gets the address of an object at file level, which outlives the window; a local
    // one would be gone when this function returns.
    ci.spec.list = &g_markColours;
    SendMessageW(table, VSLM_TABLE_SETCOL, column, reinterpret_cast<LPARAM>(&ci));
}

// Builds the marks table from nothing: general looks, then columns and rows, then headers, then
// cells. The colours come from the working copy, so TakeSettings must have run; s supplies just
// the row emphasis.
void FillMarks(HWND dialog, WorkingCopy& w, const ProgramSettings& s) {
    HWND table = GetDlgItem(dialog, IDC_GS_MARKS);
    if (!table) return;
    double sx = 1.0, sy = 1.0;
    UTL_GetScreenScale(&sx, &sy);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, s.EmphasizeRows);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHCOLOR, RGB(217, 217, 217));
    // Old content goes first, then columns and rows are inserted; the headers, column definitions
    // and cells below address them by index and need them to exist.
    SendMessageW(table, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(table, VSLM_TABLE_INSERTCOLS, 0, 2);
    SendMessageW(table, VSLM_TABLE_INSERTROWS, 0, GS_MARK_ROWS);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_FLAGS;
    ch.visible = 1;
    // Both headers show the texts given below, from ColourColumn for the columns and from the row
    // loop for the rows.
    ch.flags = THF_OWNTEXT;
    SendMessageW(table, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_FLAGS | THI_SIZE;
    rh.visible = 1;
    rh.flags = THF_OWNTEXT;
    rh.width = static_cast<uint32_t>(sx * 80);
    SendMessageW(table, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    ColourColumn(table, 0, L"Color", static_cast<uint32_t>(sx * 45), 0);
    // Read-only because this column is derived: ShowLineColour computes it from column 0, and
    // Store reads column 0 alone.
    ColourColumn(table, 1, L"Line", static_cast<uint32_t>(sx * 45), TVF_READONLY);
    for (uint32_t row = 0; row < GS_MARK_ROWS; ++row) {
        TableRowInfo ri{};
        ri.mask = TRI_HEADER;
        // Fractions are numbered from 1, so row 3 becomes "Fraction 1" and row 10 "Fraction 8".
        // That text is itself a translated format, and each translation has to keep its single %d.
        if (row == 0) PLT_swprintf(ri.header, 32, L"%s", TR_GetTextW(L"Manual"));
        else if (row == 1) PLT_swprintf(ri.header, 32, L"%s", TR_GetTextW(L"External"));
        else if (row == 2) PLT_swprintf(ri.header, 32, L"%s", TR_GetTextW(L"Recycle"));
        else PLT_swprintf(ri.header, 32, TR_GetTextW(L"Fraction %d"), static_cast<int>(row - 2));
        SendMessageW(table, VSLM_TABLE_SETROW, row, reinterpret_cast<LPARAM>(&ri));
        // The colour must be in column 0 before the next call, which reads it back from the table
        // to work out the line colour.
        SetColour(table, 0, row, *MarkColour(w, row));
        ShowLineColour(table, row);
    }
    SendMessageW(table, VSLM_TABLE_REDRAW, 0, 0);
}

// ---- Preview ------------------------------------------------------------------------------

void SetupPreview(HWND preview) {
    // Shortens the property calls below, which strip the graph down to the plot itself: no title,
    // legend, axis labels or zoom frame.
    auto prop = [&](int id, LPARAM v) { SendMessageW(preview, VSLM_SETPROP, id, v); };
    prop(VSLP_GRAPH_TITLEVISIBLE, 0);
    prop(VSLP_GRAPH_LEGEND, 0);
    prop(VSLP_GRAPH_XLABELVISIBLE, 0);
    prop(VSLP_GRAPH_YLABELVISIBLE, 0);
    prop(VSLP_GRAPH_ZOOMFRAME, 0);
    // A rise, a peak and a fall: enough to show a line with its points.
    double x[4] = {0.0, 1.0, 2.0, 3.0};
    double y[4] = {0.2, 1.0, 0.6, 0.1};
    GraphPlotInfo info{};
    info.mask = VSLGP_VISIBLE | VSLGP_DATA;
    info.visible = 1;
    info.data = GraphPlotData{1, 4, x, y};
    SendMessageW(preview, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    // Scaling follows the insertion because the ranges come from the four points just added.
    SendMessageW(preview, VSLM_GRAPH_AUTOSCALE, 3, MAKELPARAM(200, 200));
}

// The swatches RefreshPreview repaints, the same eight that SwatchColour knows. A swatch missing
// here would keep showing its old colour after another plot is chosen.
constexpr int kSwatches[] = {IDC_GS_FGSWATCH,   IDC_GS_BGSWATCH,     IDC_GS_AREASWATCH, IDC_GS_GRIDSWATCH,
                             IDC_GS_SELSWATCH,  IDC_GS_LINESWATCH,   IDC_GS_BORDERSWATCH, IDC_GS_FACESWATCH};

// Pushes the working copy to the controls and reads nothing back, so changes must be in the copy
// before the call. CB_SETCURSEL sends no CBN_SELCHANGE, so Command can call this from its list
// cases without being entered again for the selection.
void RefreshPreview(HWND dialog, const WorkingCopy& w) {
    const PlotStyle& p = w.styles[w.current];
    SendDlgItemMessageW(dialog, IDC_GS_PLOTS, CB_SETCURSEL, static_cast<WPARAM>(w.current), 0);
    Select(dialog, IDC_GS_LINESTYLE, p.lineStyle);
    Select(dialog, IDC_GS_POINTSTYLE, p.pointStyle);
    UTL_SetValidatedDouble(GetDlgItem(dialog, IDC_GS_LINEWIDTH), p.lineWidth);
    UTL_SetValidatedDouble(GetDlgItem(dialog, IDC_GS_POINTSIZE), p.pointSize);
    // Legend and selection colour are not part of the look, which is why changing either of them
    // does not need this function.
    const PreviewLook look{w.frame, w.xGrid, w.yGrid, w.fg, w.bg, w.area, w.grid};
    PSEL_ShowPreview(GetDlgItem(dialog, IDC_GS_PREVIEW), &p, &look);
    // Repainting makes each swatch ask for its colour through WM_CTLCOLORSTATIC, where the dialog
    // procedure looks it up again.
    for (int id : kSwatches) InvalidateRect(GetDlgItem(dialog, id), nullptr, TRUE);
}

// The colour a swatch shows; nullptr for any other control.
uint32_t* SwatchColour(WorkingCopy& w, int id) {
    // The last three swatches belong to the current plot, so their pointers are good for that plot
    // alone and must be fetched again once w.current changes.
    PlotStyle& p = w.styles[w.current];
    switch (id) {
        case IDC_GS_FGSWATCH: return &w.fg;
        case IDC_GS_BGSWATCH: return &w.bg;
        case IDC_GS_AREASWATCH: return &w.area;
        case IDC_GS_GRIDSWATCH: return &w.grid;
        case IDC_GS_SELSWATCH: return &w.selection;
        case IDC_GS_LINESWATCH: return &p.lineColor;
        case IDC_GS_BORDERSWATCH: return &p.pointBorder;
        case IDC_GS_FACESWATCH: return &p.pointFace;
        default: return nullptr;
    }
}

// A colour button or a double click on its swatch: the colour dialog on the
// current colour; a cancelled dialog changes nothing.
void PickColour(HWND dialog, WorkingCopy& w, int swatch) {
    // Holding the pointer across the colour dialog works because that dialog is modal to this one:
    // the plots list cannot be used meanwhile, so w.current stays put.
    uint32_t* colour = SwatchColour(w, swatch);
    if (!colour) return;
    // CC_RGBINIT makes the colour dialog start from this field, and its answer comes back in the
    // same place.
    w.colour.rgbResult = *colour;
    if (!ChooseColorW(&w.colour)) return;
    *colour = w.colour.rgbResult;
    // The selection colour does not show in the preview, so repainting its own swatch is enough.
    if (swatch == IDC_GS_SELSWATCH)
        InvalidateRect(GetDlgItem(dialog, swatch), nullptr, TRUE);
    else
        RefreshPreview(dialog, w);
}

// The swatch whose colour a control picks: its button clicked or the swatch
// itself double-clicked; 0 for anything else.
int SwatchOf(int id, int code) {
    // Button and swatch in pairs. A new colour needs a pair here, a case in SwatchColour and an
    // entry in kSwatches.
    static constexpr int kButtons[][2] = {{IDC_GS_FGCOLOR, IDC_GS_FGSWATCH},     {IDC_GS_BGCOLOR, IDC_GS_BGSWATCH},
                                          {IDC_GS_AREACOLOR, IDC_GS_AREASWATCH}, {IDC_GS_GRIDCOLOR, IDC_GS_GRIDSWATCH},
                                          {IDC_GS_SELCOLOR, IDC_GS_SELSWATCH},   {IDC_GS_LINECOLOR, IDC_GS_LINESWATCH},
                                          {IDC_GS_BORDERCOLOR, IDC_GS_BORDERSWATCH},
                                          {IDC_GS_FACECOLOR, IDC_GS_FACESWATCH}};
    for (const auto& b : kButtons) {
        // The first match on the id settles the answer. Other notifications from these controls,
        // such as a single click on a swatch, give 0, and Command then finds no case for them.
        if (b[0] == id) return code == BN_CLICKED ? b[1] : 0;
        if (b[1] == id) return code == STN_DBLCLK ? b[1] : 0;
    }
    return 0;
}

// ---- Opening ------------------------------------------------------------------------------

void TakeSettings(WorkingCopy& w, HWND dialog, const ProgramSettings& s) {
    // Prepares the colour dialog's record and copies the settings. Open calls this before it sets
    // a control, since the controls are filled from the copy.
    w.colour.lStructSize = sizeof w.colour;
    w.colour.hwndOwner = dialog;
    // The same custom colours that the marks table offers through g_markColours.
    w.colour.lpCustColors = g_customColors;
    w.colour.Flags = CC_RGBINIT | CC_FULLOPEN;
    // Stored to kept. The settings are const here, so a pass written the wrong way round would not
    // compile.
    PairSettings(s, w, [](const auto& stored, auto& kept) { Assign(kept, stored); });
    // The values are matched by position and must follow the member order of GraphAdvance; Store
    // writes them back by name.
    w.advance = GraphAdvance{s.MoveMode, s.ResizeParam, s.MoveStepParam, s.MoveMinParam, s.UnderText};
}

// Puts the dialog in its starting state. The order matters: the copy is taken before the controls
// read it, and the lists and the preview plot are in place before RefreshPreview selects entries
// and styles the plot.
void Open(HWND dialog, WorkingCopy& w) {
    const ProgramSettings& s = *w.param.settings;
    TR_TranslateDialog(dialog);
    SetWindowTextW(dialog, TR_GetTextW(L"Default graph settings"));
    TakeSettings(w, dialog, s);
    CheckDlgButton(dialog, IDC_GS_FRAME, w.frame ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_GS_XGRID, w.xGrid ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_GS_YGRID, w.yGrid ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_GS_LEGEND, w.legend ? BST_CHECKED : BST_UNCHECKED);
    // Legend place and box title have no field in the working copy. Until Store reads them, the
    // choice exists in the two lists alone.
    FillList(GetDlgItem(dialog, IDC_GS_LEGENDPOS), kLegendPlaces);
    Select(dialog, IDC_GS_LEGENDPOS, s.LegendPosition);
    FillList(GetDlgItem(dialog, IDC_GS_BOXTITLE), kBoxTitles);
    Select(dialog, IDC_GS_BOXTITLE, s.BoxTitleMode);
    FillMarks(dialog, w, s);
    HWND plots = GetDlgItem(dialog, IDC_GS_PLOTS);
    // The plots list carries no item data: its index is used directly as the index into styles.
    // Entries must therefore be added in the order of that array, and the list must not sort.
    // "default plot 1" is entry 0.
    for (int i = 1; i <= SET_PLOTSTYLE_COUNT; ++i)
        SendMessageW(plots, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(PLT_FormatW(TR_GetTextW(L"default plot %d"), i).c_str()));
    // These follow at 16 to 31, so "default ctrl. plot 1" is entry 16.
    for (int i = 1; i <= SET_PLOTSTYLE_COUNT; ++i)
        SendMessageW(plots, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(PLT_FormatW(TR_GetTextW(L"default ctrl. plot %d"), i).c_str()));
    // Entry 32, completing the GS_STYLE_COUNT entries that Command accepts.
    SendMessageW(plots, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"default background plot")));
    FillList(GetDlgItem(dialog, IDC_GS_LINESTYLE), kLineStyles);
    FillList(GetDlgItem(dialog, IDC_GS_POINTSTYLE), kPointStyles);
    // The value type sits in the upper 16 bits and the number of decimals in the low bits. The two
    // flags make the limits passed below count.
    const uint32_t oneDecimal = (static_cast<uint32_t>(VNT_DOUBLE) << 16) | 1u | VSF_MINSET | VSF_MAXSET;
    UTL_SetValidation(GetDlgItem(dialog, IDC_GS_LINEWIDTH), oneDecimal, 0.0, 10.0);
    UTL_SetValidation(GetDlgItem(dialog, IDC_GS_POINTSIZE), oneDecimal, 0.0, 20.0);
    // The preview needs its plot before RefreshPreview can show a style on it.
    SetupPreview(GetDlgItem(dialog, IDC_GS_PREVIEW));
    w.current = 0;
    RefreshPreview(dialog, w);
    // The template is shared with the data window, which keeps these off.
    EnableWindow(GetDlgItem(dialog, IDC_GS_BOXTITLE), TRUE);
    EnableWindow(GetDlgItem(dialog, IDC_GS_MORE), TRUE);
    EnableWindow(GetDlgItem(dialog, IDC_GS_OFFSETSCALE), TRUE);
}

// ---- OK and Apply -------------------------------------------------------------------------

// The view's plots take the default styles again: signals by their running
// number, set-operation curves by theirs, the background its own; run marks
// the colour of their kind.
void RestyleView(AcqView& view, const ProgramSettings& s) {
    // Two counters run separately, so a curve between two signals does not shift the signals'
    // styles. Plots of other types keep their style and advance neither.
    uint32_t signals = 0, curves = 0;
    for (uint32_t i = 0; i < view.plotCount; ++i) {
        PlotRecord& p = view.plots[i];
        // Styles repeat after the sixteenth: the 17th signal has counter 16, and 16 % 16 takes
        // DefPlotStyle[0] again.
        if (p.type == ACQ_PLOT_SIGNAL) p.style = s.DefPlotStyle[signals++ % SET_PLOTSTYLE_COUNT];
        else if (p.type == ACQ_PLOT_CURVE) p.style = s.DefPlot2Style[curves++ % SET_PLOTSTYLE_COUNT];
        else continue;
        // The new style is kept in the view's record and sent to the graph object, so the two stay
        // in step.
        ACQ_SetPlotStyle(view.graph, p.graphObject, nullptr, &p.style, nullptr);
    }
    // Type 0 stands for a view without a background plot, which leaves nothing to restyle.
    if (view.background.type != 0) {
        view.background.style = s.DefBGPlotStyle;
        ACQ_SetPlotStyle(view.graph, view.background.graphObject, nullptr, &view.background.style, nullptr);
    }
    // View and graph each have a count of marks; the loop stops at the smaller one, so that index
    // i exists in both.
    const auto graphMarks = static_cast<uint32_t>(SendMessageW(view.graph, VSLM_GRAPH_GETMARKCOUNT, 0, 0));
    for (uint32_t i = 0; i < view.markCount && i < graphMarks; ++i) {
        const uint32_t kind = view.marks[i].type;
        // The first test that fits wins. After the comparison with MARK_MANUAL, bit 4 is tested
        // before bit 8, so a mark with both bits takes the fraction colour; one with neither
        // counts as external.
        const uint32_t colour = kind == MARK_MANUAL ? s.MarkStyleMan.color
                                : (kind & 4)        ? s.MarkStyleFrac.color
                                : (kind & 8)        ? s.MarkStyleRec.color
                                                    : s.MarkStyleExt.color;
        ACQ_SetMarkStyle(view.graph, static_cast<int>(i), nullptr, &colour);
    }
}

// Brings the station window in line with settings already stored. Store calls it last before
// saving, since all it draws is read from s.
void ShowOnStation(AcqView& view, const ProgramSettings& s) {
    HWND graph = view.graph;
    // The main window is found as the parent of the graph. Without one, the panel and layout steps
    // are skipped and the graph is still updated.
    HWND main = GetParent(graph);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    PSEL_ApplyGraphVisibility(graph, &s);
    PSEL_ApplyGraphColors(graph, &s, face, g_stateRatio);
    HWND panel = main ? GetDlgItem(main, IDC_SIGNALPANEL) : nullptr;
    if (panel) PSEL_ApplyPanelColors(panel, &s, face, g_stateRatio);
    RestyleView(view, s);
    // A single redraw after visibility, colours, plots and marks have all been set.
    SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
    if (panel) {
        PSEL_FillSignalBoxes(panel, view.plotCount, view.plots, s.BoxesFontMode, s.BoxTitleMode, &g_method.devices);
        // Applied a second time, now over the boxes as just filled.
        PSEL_ApplyPanelColors(panel, &s, face, g_stateRatio);
        PSEL_SetSignalBoxTips(panel, view.plotCount, view.plots, &g_method.devices);
        InvalidateRect(panel, nullptr, FALSE);
        ACQ_FillValueTexts(&view, panel);
    }
    ACQ_ShowStatus(&view, &g_method.state, s.UnderText);
    // The box title choice changes the height of the signal panel, and that moves the lower edge
    // of the graph, so the children are placed again.
    if (main) {
        RECT r{};
        GetClientRect(main, &r);
        APP_LayoutChildren(main, r.right, r.bottom, s.BoxesFontMode);
    }
}

// Writes the copy to the settings, shows the result on the station and saves it. Apply runs this
// with the dialog still open, so it leaves the working copy usable for further edits and another
// call.
void Store(HWND dialog, WorkingCopy& w) {
    ProgramSettings& s = *w.param.settings;
    // The moving-axis values go in ahead of ACQ_TakeGraphSettings, which is handed these settings.
    s.MoveMode = w.advance.MoveMode;
    s.ResizeParam = w.advance.ResizeParam;
    s.MoveStepParam = w.advance.MoveStepParam;
    s.MoveMinParam = w.advance.MoveMinParam;
    s.UnderText = w.advance.UnderText;
    if (w.param.view) ACQ_TakeGraphSettings(w.param.view, &s);
    // Edits in the marks table stay in the table until now, so its first column is collected here.
    // This has to come before PairSettings, or the colours from opening would be stored. Without a
    // table the copy keeps those colours.
    if (HWND table = GetDlgItem(dialog, IDC_GS_MARKS))
        for (uint32_t row = 0; row < GS_MARK_ROWS; ++row) *MarkColour(w, row) = GetColour(table, 0, row);
    PairSettings(s, w, [](auto& stored, const auto& kept) { Assign(stored, kept); });
    // With nothing selected, the stored value stays.
    Selected(dialog, IDC_GS_LEGENDPOS, &s.LegendPosition);
    Selected(dialog, IDC_GS_BOXTITLE, &s.BoxTitleMode);
    // Without a view or a graph the settings are still stored and saved.
    if (w.param.view && w.param.view->graph) ShowOnStation(*w.param.view, s);
    // The other groups of the file keep what is stored there.
    if (SET_SaveUser(s.UserSettingsPath, &s, SETG_GRAPH | SETG_MERGE) != 0)
        AUD_MessageBox(dialog, L"Error occured during saving setup!", nullptr, MB_ICONERROR);
}

// The width or size edit was left: its value goes into the current style.
void TakeEdit(HWND dialog, WorkingCopy& w, int id) {
    // Focus leaves the edit before a click can change the plots list, so the value reaches the
    // plot it was typed for.
    double v = 0;
    // An entry that cannot be read as a valid number changes nothing in the style.
    if (UTL_GetValidatedValue(GetDlgItem(dialog, id), &v) != 0) return;
    PlotStyle& p = w.styles[w.current];
    (id == IDC_GS_LINEWIDTH ? p.lineWidth : p.pointSize) = v;
    // Also writes the value back into the edit in its validated form.
    RefreshPreview(dialog, w);
}

// Handles what the controls report. Most cases change the copy first and then call RefreshPreview.
// TRUE means the command was dealt with.
BOOL Command(HWND dialog, WorkingCopy& w, int id, int code) {
    if (const int swatch = SwatchOf(id, code)) {
        PickColour(dialog, w, swatch);
        return TRUE;
    }
    // Bound to the plot that is current on entry. The plots case changes w.current afterwards and
    // must not use p for the new plot.
    PlotStyle& p = w.styles[w.current];
    switch (id) {
        case IDC_GS_FRAME: w.frame = Checked(dialog, id); RefreshPreview(dialog, w); return TRUE;
        case IDC_GS_XGRID: w.xGrid = Checked(dialog, id); RefreshPreview(dialog, w); return TRUE;
        case IDC_GS_YGRID: w.yGrid = Checked(dialog, id); RefreshPreview(dialog, w); return TRUE;
        // No refresh, since the preview does not show the legend.
        case IDC_GS_LEGEND: w.legend = Checked(dialog, id); return TRUE;
        case IDC_GS_PLOTS:
            if (code == CBN_SELCHANGE) {
                const LRESULT i = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
                // CB_ERR is -1 and fails the range test; the current plot then stays, and the
                // refresh selects its entry again.
                if (i >= 0 && i < GS_STYLE_COUNT) w.current = static_cast<int>(i);
                RefreshPreview(dialog, w);
            }
            return TRUE;
        case IDC_GS_LINESTYLE:
            // Selected writes straight into the style, and the preview follows if there was a
            // selection to read.
            if (code == CBN_SELCHANGE && Selected(dialog, id, &p.lineStyle)) RefreshPreview(dialog, w);
            return TRUE;
        case IDC_GS_POINTSTYLE:
            if (code == CBN_SELCHANGE && Selected(dialog, id, &p.pointStyle)) RefreshPreview(dialog, w);
            return TRUE;
        case IDC_GS_LINEWIDTH:
        case IDC_GS_POINTSIZE:
            // The value is taken when the edit is left, not at each key, so half-typed numbers do
            // not reach the style.
            if (code == EN_KILLFOCUS) TakeEdit(dialog, w, id);
            return TRUE;
        case IDC_GS_MORE:
            // The second dialog gets the moving-axis record of the copy, so what it changes there
            // reaches the settings through Store.
            DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_GRAPHADVANCE), dialog, APP_GraphAdvanceDlgProc,
                            reinterpret_cast<LPARAM>(&w.advance));
            return TRUE;
        case IDC_GS_OFFSETSCALE:
            // Works on the station's graph itself, not on the copy; the parameter is null when
            // there is no view.
            DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_DW_OFFSETSCALE), dialog, APP_OffsetScaleDlgProc,
                            reinterpret_cast<LPARAM>(w.param.view ? w.param.view->graph : nullptr));
            return TRUE;
        case IDC_GS_OK:
        case IDC_GS_APPLY:
            Store(dialog, w);
            if (id == IDC_GS_OK) EndDialog(dialog, 0);
            return TRUE;
        // Nothing is stored here, but what an earlier Apply wrote stays.
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
    }
}

}  // namespace

INT_PTR CALLBACK APP_GraphSettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The stored pointer is looked up for each message except WM_INITDIALOG, which is the one that
    // creates it.
    WorkingCopy* w = msg == WM_INITDIALOG ? nullptr : CopyOf(dialog);
    switch (msg) {
        case WM_INITDIALOG: {
            auto* param = reinterpret_cast<GraphSettingsParam*>(lParam);
            // Both pointers to end with -1 are taken before a copy exists, so WM_DESTROY finds
            // null and has nothing to free. A missing view is accepted; missing settings are not.
            if (!param || !param->settings) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            // The braces zero the copy, so brush starts as null and the first swatch has no old
            // brush to replace.
            w = new (std::nothrow) WorkingCopy{};
            if (!w) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            w->param = *param;
            // Must come before Open: filling the controls already sends messages to this
            // procedure, and they need to find the copy.
            SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(w));
            Open(dialog, *w);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            if (!w) return FALSE;
            const uint32_t* colour = SwatchColour(*w, GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
            // Other static controls fall through to the default colours.
            if (!colour) return FALSE;
            // The brush has to outlive this message, because the control paints with it
            // afterwards; hence it is kept in the copy and not deleted here.
            w->brush = UTL_ReplaceBrush(*colour, w->brush);
            return reinterpret_cast<INT_PTR>(w->brush);
        }
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const TableNotify*>(lParam);
            // The header is checked before n->row is read, since notifications from other controls
            // carry other records behind the same header.
            if (w && n && n->hdr.idFrom == IDC_GS_MARKS && n->hdr.code == static_cast<UINT>(VSLN_TABLE_CELLCHANGED) &&
                n->row < GS_MARK_ROWS) {
                // The user changed a colour cell, so the derived one beside it is worked out
                // again. The working copy is left alone until Store.
                ShowLineColour(n->hdr.hwndFrom, n->row);
                SendMessageW(n->hdr.hwndFrom, VSLM_TABLE_REDRAW, 0, 0);
            }
            return FALSE;
        }
        // A control can report before WM_INITDIALOG has made the copy; such commands are left
        // unhandled.
        case WM_COMMAND: return w ? Command(dialog, *w, LOWORD(wParam), HIWORD(wParam)) : FALSE;
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        case WM_HELP:
            UTL_ShowContextHelp(w ? w->param.settings->ProgramFolder : nullptr, L"veltar_en.chm", 15500);
            return TRUE;
        case WM_DESTROY:
            if (w) {
                if (w->brush) DeleteObject(w->brush);
                delete w;
                // Cleared so that the messages still to come while the window goes away find no
                // copy.
                SetWindowLongPtrW(dialog, DWLP_USER, 0);
                UTL_RemoveValidation(GetDlgItem(dialog, IDC_GS_LINEWIDTH));
                UTL_RemoveValidation(GetDlgItem(dialog, IDC_GS_POINTSIZE));
            }
            return FALSE;
        default: return FALSE;
    }
}

INT_PTR APP_ShowGraphSettings(HWND mainWindow) {
    // A local is enough: DialogBoxParamW returns after the dialog has ended, and the dialog
    // procedure copies the record besides.
    GraphSettingsParam param{&g_acqView, &g_settings};
    return DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_GRAPHSETTINGS), mainWindow, APP_GraphSettingsDlgProc,
                           reinterpret_cast<LPARAM>(&param));
}
