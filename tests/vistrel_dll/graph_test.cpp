// The graph window class: a new graph's state, properties and settings
// records, the view, focus and key notifications, resizing, and messages
// that arrive when the window has no state.
#include <cwchar>
#include <string>
#include <vector>

#include "vistrel_test_support.h"

namespace {

using vtest_vsl::GraphTest;
using vtest_vsl::Notices;

// The buffer is filled with question marks first, so the returned string ends only where the
// property wrote its own terminator. A text of up to 255 characters fits, with its NUL.
std::wstring TextProp(HWND g, WPARAM id) {
    wchar_t buf[256];
    wmemset(buf, L'?', 256);
    EXPECT_EQ(0, SendMessageW(g, VSLM_GETPROP, id, reinterpret_cast<LPARAM>(buf)));
    return buf;
}

// The record starts zeroed, and a failed get is reported without stopping the test, so the
// caller's comparisons still run on whatever was filled in.
FontSpec FontProp(HWND g, WPARAM id) {
    FontSpec f{};
    EXPECT_EQ(0, SendMessageW(g, VSLM_GETPROP, id, reinterpret_cast<LPARAM>(&f)));
    return f;
}

TEST_F(GraphTest, NewGraphHasItsDefaults) {
    HWND g = Graph();
    EXPECT_EQ(L"Graph title", TextProp(g, VSLP_GRAPH_TITLE));
    EXPECT_EQ(L"x-axis", TextProp(g, VSLP_GRAPH_XLABEL));
    EXPECT_EQ(L"y-axis", TextProp(g, VSLP_GRAPH_YLABEL));
    EXPECT_EQ(L"%g", TextProp(g, VSLP_GRAPH_XFORMAT));
    EXPECT_EQ(L"%.4lg; %.4lg", TextProp(g, VSLP_GRAPH_CURSORFORMAT));
    const struct {
        WPARAM id;
        uint32_t value;
    } scalars[] = {
        {VSLP_GRAPH_BORDER, 1},         {VSLP_GRAPH_BORDERCOLOR, 0},         {VSLP_GRAPH_BKCOLOR, 0xFFFFFF},
        {VSLP_GRAPH_MARGIN, 2},         {VSLP_GRAPH_TITLEVISIBLE, 1},        {VSLP_GRAPH_XNUMKIND, 2},
        {VSLP_GRAPH_YNUMKIND, 2},       {VSLP_GRAPH_XAXIS, 1},               {VSLP_GRAPH_YGRID, 1},
        {VSLP_GRAPH_AREACOLOR, 0xFFFFFF}, {VSLP_GRAPH_LEGEND, 1},            {VSLP_GRAPH_LEGENDPOS, 0xFFFFFFFF},
        {VSLP_GRAPH_LEGENDBKCOLOR, 0xFFFFFF}, {VSLP_GRAPH_NOREDUCE, 0},      {VSLP_GRAPH_MONOCHROME, 0},
        {VSLP_GRAPH_USERVALUE, 0},      {VSLP_GRAPH_ZOOMFRAME, 0},           {VSLP_GRAPH_ZOOMMARGINS, 0x00320000},
        {VSLP_GRAPH_PLOTCOUNT, 0},      {VSLP_GRAPH_CURSORTEXT, 0},          {VSLP_GRAPH_FRAMECURSOR, 0},
    };
    // The property number goes into the message because the rows share one line of code, and the
    // values alone would not tell which row failed.
    for (const auto& row : scalars) EXPECT_EQ(row.value, GetU32(g, row.id)) << "property " << row.id;
    const FontSpec title = FontProp(g, VSLP_GRAPH_TITLEFONT), ylabel = FontProp(g, VSLP_GRAPH_YLABELFONT),
                   legend = FontProp(g, VSLP_GRAPH_LEGENDFONT);
    EXPECT_EQ(14, title.height);
    EXPECT_EQ(static_cast<uint32_t>(FW_BOLD), title.weight);
    EXPECT_STREQ(L"Arial", title.face);
    EXPECT_EQ(900, ylabel.angle);
    EXPECT_EQ(12, legend.height);
    // The variables start at zero, so a get that wrote nothing fails the comparisons with 0.00001
    // and with the pen's 4, 0x808080 and 0.6.
    double span = 0;
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_MINXSPAN, &span);
    EXPECT_DOUBLE_EQ(0.00001, span);
    GraphPen pen{};
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_ZOOMFRAMEPEN, &pen);
    EXPECT_EQ(4, pen.style);
    EXPECT_EQ(0x808080u, pen.color);
    EXPECT_DOUBLE_EQ(0.6, pen.width);
    ScaleOffset display{};
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_DISPLAYSCALE, &display);
    EXPECT_DOUBLE_EQ(1.0, display.xScale);
    EXPECT_DOUBLE_EQ(0.0, display.yOffset);
    GraphAxisInfo ax{};
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, &ax));
    // The mask went in as zero and comes back as 0xFFFF: the get sets it itself, so the caller
    // need not choose fields beforehand.
    EXPECT_EQ(0xFFFFu, ax.mask);
    EXPECT_DOUBLE_EQ(0.0, ax.min);
    EXPECT_DOUBLE_EQ(100.0, ax.max);
    // The window text names the title when there is one.
    HWND named = Graph(300, 200, 0, L"Detector 1");
    EXPECT_EQ(L"Detector 1", TextProp(named, VSLP_GRAPH_TITLE));
    // The title follows the window text after creation as well, so either route changes what the
    // property returns.
    SetWindowTextW(named, L"Pump");
    EXPECT_EQ(L"Pump", TextProp(named, VSLP_GRAPH_TITLE));
}

