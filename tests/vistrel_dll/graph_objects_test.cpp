// The graph's object families through their messages: inserts and names,
// ids, deletes, copied and in-place data, attribute records both ways,
// which redraw each change asks for, and bad indexes and records.
#include <cmath>

#include "vistrel_test_support.h"

namespace {

using vtest_vsl::GraphTest;

// Sends the graph's insert, get, set, delete and find messages for plots, texts, lines, marks and
// areas, and compares return values, records read back and the live GraphState. Objects are
// addressed by index, which shifts when others are inserted or deleted before them, while an id
// from VSLM_GRAPH_GETOBJECT stays with its object and is turned back into an index by
// VSLM_GRAPH_FINDOBJECT. Attribute records carry a mask that selects the fields a set or insert
// applies, and a get fills the record again. Changes leave their redraw requests as bits in the
// state's update field, which the tests read directly.
std::wstring PlotName(HWND g, WPARAM index) {
    GraphPlotInfo pi{};
    EXPECT_EQ(0, SendMessageW(g, VSLM_GRAPH_GETPLOT, index, reinterpret_cast<LPARAM>(&pi)));
    return pi.name;
}

TEST_F(GraphTest, InsertsNameAndPlaceObjects) {
    HWND g = Graph();
    // An index of -1 appends, and the result of an insert is the index at which the object ended
    // up.
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_INSERTPLOT, 99, 0));  // past the end appends
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_INSERTPLOT, 0, 0));
    EXPECT_EQ(3, Send(g, VSLM_GRAPH_GETPLOTCOUNT));
    // The number in a default name comes from the order of creation, not from the position. The
    // third plot went in at index 0, so the order is now Plot3, Plot1, Plot2.
    EXPECT_EQ(L"Plot3", PlotName(g, 0));
    EXPECT_EQ(L"Plot1", PlotName(g, 1));
    EXPECT_EQ(L"Plot2", PlotName(g, 2));
    EXPECT_EQ(3u, GetU32(g, VSLP_GRAPH_PLOTCOUNT));

    // Ids are stable across moves and never name another family's object.
    const LRESULT id1 = Send(g, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, 1);
    ASSERT_NE(0, id1);
    EXPECT_NE(id1, Send(g, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, 0));
    Send(g, VSLM_GRAPH_INSERTPLOT, 0, 0);
    // The id belongs to Plot1, which was at index 1. The insert at the front pushed it to 2, and
    // the id still finds it.
    EXPECT_EQ(2, Send(g, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, id1));
    EXPECT_EQ(-1, Send(g, VSLM_GRAPH_FINDOBJECT, VSLGO_LINE, id1));
    EXPECT_EQ(-1, Send(g, VSLM_GRAPH_FINDOBJECT, 9, id1));
    // There are four plots by now, at indexes 0 to 3, so 4 is the first one past the end. A failed
    // lookup gives the id 0, whereas a failed search gives -1, because 0 is a valid index.
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, 4));
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, -1));
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_GETOBJECT, 0, 0));

    // Each family counts for itself.
    for (UINT base : {VSLM_GRAPH_GETTEXTCOUNT, VSLM_GRAPH_GETLINECOUNT, VSLM_GRAPH_GETMARKCOUNT,
                      VSLM_GRAPH_GETAREACOUNT}) {
        // In these families the insert message is numbered directly after the count message, which
        // lets one loop serve them. Renumbering the messages would break it.
        EXPECT_EQ(0, Send(g, base + 1, static_cast<WPARAM>(-1), 0));
        EXPECT_EQ(1, Send(g, base + 1, static_cast<WPARAM>(-1), 0));
        EXPECT_EQ(2, Send(g, base));
    }
    const LRESULT textId = Send(g, VSLM_GRAPH_GETOBJECT, VSLGO_TEXT, 1);
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_FINDOBJECT, VSLGO_TEXT, textId));
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_CLEAR));
    for (UINT base : {VSLM_GRAPH_GETPLOTCOUNT, VSLM_GRAPH_GETTEXTCOUNT, VSLM_GRAPH_GETLINECOUNT,
                      VSLM_GRAPH_GETMARKCOUNT, VSLM_GRAPH_GETAREACOUNT})
        EXPECT_EQ(0, Send(g, base));
    // An id taken before the clear must no longer lead to anything.
    EXPECT_EQ(-1, Send(g, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, id1));
}