TEST_F(GraphTest, PropertiesRejectWhatTheyDoNotKnow) {
    HWND g = Graph();
    uint32_t v = 0;
    // The get is given a valid destination, so its refusal can only come from the id and not from
    // the pointer.
    for (WPARAM id : {15, 31, 62, 63, 77, 1000}) {
        EXPECT_EQ(ERROR_INVALID_PARAMETER, Send(g, VSLM_SETPROP, id, 1)) << id;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, SendP(g, VSLM_GETPROP, id, &v)) << id;
    }
    // Get-only properties cannot be set.
    for (WPARAM id : {VSLP_GRAPH_XTICKCOUNT, VSLP_GRAPH_YTICKS, VSLP_GRAPH_PLOTRECT, VSLP_GRAPH_PLOTCOUNT})
        EXPECT_EQ(ERROR_INVALID_PARAMETER, Send(g, VSLM_SETPROP, id, 1)) << id;
    // The answer to a null pointer depends on the request: a get without a destination is an
    // invalid handle, a set without its record is invalid data, and a set without its text
    // succeeds and changes nothing.
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GETPROP, VSLP_GRAPH_BORDER, 0));
    EXPECT_EQ(ERROR_INVALID_DATA, Send(g, VSLM_SETPROP, VSLP_GRAPH_TITLEFONT, 0));
    EXPECT_EQ(ERROR_INVALID_DATA, Send(g, VSLM_SETPROP, VSLP_GRAPH_DISPLAYSCALE, 0));
    // A NULL text leaves the text.
    EXPECT_EQ(0, Send(g, VSLM_SETPROP, VSLP_GRAPH_XLABEL, 0));
    EXPECT_EQ(L"x-axis", TextProp(g, VSLP_GRAPH_XLABEL));
    // Formats are cut to 99 characters.
    std::wstring longFormat(150, L'a');
    EXPECT_EQ(0, SendP(g, VSLM_SETPROP, VSLP_GRAPH_YFORMAT, longFormat.c_str()));
    // The 150 characters are accepted with result 0 and shortened silently, so a caller learns of
    // the cut only by reading the format back.
    EXPECT_EQ(99u, TextProp(g, VSLP_GRAPH_YFORMAT).size());
    EXPECT_EQ(0, Send(g, VSLM_SETPROP, VSLP_GRAPH_USERVALUE, 0xCAFE));
    EXPECT_EQ(0xCAFEu, GetU32(g, VSLP_GRAPH_USERVALUE));
    EXPECT_EQ(0, Send(g, VSLM_SETPROP, VSLP_GRAPH_REFRESH, 0));
}