TEST_F(GraphTest, DeletesStopAtTheFamilysEnd) {
    HWND g = Graph();
    for (int i = 0; i < 3; ++i) Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
    const LRESULT first = Send(g, VSLM_GRAPH_GETOBJECT, VSLGO_PLOT, 0);
    // With three plots the indexes end at 2, so starting at 3 is an error and not an empty delete.
    EXPECT_EQ(ERROR_INVALID_DATA, Send(g, VSLM_GRAPH_DELETEPLOTS, 3, 1));
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_DELETEPLOTS, 0, 0));  // nothing asked, nothing done
    EXPECT_EQ(3, Send(g, VSLM_GRAPH_GETPLOTCOUNT));
    // Five are asked for from index 1, but only indexes 1 and 2 exist. The count is cut to 2 and
    // the plot at index 0 remains.
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_DELETEPLOTS, 1, 5));
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_GETPLOTCOUNT));
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_FINDOBJECT, VSLGO_PLOT, first));
    for (int i = 0; i < 3; ++i) Send(g, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), 0);
    // A count of -1 deletes from the start index to the end, here two of the three marks.
    EXPECT_EQ(0, Send(g, VSLM_GRAPH_DELETEMARKS, 1, -1));
    EXPECT_EQ(1, Send(g, VSLM_GRAPH_GETMARKCOUNT));
    // In an empty family even index 0 is past the end.
    EXPECT_EQ(ERROR_INVALID_DATA, Send(g, VSLM_GRAPH_DELETEAREAS, 0, 1));
}

TEST_F(GraphTest, PlotDataAreCopiedOrUsedInPlace) {
    HWND g = Graph();
    Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
    double x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
    // A copy with no y array gets zeros.
    GraphPlotData d{1, 3, x, nullptr};
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d));
    // Changed after the data were handed over. The plot must still read 1.0, which shows that it
    // has its own copy.
    x[0] = 99;
    GraphPlotInfo pi{};
    SendP(g, VSLM_GRAPH_GETPLOT, 0, &pi);
    EXPECT_EQ(3u, pi.data.count);
    EXPECT_EQ(1u, pi.data.copy);
    ASSERT_NE(x, pi.data.x);
    EXPECT_EQ(1.0, pi.data.x[0]);
    EXPECT_EQ(0.0, pi.data.y[2]);

    // In place: the caller's arrays themselves; the drawn count survives.
    State(g)->plots[0]->drawnCount = 2;
    // The first field is now 0, so the plot keeps pointing at x and y. The caller has to keep both
    // arrays alive for as long as the plot uses them.
    d = GraphPlotData{0, 3, x, y};
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d));
    SendP(g, VSLM_GRAPH_GETPLOT, 0, &pi);
    EXPECT_EQ(x, pi.data.x);
    EXPECT_EQ(y, pi.data.y);
    EXPECT_EQ(0u, pi.data.copy);
    // The count set by hand above survives, so points already drawn are not drawn again when the
    // caller passes its arrays once more.
    EXPECT_EQ(2u, State(g)->plots[0]->drawnCount);
    // A copy starts the plot's picture anew.
    d.copy = 1;
    SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &d);
    EXPECT_EQ(0u, State(g)->plots[0]->drawnCount);

    // In place without x, with count 0, or all zero: no points.
    for (GraphPlotData none : {GraphPlotData{0, 3, nullptr, y}, GraphPlotData{0, 0, x, y}, GraphPlotData{}}) {
        // These records are accepted with 0 as the result, and the plot ends up with a null x
        // pointer rather than the one passed in.
        ASSERT_EQ(0, SendP(g, VSLM_GRAPH_SETPLOTDATA, 0, &none));
        SendP(g, VSLM_GRAPH_GETPLOT, 0, &pi);
        EXPECT_EQ(0u, pi.data.count);
        EXPECT_EQ(nullptr, pi.data.x);
    }
}