TEST_F(GraphTest, SettersOnlyMarkAndRedrawInvalidates) {
    HWND g = Graph();
    vtest_vsl::GraphTest::Shown(g);
    GraphState* s = State(g);
    // The flags are cleared directly in the state, so what is read after the next message was set
    // by that message alone.
    s->update = 0;
    EXPECT_EQ(0, Send(g, VSLM_SETPROP, VSLP_GRAPH_BKCOLOR, 0x00FFFF));
    EXPECT_EQ(static_cast<uint32_t>(VSLGU_ALL), s->update);
    RECT dirty{};
    // This needs a window with no paint pending. Passing FALSE asks for no erase, and the query
    // does not validate the region, so it can be repeated after the redraw.
    EXPECT_FALSE(GetUpdateRect(g, &dirty, FALSE));
    EXPECT_NE(0, Send(g, VSLM_GRAPH_REDRAW, VSLGU_NEWOBJECTS));
    EXPECT_TRUE(GetUpdateRect(g, &dirty, FALSE));
    // UpdateWindow sends WM_PAINT at once instead of leaving it to the message queue, so the flags
    // can be checked on the next line.
    UpdateWindow(g);
    EXPECT_EQ(0u, s->update & 0xFF);  // the paint consumed the flags

    // The user value alone asks for nothing; anything else for everything.
    GraphInfo gi{};
    // Only the groups named in the mask are applied. The other fields of this record are zero and
    // must not reach the graph.
    gi.mask = VSLGI_USERVALUE;
    gi.userValue = 77;
    EXPECT_EQ(0, SendP(g, VSLM_SETINFO, 0, &gi));
    EXPECT_EQ(0u, s->update & 0xFF);
    EXPECT_EQ(77u, GetU32(g, VSLP_GRAPH_USERVALUE));
    gi.mask = VSLGI_USERVALUE | VSLGI_MONOCHROME;
    gi.monochrome = 1;
    EXPECT_EQ(0, SendP(g, VSLM_SETINFO, 0, &gi));
    // The low byte was zero after the previous call, so these flags come from the monochrome
    // group. The user value in the same mask does not hold them back.
    EXPECT_EQ(static_cast<uint32_t>(VSLGU_ALL), s->update & 0xFF);
    EXPECT_EQ(1u, GetU32(g, VSLP_GRAPH_MONOCHROME));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_SETINFO, 0, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GETINFO, 0, 0));
}

TEST_F(GraphTest, InfoGetsCutTheTitleToTheCallersBuffer) {
    HWND g = Graph(400, 300, 0, L"Chromatogram");
    wchar_t small[5];
    wmemset(small, L'#', 5);
    GraphInfo gi{};
    gi.title = small;
    // The length field works both ways: going in it is the buffer's size including the NUL, coming
    // out it is the full length of the title. With 5 going in, four characters and the NUL are
    // stored, and 12 is returned for "Chromatogram".
    gi.titleLength = 5;
    ASSERT_EQ(0, SendP(g, VSLM_GETINFO, 0, &gi));
    EXPECT_EQ(0xFFFFu, gi.mask);
    EXPECT_STREQ(L"Chro", small);
    EXPECT_EQ(12, gi.titleLength);
    EXPECT_EQ(2, gi.margin);
    EXPECT_DOUBLE_EQ(0.6, gi.frameWidth);
    EXPECT_EQ(0x00320000u, gi.zoomMargins);
    // Only the length without a buffer.
    gi = GraphInfo{};
    ASSERT_EQ(0, SendP(g, VSLM_GETINFO, 0, &gi));
    EXPECT_EQ(12, gi.titleLength);
    // A title group with a NULL text leaves the graph without a title text.
    gi.mask = VSLGI_TITLE;
    gi.titleVisible = 1;
    gi.title = nullptr;
    gi.titleFont = VSL_Font(20, FW_NORMAL, 0);
    EXPECT_EQ(0, SendP(g, VSLM_SETINFO, 0, &gi));
    EXPECT_EQ(L"", TextProp(g, VSLP_GRAPH_TITLE));
    EXPECT_EQ(20, FontProp(g, VSLP_GRAPH_TITLEFONT).height);
}

TEST_F(GraphTest, AxisRecordsTakeOnlyAxesOneAndTwo) {
    HWND g = Graph();
    GraphAxisInfo ai{};
    ai.mask = VSLGA_MIN | VSLGA_MAX | VSLGA_FORMAT | VSLGA_LABEL | VSLGA_COLORS;
    ai.min = -5;
    ai.max = 5;
    wcscpy(ai.format, L"%.2lf");
    // The label is a pointer to a writable array, since the same field serves as the output buffer
    // when an axis is read. The format, by contrast, is stored inside the record.
    wchar_t label[] = L"Time [min]";
    ai.label = label;
    ai.labelVisible = 1;
    ai.labelFont = VSL_Font(14, FW_NORMAL, 0);
    ai.axisColor = 0x0000FF;
    ai.gridColor = 0x00FF00;
    // The record is the one accepted further down, so these two refusals are due to the axis
    // number alone.
    EXPECT_EQ(ERROR_BAD_ARGUMENTS, SendP(g, VSLM_GRAPH_SETAXIS, 3, &ai));
    EXPECT_EQ(ERROR_BAD_ARGUMENTS, SendP(g, VSLM_GRAPH_SETAXIS, 0, &ai));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, 0));
    GraphAxisInfo back{};
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, &back));
    EXPECT_DOUBLE_EQ(0.0, back.min);  // nothing changed by the refusals
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, &ai));
    wchar_t buf[6];
    back = GraphAxisInfo{};
    back.label = buf;
    // Six characters of room take "Time " and its NUL. The returned length is still 10, the whole
    // of "Time [min]", so a caller can tell that the text was cut.
    back.labelLength = 6;
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, &back));
    EXPECT_DOUBLE_EQ(-5.0, back.min);
    EXPECT_DOUBLE_EQ(5.0, back.max);
    EXPECT_STREQ(L"%.2lf", back.format);
    EXPECT_STREQ(L"Time ", buf);
    EXPECT_EQ(10, back.labelLength);
    EXPECT_EQ(0x0000FFu, back.axisColor);
    // The axis colour also becomes the colour of the axis numbers, though the record names it only
    // once; the grid colour is separate.
    EXPECT_EQ(0x0000FFu, GetU32(g, VSLP_GRAPH_XNUMCOLOR));
    EXPECT_EQ(0x00FF00u, GetU32(g, VSLP_GRAPH_XGRIDCOLOR));
    EXPECT_EQ(ERROR_BAD_ARGUMENTS, SendP(g, VSLM_GRAPH_GETAXIS, 7, &back));
}

TEST_F(GraphTest, TickPropertiesDescribeTheLaidOutTicks) {
    HWND g = Graph();
    // The ticks are read after a render, so that they belong to a finished layout.
    ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
    uint16_t count = 0, textLen = 0;
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_XTICKCOUNT, &count);
    // The following gets carry no buffer size, so the count and text length must be read first and
    // the buffers made from them. The assertion stops the test before an empty list could be used.
    ASSERT_GT(count, 2);
    std::vector<double> values(count);
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_XTICKS, values.data());
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_XTICKTEXTLEN, &textLen);
    // The text length counts each string with its NUL, and one more place is needed for the NUL
    // that ends the list. Labels "0", "50" and "100" would give 2 + 3 + 4 = 9, with the closing
    // NUL at index 9. The question marks show whether it was really written.
    std::vector<wchar_t> texts(textLen + 1, L'?');
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_XTICKTEXTS, texts.data());
    const wchar_t* p = texts.data();
    for (uint16_t i = 0; i < count; ++i) {
        EXPECT_DOUBLE_EQ(values[i], wcstod(p, nullptr));
        p += wcslen(p) + 1;
    }
    EXPECT_EQ(0, *p);  // one more NUL ends the list
    EXPECT_EQ(static_cast<ptrdiff_t>(textLen), p - texts.data());
    int32_t rect[4] = {};
    SendP(g, VSLM_GETPROP, VSLP_GRAPH_PLOTRECT, rect);
    GraphView view{};
    // This message answers 1 for a filled view and 0 for a null pointer, unlike the messages that
    // return 0 for success and an error code otherwise.
    EXPECT_EQ(1, SendP(g, VSLM_GRAPH_GETVIEW, 0, &view));
    EXPECT_EQ(rect[0], view.left);
    EXPECT_EQ(rect[3], view.bottom);
    EXPECT_LT(view.left, view.right);
    EXPECT_DOUBLE_EQ(100.0, view.xMax);
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_GETVIEW, 0, 0));
}