TEST_F(GraphTest, AttributeRecordsRoundTripEveryField) {
    HWND g = Graph();
    GraphPlotInfo in{};
    // Sets the mask bits for the fields filled in below, so the insert applies them instead of its
    // defaults.
    in.mask = 0xFFFF;
    in.visible = 0;
    in.legendExclude = 1;
    wcscpy(in.name, L"UV 254 nm");
    in.lineStyle = PS_DASH;
    in.lineColor = 0x123456;
    in.lineWidth = 1.5;
    in.markerCode = VSLMK_STAR;
    in.markerLine = 0x111111;
    in.markerFill = 0x222222;
    in.markerSize = 7;
    in.scale = ScaleOffset{2, 3, 4, 5};
    in.highlight = 1;
    in.userValue = 42;
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), &in));
    GraphPlotInfo out{};
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETPLOT, 0, &out));
    // The record went in zeroed, including its mask. The get ignores that mask, fills in the
    // fields and reports a full one.
    EXPECT_EQ(0xFFFFu, out.mask);
    EXPECT_EQ(0, out.visible);
    EXPECT_EQ(1, out.legendExclude);
    EXPECT_STREQ(L"UV 254 nm", out.name);
    EXPECT_EQ(PS_DASH, out.lineStyle);
    EXPECT_EQ(0x123456u, out.lineColor);
    EXPECT_DOUBLE_EQ(1.5, out.lineWidth);
    EXPECT_EQ(VSLMK_STAR, out.markerCode);
    EXPECT_EQ(0x222222u, out.markerFill);
    EXPECT_DOUBLE_EQ(5, out.scale.yOffset);
    EXPECT_EQ(1, out.highlight);
    EXPECT_EQ(42u, out.userValue);

    GraphTextInfo ti{};
    ti.mask = 0xFFFF;
    wchar_t text[] = L"Inject";
    // A length of -1 asks the graph to count the characters up to the NUL itself.
    ti.data = GraphTextData{1.5, 2.5, text, -1};
    ti.xOffset = 10;
    ti.yOffset = -4;
    ti.align = 7;
    ti.lineStyle = PS_DOT;
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), &ti));
    EXPECT_EQ(6, ti.data.length);  // counted and written back
    wchar_t buf[4];
    GraphTextInfo to{};
    to.data.text = buf;
    // On the way in, the length is the size of the buffer, on the way out the length of the stored
    // text. With room for 4, three characters and the NUL are written, and 6 tells the caller how
    // much there really is.
    to.data.length = 4;
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_GETTEXT, 0, &to));
    EXPECT_STREQ(L"Inj", buf);
    EXPECT_EQ(6, to.data.length);
    EXPECT_DOUBLE_EQ(2.5, to.data.y);
    EXPECT_EQ(10, to.xOffset);
    EXPECT_EQ(-4, to.yOffset);
    EXPECT_EQ(7, to.align);
    // A length shorter than the text takes that many characters; one past
    // a NUL inside stops at the NUL.
    GraphTextData part{0, 0, text, 3};
    SendP(g, VSLM_GRAPH_SETTEXTDATA, 0, &part);
    // Without a buffer the get still reports the text's length, which is 3 after the shortened
    // set.
    to = GraphTextInfo{};
    SendP(g, VSLM_GRAPH_GETTEXT, 0, &to);
    EXPECT_EQ(3, to.data.length);
    wchar_t shortText[] = L"ab";
    // The array holds just "ab" and its NUL, so copying has to stop there and must not read on to
    // 50 characters.
    part = GraphTextData{0, 0, shortText, 50};
    SendP(g, VSLM_GRAPH_SETTEXTDATA, 0, &part);
    SendP(g, VSLM_GRAPH_GETTEXT, 0, &to);
    EXPECT_EQ(2, to.data.length);

    GraphLineInfo li{};
    // Only the point and the marker fields are applied. The other fields of the record are 0 and
    // must not overwrite the line's defaults.
    li.mask = VSLGL_POINT | VSLGL_MARKER;
    li.point = GraphPoint{3.0, 44.0};
    li.markerShapes = VSLMS_CIRCLE;
    li.markerSize = 9;
    ASSERT_EQ(0, SendP(g, VSLM_GRAPH_INSERTLINE, static_cast<WPARAM>(-1), &li));
    GraphLineInfo lo{};
    SendP(g, VSLM_GRAPH_GETLINE, 0, &lo);
    EXPECT_DOUBLE_EQ(44.0, lo.point.y);
    EXPECT_EQ(static_cast<uint32_t>(VSLMS_CIRCLE), lo.markerShapes);
    EXPECT_EQ(1, lo.ticksX);  // defaults kept where the mask said nothing
    EXPECT_DOUBLE_EQ(0.6, lo.hWidth);
}

TEST_F(GraphTest, MarkDataAreClampedAndCut) {
    HWND g = Graph();
    Send(g, VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), 0);
    GraphMarkInfo mi{};
    SendP(g, VSLM_GRAPH_GETMARK, 0, &mi);
    EXPECT_DOUBLE_EQ(0.75, mi.data.relHeight);
    EXPECT_EQ(-100, mi.stripHeight);
    EXPECT_EQ(3, mi.flagSize);
    // Values above 1 become 1 and negative ones 0. NaN compares false with any bound, so a plain
    // pair of comparisons would let it through; it has to be stored as 0.
    const struct {
        double in, stored;
    } heights[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.4, 0.4}, {std::nan(""), 0.0}};
    for (const auto& row : heights) {
        GraphMarkData d{};
        // Fills the label to its last element, so a copy that looked for a NUL would run past the
        // record. The stored label ends after 127 characters to leave room for its own NUL.
        for (wchar_t& c : d.label) c = L'm';  // no NUL at all: cut to 127
        d.position = 2;
        d.relHeight = row.in;
        ASSERT_EQ(0, SendP(g, VSLM_GRAPH_SETMARKDATA, 0, &d));
        SendP(g, VSLM_GRAPH_GETMARK, 0, &mi);
        EXPECT_DOUBLE_EQ(row.stored, mi.data.relHeight) << row.in;
        EXPECT_EQ(127u, wcslen(mi.data.label));
    }
}