// A zero tick never reads as a negative zero ("-0.00", "-0"), whatever the
// range around it: ranges about zero of every size the steps make, and
// ranges starting at a negative multiple of the step.
TEST_F(GraphTest, NoTickReadsANegativeZero) {
    HWND g = Graph();
    auto labels = [&](WPARAM countProp, WPARAM lenProp, WPARAM textsProp) {
        uint16_t count = 0, len = 0;
        SendP(g, VSLM_GETPROP, countProp, &count);
        SendP(g, VSLM_GETPROP, lenProp, &len);
        std::vector<wchar_t> texts(len + 1u, 0);
        SendP(g, VSLM_GETPROP, textsProp, texts.data());
        std::vector<std::wstring> out;
        // The count decides how many strings are taken, and each step skips one string and its
        // NUL. A count of zero gives an empty list.
        for (const wchar_t* p = texts.data(); count-- > 0; p += wcslen(p) + 1) out.emplace_back(p);
        return out;
    };
    for (double half : {0.1, 0.3, 0.7, 1.1, 2.5, 3.3, 7.0, 0.035, 0.0006}) {
        // Each size gives two ranges: for 0.3 they are -0.3 to 0.3, with zero in the middle, and
        // -0.9 to 0.3, with zero three quarters of the way along.
        for (double low : {-half, -3 * half}) {
            GraphAxisInfo axis{};
            axis.mask = VSLGA_MIN | VSLGA_MAX;
            axis.min = low;
            axis.max = half;
            SendP(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_X, &axis);
            SendP(g, VSLM_GRAPH_SETAXIS, VSLG_AXIS_Y, &axis);
            ASSERT_EQ(0, Send(g, VSLM_GRAPH_RENDER));
            // The sign has to be looked for in the text, because -0.0 equals 0.0 as a number.
            // "-0.00" begins with a minus and parses to zero, so it fails; "-0.5" parses to
            // something else and passes.
            for (const auto& ticks : {labels(VSLP_GRAPH_XTICKCOUNT, VSLP_GRAPH_XTICKTEXTLEN, VSLP_GRAPH_XTICKTEXTS),
                                      labels(VSLP_GRAPH_YTICKCOUNT, VSLP_GRAPH_YTICKTEXTLEN, VSLP_GRAPH_YTICKTEXTS)})
                for (const std::wstring& t : ticks)
                    EXPECT_FALSE(t[0] == L'-' && wcstod(t.c_str(), nullptr) == 0.0)
                        << std::string(t.begin(), t.end()) << " in " << low << " .. " << half;
        }
    }
}

TEST_F(GraphTest, ResizeRemakesTheBitmapUnlessMinimised) {
    HWND g = Graph(300, 200);
    GraphState* s = State(g);
    HBITMAP before = s->memBitmap;
    // Minimising reports a size of 0 by 0. The graph must ignore it and keep both its bitmap and
    // its width of 300.
    Send(g, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    EXPECT_EQ(before, s->memBitmap);
    EXPECT_EQ(300, s->width);
    SetWindowPos(g, nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(320, s->width);
    EXPECT_EQ(240, s->height);
    // The new bitmap is made by the next use, at the size the layout ended on.
    Send(g, VSLM_GRAPH_RENDER, 0, 0);
    BITMAP bm{};
    // The bitmap is measured rather than compared with the old handle, since the system may give a
    // new bitmap the handle value of a deleted one.
    ASSERT_NE(0, GetObjectW(s->memBitmap, sizeof bm, &bm));
    EXPECT_EQ(320, bm.bmWidth);
    EXPECT_EQ(240, bm.bmHeight);
    // A nonzero answer tells the system that the background is taken care of, so it does not erase
    // before painting.
    EXPECT_EQ(1, Send(g, WM_ERASEBKGND, 0, 0));
}

TEST_F(GraphTest, FocusAndKeysNotifyOnlyWithTheNotifyStyle) {
    HWND quiet = Graph(200, 150, 0, nullptr, 11);
    SetFocus(quiet);
    SetFocus(parent);
    Send(quiet, WM_KEYDOWN, 'A', 0x1E0001);
    // The notices are not cleared between the two halves, so this check also ensures that the
    // indexes below count from the second graph's first notice.
    EXPECT_TRUE(Notices().empty());

    HWND loud = Graph(200, 150, VSLS_NOTIFY, nullptr, 12);
    SetFocus(loud);
    EXPECT_EQ(1, State(loud)->focus);
    SetFocus(parent);
    EXPECT_EQ(0, State(loud)->focus);
    Send(loud, WM_KEYDOWN, VK_F5, 0x3F0001);
    // The key data follow the Windows layout: repeat count 1 in the low word, scan code 0x3F above
    // it, and the two top bits set for a key that was down and is now released.
    Send(loud, WM_KEYUP, VK_F5, 0xC03F0001);
    ASSERT_EQ(4u, Notices().size());
    EXPECT_EQ(static_cast<UINT>(VSLN_GRAPH_SETFOCUS), Notices()[0].code);
    EXPECT_EQ(12u, Notices()[0].id);
    EXPECT_EQ(loud, Notices()[0].from);
    EXPECT_EQ(static_cast<UINT>(VSLN_GRAPH_KILLFOCUS), Notices()[1].code);
    EXPECT_EQ(static_cast<UINT>(VSLN_GRAPH_KEYDOWN), Notices()[2].code);
    EXPECT_EQ(static_cast<WPARAM>(VK_F5), Notices()[2].key.wParam);
    EXPECT_EQ(0x3F0001, Notices()[2].key.lParam);
    EXPECT_EQ(static_cast<UINT>(VSLN_GRAPH_KEYUP), Notices()[3].code);
}

// Messages that reach the graph's procedure once WM_DESTROY freed its state.
struct AfterDestroy {
    // A window procedure receives no context of its own, so the test and the procedure share their
    // values through these static variables, handed out by reference.
    static WNDPROC& Original() {
        static WNDPROC p = nullptr;
        return p;
    }
    static std::vector<LRESULT>& Results() {
        static std::vector<LRESULT> r;
        return r;
    }
    static DWORD& InsertError() {
        static DWORD e = 0;
        return e;
    }
    // WM_NCDESTROY comes after WM_DESTROY, while the window handle can still be passed along. The
    // probes go straight to the graph's procedure at that moment, and afterwards the message
    // itself is forwarded like all others.
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        if (msg == WM_NCDESTROY) {
            uint32_t value = 0;
            GraphInfo gi{};
            GraphPlotInfo pi{};
            double range[2];
            auto call = [&](UINT m, WPARAM wp, LPARAM lp) { return CallWindowProcW(Original(), h, m, wp, lp); };
            // A braced list is evaluated from left to right, so the answers stand in the order of
            // the calls, and the expected list must keep that order.
            Results() = {
                call(VSLM_SETPROP, VSLP_GRAPH_BORDER, 0),
                call(VSLM_GETPROP, VSLP_GRAPH_BORDER, reinterpret_cast<LPARAM>(&value)),
                call(VSLM_SETINFO, 0, reinterpret_cast<LPARAM>(&gi)),
                call(VSLM_GRAPH_SETAXIS, 1, 0),
                call(VSLM_GRAPH_REDRAW, VSLGU_ALL, 0),
                call(VSLM_GRAPH_GETPLOTCOUNT, 0, 0),
                call(VSLM_GRAPH_SETPLOT, 0, reinterpret_cast<LPARAM>(&pi)),
                call(VSLM_GRAPH_DELETEMARKS, 0, 1),
                call(VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, 0),
                call(VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, 1),
                call(VSLM_GRAPH_GETVIEW, 0, 0),
                call(VSLM_GRAPH_RENDER, 0, 0),
                call(VSLM_GRAPH_GETDATARANGE, 1, reinterpret_cast<LPARAM>(range)),
                call(VSLM_GRAPH_AUTOSCALE, 3, 0),
            };
            // The last error is cleared first so that an old value cannot pass for this one, and
            // it is read directly after the call. If the insert does not return -1, the stored
            // error stays 0 and the test fails.
            SetLastError(0);
            if (call(VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), 0) == -1) InsertError() = GetLastError();
        }
        return CallWindowProcW(Original(), h, msg, w, l);
    }
};

TEST_F(GraphTest, MessagesAfterDestroyGetTheirNoStateAnswers) {
    HWND g = Graph();
    Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
    // The previous procedure is stored before the window is destroyed, because the replacement
    // forwards every message to it.
    AfterDestroy::Original() = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(g, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfterDestroy::Proc)));
    DestroyWindow(g);
    // The value 6 is ERROR_INVALID_HANDLE. Messages that return something other than an error code
    // give their empty answer instead: 0 for the plot count, the object and the view, and -1 for
    // the search.
    const std::vector<LRESULT> expected{6, 6, 6, 6, 6, 0, 6, 6, 0, -1, 0, 6, 6, 6};
    EXPECT_EQ(expected, AfterDestroy::Results());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), AfterDestroy::InsertError());
}

}  // namespace