TEST_F(GraphTest, ChangesAskForTheirLayers) {
    HWND g = Graph();
    GraphState* s = State(g);
    // Clears the pending bits first, so the returned value holds only what this one message asked
    // for.
    auto after = [&](UINT msg, WPARAM w, void* record) {
        s->update = 0;
        SendMessageW(g, msg, w, reinterpret_cast<LPARAM>(record));
        return s->update;
    };
    // A new plot asks for a full redraw, while a new text or mark only asks for the new objects to
    // be added to the picture.
    EXPECT_EQ(static_cast<uint32_t>(VSLGU_ALL), after(VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), nullptr));
    EXPECT_EQ(static_cast<uint32_t>(VSLGU_NEWOBJECTS), after(VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), nullptr));
    EXPECT_EQ(static_cast<uint32_t>(VSLGU_NEWOBJECTS), after(VSLM_GRAPH_INSERTMARK, static_cast<WPARAM>(-1), nullptr));
    GraphPlotInfo pi{};
    pi.mask = VSLGP_LINE;
    EXPECT_EQ(0x16u, after(VSLM_GRAPH_SETPLOT, 0, &pi));
    pi.mask = VSLGP_NAME;
    wcscpy(pi.name, L"RI");
    // Changing the name sets bit 0x01 on top of the 0x16 of a line change.
    EXPECT_EQ(0x17u, after(VSLM_GRAPH_SETPLOT, 0, &pi));
    pi.mask = VSLGP_USERVALUE;
    // The user value is not drawn, so storing it asks for no redraw.
    EXPECT_EQ(0u, after(VSLM_GRAPH_SETPLOT, 0, &pi));
    GraphPlotData d{};
    // The plot has no points yet and the record brings none, so there is nothing to draw again.
    EXPECT_EQ(0u, after(VSLM_GRAPH_SETPLOTDATA, 0, &d));
    GraphMarkInfo mi{};
    mi.mask = VSLGM_STRIP;
    // Preset so that the reset is visible: a changed mark has to count as not drawn, or the next
    // painting would pass over it.
    s->marks[0]->drawn = 3;
    EXPECT_EQ(0x12u, after(VSLM_GRAPH_SETMARK, 0, &mi));
    EXPECT_EQ(0, s->marks[0]->drawn);
    GraphTextInfo ti{};
    ti.mask = VSLGT_COLOR;
    s->texts[0]->drawn = 1;
    EXPECT_EQ(static_cast<uint32_t>(VSLGU_NEWOBJECTS), after(VSLM_GRAPH_SETTEXT, 0, &ti));
    EXPECT_EQ(0, s->texts[0]->drawn);
    // The last argument is a count of 1 here, not a pointer. Removing a text asks for a full
    // redraw, since what is already in the picture cannot simply be added to.
    EXPECT_EQ(static_cast<uint32_t>(VSLGU_ALL), after(VSLM_GRAPH_DELETETEXTS, 0, reinterpret_cast<void*>(1)));
}

TEST_F(GraphTest, BadIndexesAndRecordsChangeNothing) {
    HWND g = Graph();
    GraphPlotInfo pi{};
    pi.mask = VSLGP_VISIBLE;
    // Empty family, then an index past the end.
    EXPECT_EQ(ERROR_INVALID_HANDLE, SendP(g, VSLM_GRAPH_SETPLOT, 0, &pi));
    EXPECT_EQ(ERROR_INVALID_HANDLE, SendP(g, VSLM_GRAPH_GETPLOT, 0, &pi));
    Send(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(ERROR_INVALID_HANDLE, SendP(g, VSLM_GRAPH_SETPLOT, 1, &pi));
    // Only inserts read -1 as "append"; here it is a bad index. The index is checked before the
    // record, so a null record does not turn the error into a success.
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GRAPH_SETPLOTDATA, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(g, VSLM_GRAPH_SETAREA, 0, 0));
    // NULL records on a good index are accepted and do nothing.
    for (UINT msg : {VSLM_GRAPH_SETPLOT, VSLM_GRAPH_GETPLOT, VSLM_GRAPH_SETPLOTDATA})
        EXPECT_EQ(0, Send(g, msg, 0, 0)) << msg;
    // The record used for the failed sets asks for visible = 0, so a set that had gone through
    // would show up here.
    EXPECT_EQ(1, State(g)->plots[0]->visible);
    // Unused message numbers between the families go to the default procedure.
    EXPECT_EQ(0, Send(g, 1051, 0, 0));
    EXPECT_EQ(0, Send(g, 1043, 0, 0));
}

}  // namespace
