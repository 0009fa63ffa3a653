// The graph helpers and the data graph on real graph controls: axis ranges,
// settings' options and colours, the common quantity of the y title, plot
// names, signal-box tooltips, marks and the fraction and recycle spans drawn
// as filled areas (pixels read back), the plot-choice record, the overlay of
// other open records and plot scaling by dragging.
#include <QImage>
#include <QWidget>

#include "datawin/data_graph.h"
#include "datawin/plot_helpers.h"
#include "datawin/signal_info.h"
#include "datawin/view_services.h"
#include "datawin_support.h"
#include "foundation/colors.h"
#include "support/reference_image.h"
#include "devices/signals.h"
#include "platform/gui/qt_windows.h"
#include "runtime/units.h"

namespace {

using dwtest::Mark;
using dwtest::Record;

// Gives each test a fresh graph in a visible parent and reads results back through the control's
// messages, so the checks see what the graph holds and not what was sent to it.
class PlotHelpersTest : public dwtest::DataWinTest {
protected:
    void SetUp() override {
        // The base set-up must run first, because the parent window moved and filled below comes
        // from it.
        DataWinTest::SetUp();
        MoveWindow(parent, 50, 50, 640, 420, TRUE);
        graph_ = Ctl(L"VslGraphClass", L"", 0, 0, 0, 600, 380, 77);
    }
    // Returns the description by value, but pointers in it, such as data.y, can lead straight into
    // a record; use them while that record lives.
    GraphPlotInfo Plot(int index) {
        GraphPlotInfo info{};
        SendMessageW(graph_, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info));
        return info;
    }
    int Count(UINT msg) { return static_cast<int>(SendMessageW(graph_, msg, 0, 0)); }
    QImage Picture() {
        // The redraw request, the update and the short pump come before the grab, so that the
        // picture shows the latest plots and not a pending state.
        SendMessageW(graph_, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        UpdateWindow(graph_);
        Pump(30);
        return PLT_GetWindowWidget(graph_)->grab().toImage();
    }
    // The pixel of a data point in the graph's picture.
    QPoint At(double x, double y) {
        // Maps data to pixels through the view's own rectangle, with y counted up from the bottom
        // edge. With a view from 40 to 540 pixels over 0..10, x = 5 lands on pixel 290. A view
        // with equal limits would divide by zero.
        GraphView v{};
        SendMessageW(graph_, VSLM_GRAPH_GETVIEW, 0, reinterpret_cast<LPARAM>(&v));
        int px = v.left + static_cast<int>((x - v.xMin) / (v.xMax - v.xMin) * (v.right - v.left) + 0.5);
        int py = v.bottom - static_cast<int>((y - v.yMin) / (v.yMax - v.yMin) * (v.bottom - v.top) + 0.5);
        return QPoint(px, py);
    }
    HWND graph_ = nullptr;
};

// Builds a plot with no samples and no display conversion. Its device index is 0 and not "none",
// so tests without devices have to set -1 themselves.
PlotRecord P(const wchar_t* quantity, const wchar_t* unit, uint32_t hidden = 0, uint32_t type = 1) {
    PlotRecord p{};
    std::wcscpy(p.quantity, quantity);
    std::wcscpy(p.unit, unit);
    p.hidden = hidden;
    p.type = type;
    return p;
}

// The first plot that counts supplies both spelling and unit. Names are compared without regard to
// case, and units need not agree: mAU and AU still give mAU. Hidden plots are left out, as are
// type 2 plots when the flag asks for it.
TEST(CommonQuantity, SameQuantityMixedAndNone) {
    struct Case {
        std::vector<PlotRecord> plots;
        int hideType2;
        const wchar_t* quantity;
        const wchar_t* unit;
    } cases[] = {
        {{P(L"Absorbance", L"mAU"), P(L"absorbance", L"AU")}, 0, L"Absorbance", L"mAU"},
        {{P(L"Absorbance", L"mAU"), P(L"Pressure", L"MPa")}, 0, L"", L""},
        {{P(L"Absorbance", L"mAU"), P(L"Pressure", L"MPa", 1)}, 0, L"Absorbance", L"mAU"},
        {{P(L"Pressure", L"MPa", 0, 2), P(L"Absorbance", L"mAU")}, 1, L"Absorbance", L"mAU"},
        {{P(L"Pressure", L"MPa", 1)}, 0, L"", L""},
        {{}, 0, L"", L""},
    };
    for (const Case& c : cases) {
        // Both buffers start as "x", so the empty results prove that the call clears them when
        // there is no common quantity.
        wchar_t quantity[64] = L"x", unit[8] = L"x";
        ASSERT_EQ(PSEL_GetCommonQuantity(static_cast<uint32_t>(c.plots.size()), c.plots.data(), c.hideType2, quantity,
                                         unit),
                  1);
        EXPECT_STREQ(quantity, c.quantity);
        EXPECT_STREQ(unit, c.unit);
    }
    // The output buffers are required; without them the call returns 0 even for an empty plot
    // list.
    EXPECT_EQ(PSEL_GetCommonQuantity(0, nullptr, 0, nullptr, nullptr), 0);
    // The display unit wins over the plot's own.
    PlotRecord converted = P(L"pressure", L"MPa");
    converted.display.valid = 1;
    converted.display.unit = L"bar";
    wchar_t quantity[64], unit[8];
    PSEL_GetCommonQuantity(1, &converted, 0, quantity, unit);
    EXPECT_STREQ(unit, L"bar");

    wchar_t title[128];
    // The first letter is raised for the title, while the unit keeps its spelling.
    EXPECT_EQ(PSEL_FormatQuantityUnit(L"pressure", L"MPa", title, 128), 1);
    EXPECT_STREQ(title, L"Pressure [MPa]");
    // An empty quantity and a missing unit are replaced by fixed words, so the axis title is not
    // left blank.
    EXPECT_EQ(PSEL_FormatQuantityUnit(L"", nullptr, title, 128), 1);
    EXPECT_STREQ(title, L"Absolute level [1]");
    // The result would fit in far fewer than 76 characters, so the refusal concerns the buffer's
    // size itself and not the length of this text.
    EXPECT_EQ(PSEL_FormatQuantityUnit(L"x", L"y", title, 76), 0);
    EXPECT_EQ(PSEL_FormatQuantityUnit(nullptr, L"y", title, 128), 0);
}

TEST(Interpolation, InsideOnlyAndTheLastPoint) {
    // The double x = 1 is a vertical step from 10 to 20. At x = 2 the segment must start from the
    // later of the two points: halfway from 20 to 40 is 30.
    const double x[] = {0, 1, 1, 3}, y[] = {0, 10, 20, 40};
    double out = -1;
    EXPECT_EQ(PSEL_InterpolateAt(4, x, y, 0.5, &out), 1);
    EXPECT_DOUBLE_EQ(out, 5);
    EXPECT_EQ(PSEL_InterpolateAt(4, x, y, 2, &out), 1);
    EXPECT_DOUBLE_EQ(out, 30);
    // The last point belongs to the range, although no segment starts there.
    EXPECT_EQ(PSEL_InterpolateAt(4, x, y, 3, &out), 1);
    EXPECT_DOUBLE_EQ(out, 40);
    // Outside the data, as with no data, the result is 0; nothing is extrapolated.
    EXPECT_EQ(PSEL_InterpolateAt(4, x, y, 3.5, &out), 0);
    EXPECT_EQ(PSEL_InterpolateAt(0, x, y, 0, &out), 0);
}

TEST_F(PlotHelpersTest, RecordPlotsRangesNamesAndOptions) {
    Record r;
    dwtest::FillSample(r.get());
    // The two changes are made before the insertion, which has to carry both visibility and scale
    // over to the graph.
    r->plotSet.plots[1].hidden = 1;
    r->plotSet.plots[2].sc_ym = 2.0;
    ASSERT_EQ(PSEL_InsertRecordPlots(graph_, r.get()), 0);
    ASSERT_EQ(Count(VSLM_GRAPH_GETPLOTCOUNT), 3);
    // Insertion stores each plot's graph id in the record, and later calls find the plot by that
    // id, not by its index.
    for (int i = 0; i < 3; i++) EXPECT_EQ(PSEL_FindPlot(graph_, r->plotSet.plots[i].graphObject), i);
    EXPECT_EQ(Plot(1).visible, 0);
    EXPECT_EQ(Plot(2).scale.yScale, 2.0);
    EXPECT_EQ(PSEL_UpdatePlotNames(graph_, r.get()), 0);
    EXPECT_STREQ(Plot(0).name, L"Absorbance");
    // The asterisk marks a plot with a scale of its own, here the y factor 2 set above.
    EXPECT_STREQ(Plot(2).name, L"Signal B*");
    // A change in the record does not reach the graph by itself; the call below transfers it.
    r->plotSet.plots[1].hidden = 0;
    EXPECT_EQ(PSEL_ShowPlotsChecked(graph_, r->plotSet.plotCount, r->plotSet.plots, 0), 1);
    EXPECT_EQ(Plot(1).visible, 1);
    wchar_t quantity[64], unit[8];
    EXPECT_EQ(PSEL_ShowSignalPlots(graph_, r->plotSet.plotCount, r->plotSet.plots, 0, quantity, unit), 1);
    EXPECT_STREQ(quantity, L"");  // absorbance and pressure
    double lo = 1.5, hi = 4.5, a = 0, b = 0;
    EXPECT_EQ(PSEL_SetAxisRange(graph_, 1, &lo, &hi), 1);
    EXPECT_EQ(PSEL_GetAxisRange(graph_, 1, &a, &b), 1);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, 4.5);
    // A null limit means "leave as it is", so the minimum of 1.5 must survive.
    EXPECT_EQ(PSEL_SetAxisRange(graph_, 1, nullptr, &lo), 1);  // only the maximum
    EXPECT_EQ(PSEL_GetAxisRange(graph_, 1, &a, nullptr), 1);
    EXPECT_EQ(a, 1.5);
    // Zoom ratio: the whole data over a quarter of it in x.
    SendMessageW(graph_, VSLM_GRAPH_AUTOSCALE, 3, 0);
    // After the autoscale the view equals the full extent of the data, which is the ratio 1.
    double full = PSEL_GetZoomRatio(graph_, 0);
    EXPECT_NEAR(full, 1.0, 1e-9);

    settings_.BorderVisibility = 0;
    settings_.LegendPosition = -2;
    settings_.XGridVisibility = 1;
    settings_.GeneralBgColor = 0x0000FF;
    settings_.GeneralAreaColor = 0x00FF00;
    EXPECT_EQ(PSEL_ApplyGraphVisibility(graph_, &settings_), 0);
    // At ratio 0.5 each channel is averaged with white and cut to a whole number: 0 becomes 127
    // (0x7F) and 255 stays, so 0x0000FF turns into 0x7F7FFF.
    EXPECT_EQ(PSEL_ApplyGraphColors(graph_, &settings_, 0xFFFFFF, 0.5), 0);
    GraphInfo gi{};
    SendMessageW(graph_, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&gi));
    EXPECT_EQ(gi.border, 0);
    EXPECT_EQ(gi.legendPos, -2);
    EXPECT_EQ(gi.bkColor, 0x7F7FFFu);
    EXPECT_EQ(gi.legendBkColor, 0x7FFF7Fu);  // inside: the area colour
    // The frame colour is passed on unmixed, unlike the two background colours.
    EXPECT_EQ(gi.zoomPenColor, settings_.SelFrameColor);
    EXPECT_EQ(PSEL_ApplyGraphColors(nullptr, &settings_, 0, 1), 6);
    EXPECT_EQ(PSEL_InsertRecordPlots(nullptr, r.get()), 6);
}

TEST_F(PlotHelpersTest, FractionSpansAreFilledUnderTheCurrentPlotInShowModeSix) {
    Record r;
    // The curve is constant at 10 and the axis below runs to 20, so the upper half of the picture
    // must stay free of any fill.
    dwtest::AddPlot(r.get(), L"Flat", L"absorbance", L"mAU", 101, 0.0, 0.1, [](double) { return 10.0; });
    // The "next" mark at 2.0 both ends the first span and starts the second, so three fraction
    // marks give two areas, each in the colour of the mark that starts it.
    dwtest::SetMarks(r.get(), {Mark(MARK_FRACSTART, 1, 1.0, 0x0000FF), Mark(MARK_FRACNEXT, 2, 2.0, 0xFF0000),
                               Mark(MARK_FRACEND, 2, 3.0, 0xFF0000), Mark(8, 1, 6.0, 0x00AA00)});
    PSEL_InsertRecordPlots(graph_, r.get());
    double x0 = 0, x1 = 10, y0 = 0, y1 = 20;
    PSEL_SetAxisRange(graph_, 1, &x0, &x1);
    PSEL_SetAxisRange(graph_, 2, &y0, &y1);
    ASSERT_EQ(PSEL_ShowRecordMarks(graph_, r.get(), 6, &settings_), 0);
    EXPECT_EQ(Count(VSLM_GRAPH_GETMARKCOUNT), 4);
    ASSERT_EQ(Count(VSLM_GRAPH_GETAREACOUNT), 2);  // the recycle start has no end
    GraphAreaInfo a{};
    SendMessageW(graph_, VSLM_GRAPH_GETAREA, 0, reinterpret_cast<LPARAM>(&a));
    EXPECT_EQ(a.brushColor, 0x0000FFu);
    EXPECT_EQ(a.kind, 3);
    SendMessageW(graph_, VSLM_GRAPH_GETAREA, 1, reinterpret_cast<LPARAM>(&a));
    EXPECT_EQ(a.brushColor, 0xFF0000u);
    // In show mode 6 the fraction marks themselves are hidden.
    GraphMarkInfo m{};
    SendMessageW(graph_, VSLM_GRAPH_GETMARK, 0, reinterpret_cast<LPARAM>(&m));
    // The filled spans take the place of these marks: they stay in the graph's count, but are not
    // drawn.
    EXPECT_EQ(m.visible, 0);

    QImage image = Picture();
    // The probes lie at the middle of each span and well away from the curve, so neither a border
    // nor the line itself is hit.
    const QColor first = image.pixelColor(At(1.5, 5.0));
    const QColor second = image.pixelColor(At(2.5, 5.0));
    const QColor outside = image.pixelColor(At(4.5, 5.0));
    // Inside the first span in x but above the curve, this shows that the fill ends at the plot.
    const QColor above = image.pixelColor(At(1.5, 15.0));
    EXPECT_EQ(first, QColor(255, 0, 0)) << first.name().toStdString();   // COLORREF 0x0000FF is red
    EXPECT_EQ(second, QColor(0, 0, 255)) << second.name().toStdString();
    EXPECT_EQ(outside, QColor(255, 255, 255));
    EXPECT_EQ(above, QColor(255, 255, 255));
    EXPECT_TRUE(vtest::MatchesReference(image, "datawin/graph_fraction_spans", {.perChannel = 40, .badFraction = 0.002}));

    // Other show modes draw no areas; mode 0 no marks either.
    PSEL_ShowRecordMarks(graph_, r.get(), 3, &settings_);
    EXPECT_EQ(Count(VSLM_GRAPH_GETAREACOUNT), 0);
    EXPECT_EQ(Count(VSLM_GRAPH_GETMARKCOUNT), 4);
    // The marks of the previous call are removed even when none are to be shown, so switching
    // modes does not pile them up.
    PSEL_ShowRecordMarks(graph_, r.get(), 0, &settings_);
    EXPECT_EQ(Count(VSLM_GRAPH_GETMARKCOUNT), 0);
    EXPECT_EQ(PSEL_ShowRecordMarks(graph_, nullptr, 6, &settings_), 6);
}

TEST_F(PlotHelpersTest, SpanOutlinesFollowThePlotOrFallBackToTwoPoints) {
    Record r;
    // The ramp has y equal to x from 2.0 to 7.0 in steps of 0.5, so an expected height inside the
    // data is simply the time itself.
    dwtest::AddPlot(r.get(), L"Ramp", L"absorbance", L"mAU", 11, 2.0, 0.5, [](double x) { return x; });
    // For an outline that follows the plot, count is the number of samples between the two times:
    // 2.75 to 4.25 holds 3.0, 3.5 and 4.0. The interpolated ends are kept apart in the start and
    // end fields.
    struct Case {
        double t0, t1;
        int kind;
        uint32_t count;
        double startY, endY;
    } cases[] = {
        {2.75, 4.25, 3, 3, 2.75, 4.25},  // inside, three points between
        {2.6, 2.9, 2, 2, 2.6, 2.9},      // inside one segment: two points
        {1.0, 3.25, 3, 3, 2.0, 3.25},    // before the first point: flat at its value
        {6.25, 9.0, 3, 2, 6.25, 7.0},    // after the last point
        {1.0, 9.0, 3, 11, 2.0, 7.0},     // around the whole plot
        {8.0, 9.0, 2, 2, 0.0, 0.0},      // both after: two points at zero
    };
    for (const Case& c : cases) {
        dwtest::SetMarks(r.get(), {Mark(MARK_FRACSTART, 1, c.t0, 0x123456), Mark(MARK_FRACEND, 1, c.t1, 0x123456)});
        // The plots are inserted anew for each case, so no area from the case before can be
        // counted.
        PSEL_InsertRecordPlots(graph_, r.get());
        PSEL_ShowRecordMarks(graph_, r.get(), 6, &settings_);
        ASSERT_EQ(Count(VSLM_GRAPH_GETAREACOUNT), 1) << c.t0;
        GraphAreaInfo a{};
        SendMessageW(graph_, VSLM_GRAPH_GETAREA, 0, reinterpret_cast<LPARAM>(&a));
        EXPECT_EQ(a.kind, c.kind) << c.t0;
        EXPECT_EQ(a.data.count, c.count) << c.t0;
        // The ends keep the marks' times even where the plot has no data; the heights alone are
        // taken from the nearest sample.
        EXPECT_DOUBLE_EQ(a.data.startX, c.t0);
        EXPECT_DOUBLE_EQ(a.data.endX, c.t1);
        EXPECT_DOUBLE_EQ(a.data.startY, c.startY) << c.t0;
        EXPECT_DOUBLE_EQ(a.data.endY, c.endY) << c.t0;
        // The outline is the mark's colour with each channel halved: 0x12, 0x34 and 0x56 become
        // 0x09, 0x1A and 0x2B.
        EXPECT_EQ(a.penColor, 0x091A2Bu);
        EXPECT_DOUBLE_EQ(a.data.baseStartY, -100.0);
    }
}

TEST_F(PlotHelpersTest, SignalBoxTipsNeedOneBoxAPlot) {
    HWND boxes = Ctl(L"VslRectsClass", L"", 0, 0, 0, 200, 100, 78);
    for (int i = 0; i < 3; i++) SendMessageW(boxes, VSLM_RECTS_INSERTBOX, static_cast<WPARAM>(-1), 0);
    PlotRecord plots[4] = {P(L"pressure", L"MPa"), P(L"pressure", L"MPa"), P(L"pressure", L"MPa"), P(L"pressure", L"MPa")};
    // Three boxes cannot be matched to four plots, so the call returns 0. That is neither its
    // success value, 1, nor the 6 for a missing panel.
    EXPECT_EQ(PSEL_SetSignalBoxTips(boxes, 4, plots, nullptr), 0);
    EXPECT_EQ(PSEL_SetSignalBoxTips(nullptr, 4, plots, nullptr), 6);
    // With no device to describe, the tip falls back to a question mark.
    for (PlotRecord& p : plots) p.deviceIndex = -1;
    EXPECT_EQ(PSEL_SetSignalBoxTips(boxes, 3, plots, nullptr), 1);
    wchar_t tip[64] = L"";
    RectsBox box{};
    box.mask = VSLRB_TOOLTIP;
    box.tooltipText = tip;
    SendMessageW(boxes, VSLM_RECTS_GETBOX, 0, reinterpret_cast<LPARAM>(&box));
    EXPECT_STREQ(box.tooltipText, L"?");
    settings_.GeneralBgColor = 0x112233;
    // At ratio 1.0 nothing of the second colour is mixed in. The last box is read back, to show
    // that the colour reaches beyond the first.
    EXPECT_EQ(PSEL_ApplyPanelColors(boxes, &settings_, 0, 1.0), 0);
    RectsBox got{};
    got.mask = VSLRB_BKCOLOR;
    SendMessageW(boxes, VSLM_RECTS_GETBOX, 2, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.bkColor, 0x112233u);
}

// The choice record numbers its entries in ranges of their own: plots from 0x1000, devices from
// 0x2000, units from 0x3000 and types from 0x4000, each plus a zero-based index. One id therefore
// tells both the kind and the entry.
TEST_F(PlotHelpersTest, PlotChoiceGroupsByDeviceUnitAndType) {
    Record r;
    for (int i = 0; i < 4; i++)
        dwtest::AddPlot(r.get(), L"P", i == 1 ? L"pressure" : L"absorbance", i == 1 ? L"MPa" : L"mAU", 3, 0, 1,
                        [](double x) { return x; }, 0, i == 3 ? 2 : 1);
    dwtest::SetDevices(r.get(), 2);
    std::wcscpy(r->devices[0].label, L"Detector");
    std::wcscpy(r->devices[1].label, L"Pump");
    const int32_t devices[4] = {0, 1, 0, 5};  // 5 names no snapshot
    for (int i = 0; i < 4; i++) r->plotSet.plots[i].deviceIndex = devices[i];
    r->plotSet.plots[2].hidden = 1;
    PlotChoice c{};
    ASSERT_EQ(PSEL_BuildRecordPlotChoice(graph_, r.get(), &c), 0);
    ASSERT_EQ(c.plotCount, 4u);
    ASSERT_EQ(c.deviceCount, 2u);
    EXPECT_STREQ(c.devices[1].label, L"Pump");
    EXPECT_EQ(c.unitCount, 2u);
    EXPECT_EQ(c.typeCount, 2u);
    EXPECT_EQ(c.plots[0].id, 0x1000);
    EXPECT_EQ(c.plots[1].device, 0x2001);
    EXPECT_EQ(c.plots[2].device, 0x2000);
    // An index without a snapshot gives -1 and not an id, so the plot stays in the list without a
    // device.
    EXPECT_EQ(c.plots[3].device, -1);
    EXPECT_EQ(c.plots[1].unit, 0x3001);
    // Units are numbered in order of first appearance, so the fourth plot shares 0x3000 with the
    // first.
    EXPECT_EQ(c.plots[3].unit, 0x3000);
    EXPECT_EQ(c.plots[3].type, 0x4001);
    EXPECT_EQ(c.plots[2].visible, 0);
    // The entry points at the record's own plot, so the choice must not be used after the record
    // is gone.
    EXPECT_EQ(c.plots[2].plot, &r->plotSet.plots[2]);
    EXPECT_EQ(PSEL_FreePlotChoice(&c), 0);
    EXPECT_EQ(c.plots, nullptr);
    EXPECT_EQ(PSEL_BuildRecordPlotChoice(graph_, nullptr, &c), 6);
    Record empty;
    // A record without plots is valid and gives an empty choice, unlike a null record, which is
    // refused with 6.
    ASSERT_EQ(PSEL_BuildRecordPlotChoice(graph_, empty.get(), &c), 0);
    EXPECT_EQ(c.plotCount, 0u);
    PSEL_FreePlotChoice(&c);
}

// With file 1 current, the graph gets file 0 at indices 0 and 1, file 2 at 2 and 3, and file 1 at
// 4 and 5. The current plots come last so that they are drawn over the others.
TEST_F(PlotHelpersTest, OverlayPutsOtherRecordsFadedFirstAndTheCurrentLast) {
    DataSet set{};
    CH_InitSet(&set);
    for (int k = 0; k < 3; k++) {
        Record r;
        dwtest::AddPlot(r.get(), L"A", L"absorbance", L"mAU", 5, 0, 1, [k](double x) { return x + k; }, 0x0000C8);
        dwtest::AddPlot(r.get(), L"B", L"absorbance", L"mAU", 5, 0, 1, [k](double x) { return x - k; }, 0x000000);
        CH_AddToSet(&set, r.get(), 0);
    }
    CH_SelectInSet(&set, 1);
    set.current->currentPlot = 1;
    settings_.EnableOverlay = 1;
    settings_.OverlayRatio = 0.5;
    ASSERT_EQ(PSEL_ShowDataPlots(graph_, &set, &settings_), 0);
    ASSERT_EQ(Count(VSLM_GRAPH_GETPLOTCOUNT), 6);
    EXPECT_EQ(Plot(0).legendExclude, 1);
    // Half red and half white: 0xC8 is 200, and (200 + 255) / 2 cut to 227 is 0xE3, while the two
    // zero channels become 0x7F.
    EXPECT_EQ(Plot(0).lineColor, 0x7F7FE3u);
    EXPECT_EQ(Plot(0).data.y, CH_GetFromSet(&set, 0)->plotSet.plots[0].y);  // in place
    EXPECT_EQ(Plot(2).data.y, CH_GetFromSet(&set, 2)->plotSet.plots[0].y);
    // Overlaid records are given no graph id, so a lookup by id can reach the current record's
    // plots alone.
    EXPECT_EQ(CH_GetFromSet(&set, 0)->plotSet.plots[0].graphObject, 0u);
    EXPECT_EQ(Plot(4).legendExclude, 0);
    EXPECT_EQ(Plot(4).lineColor, 0x0000C8u);
    EXPECT_EQ(Plot(4).highlight, 0);
    EXPECT_EQ(Plot(5).highlight, 1);
    EXPECT_EQ(PSEL_FindPlot(graph_, set.current->plotSet.plots[1].graphObject), 5);
    // Ratio 0 keeps nothing of the plot's colour and leaves pure white.
    settings_.OverlayRatio = 0.0;
    PSEL_ShowDataPlots(graph_, &set, &settings_);
    EXPECT_EQ(Plot(0).lineColor, 0xFFFFFFu);
    settings_.OverlayRatio = 7.0;  // outside 0..1 reads as 0.4
    PSEL_ShowDataPlots(graph_, &set, &settings_);
    EXPECT_EQ(Plot(0).lineColor, UTL_BlendColors(0x0000C8, 0xFFFFFF, 0.4));
    settings_.EnableOverlay = 0;
    PSEL_ShowDataPlots(graph_, &set, &settings_);
    // Turning the overlay off must remove the four faded plots, not just stop adding them.
    EXPECT_EQ(Count(VSLM_GRAPH_GETPLOTCOUNT), 2);
    CH_FreeSet(&set);
    // The freed set counts as empty: the call succeeds and clears the graph.
    EXPECT_EQ(PSEL_ShowDataPlots(graph_, &set, &settings_), 0);
    EXPECT_EQ(Count(VSLM_GRAPH_GETPLOTCOUNT), 0);
}

// A shift adds the drag distance to the offset: x goes from 0.5 to 1.5, y from 1 to 4. A stretch
// keeps the offset and multiplies the factor by the ratio of the distances from it: in y (8 - 1) /
// (5 - 1) = 1.75, so 2.0 becomes 3.5.
TEST_F(PlotHelpersTest, DraggingMovesAndStretchesTheScaleAndFoldsTheConversion) {
    const ScaleOffset start{1.0, 0.5, 2.0, 1.0};
    const double from[2] = {2.5, 5.0}, to[2] = {3.5, 8.0};
    struct Case {
        uint32_t op;
        ScaleOffset expected;
    } cases[] = {
        {PSEL_DRAG_X, {1.0, 1.5, 2.0, 1.0}},
        {PSEL_DRAG_Y, {1.0, 0.5, 2.0, 4.0}},
        {PSEL_DRAG_X | PSEL_DRAG_Y, {1.0, 1.5, 2.0, 4.0}},
        {PSEL_DRAG_STRETCH | PSEL_DRAG_X, {1.5, 0.5, 2.0, 1.0}},
        {PSEL_DRAG_STRETCH | PSEL_DRAG_Y, {1.0, 0.5, 3.5, 1.0}},
    };
    for (const Case& c : cases) {
        ScaleOffset out{};
        ASSERT_EQ(PSEL_DragScale(c.op, &start, from, to, nullptr, &out), 1);
        EXPECT_DOUBLE_EQ(out.xScale, c.expected.xScale) << c.op;
        EXPECT_DOUBLE_EQ(out.xOffset, c.expected.xOffset) << c.op;
        EXPECT_DOUBLE_EQ(out.yScale, c.expected.yScale) << c.op;
        EXPECT_DOUBLE_EQ(out.yOffset, c.expected.yOffset) << c.op;
    }
    // A stretch starting on the offset line leaves the factor alone.
    const double onLine[2] = {0.5, 1.0};
    ScaleOffset out{};
    // The start lies on the offsets in both directions, so the ratio would divide by zero; the old
    // factors have to be kept.
    PSEL_DragScale(PSEL_DRAG_STRETCH | PSEL_DRAG_X | PSEL_DRAG_Y, &start, onLine, to, nullptr, &out);
    EXPECT_EQ(out.xScale, 1.0);
    EXPECT_EQ(out.yScale, 2.0);
    EXPECT_EQ(PSEL_DragScale(0, nullptr, from, to, nullptr, &out), 0);

    // The drag plot: created hidden in the background, fed, shown, removed.
    Record r;
    dwtest::AddPlot(r.get(), L"A", L"absorbance", L"mAU", 5, 0, 1, [](double x) { return x; });
    PlotRecord& p = r->plotSet.plots[0];
    // The conversion multiplies by 1000 for display. It makes the graph's scale differ from the
    // plot's own, which the round trip below depends on.
    p.display = UnitConversion{1, L"uAU", 1000.0, 0.0, -3};
    PSEL_InsertRecordPlots(graph_, r.get());
    uint32_t drag = PSEL_CreateScalingPlot(graph_);
    ASSERT_NE(drag, 0u);
    // The record's one plot has index 0, so the drag plot is found at 1.
    GraphPlotInfo info = Plot(1);
    EXPECT_STREQ(info.name, L"<sc_plot>");
    EXPECT_EQ(info.visible, 0);
    EXPECT_EQ(info.legendExclude, 1);
    EXPECT_EQ(info.lineColor, 0x808080u);
    ASSERT_EQ(PSEL_SetScalingPlotData(graph_, drag, r.get(), 0), 1);
    // The record has a single plot, so index 3 names none and the call must refuse it.
    EXPECT_EQ(PSEL_SetScalingPlotData(graph_, drag, r.get(), 3), 0);
    const ScaleOffset own{1.0, 0.0, 2.0, 0.5};
    ASSERT_EQ(PSEL_SetPlotScale(graph_, drag, &p.display, &own), 1);
    // The graph gets the product of both factors, 2.0 * 1000. Reading the scale back with the same
    // conversion divides it out again; passing another conversion, or none, would return a wrong
    // factor.
    EXPECT_DOUBLE_EQ(Plot(1).scale.yScale, 2000.0);
    ScaleOffset back{};
    ASSERT_EQ(PSEL_GetPlotScale(graph_, drag, &p.display, &back), 1);
    EXPECT_DOUBLE_EQ(back.yScale, 2.0);
    EXPECT_DOUBLE_EQ(back.yOffset, 0.5);
    ASSERT_EQ(PSEL_ShowPlotForeground(graph_, drag, 1), 1);
    EXPECT_EQ(Plot(1).visible, 1);
    EXPECT_EQ(Plot(1).legendExclude, 0);
    EXPECT_EQ(PSEL_DeletePlotObject(graph_, drag), 1);
    // The id is dead after the first removal, so a second attempt reports 0.
    EXPECT_EQ(PSEL_DeletePlotObject(graph_, drag), 0);
    EXPECT_EQ(Count(VSLM_GRAPH_GETPLOTCOUNT), 1);
    EXPECT_EQ(PSEL_SetDragCursor(graph_, nullptr, PSEL_DRAG_SHIFT | PSEL_DRAG_CTRL), 1);
    EXPECT_EQ(PSEL_GetDragModifiers() & PSEL_DRAG_ESC, 0u);
}

// Draws records with no plots, one point, a NaN sample, a constant curve and an empty plot, each
// as the current plot in turn. The checks ask little of the picture: the calls must succeed and
// return.
TEST_F(PlotHelpersTest, DegenerateRecordsAreShownWithoutHarm) {
    DataSet set{};
    CH_InitSet(&set);
    const double nan = std::nan("");
    const double one = 2.0;
    const double xs[] = {0, 1, 2, 3}, ys[] = {1, nan, 3, 2}, flat[] = {5, 5, 5, 5};
    {
        Record none;  // no plots at all
        CH_AddToSet(&set, none.get(), 0);
    }
    {
        Record r;
        ASSERT_EQ(CH_AddPlot(r.get(), L"One", L"", L"One", L"absorbance", L"mAU", nullptr, 1, 1, &one, &one), 0);
        ASSERT_EQ(CH_AddPlot(r.get(), L"NaN", L"", L"NaN", L"absorbance", L"mAU", nullptr, 1, 4, xs, ys), 0);
        ASSERT_EQ(CH_AddPlot(r.get(), L"Flat", L"", L"Flat", L"absorbance", L"mAU", nullptr, 1, 4, xs, flat), 0);
        ASSERT_EQ(CH_AddPlot(r.get(), L"Empty", L"", L"Empty", L"absorbance", L"mAU", nullptr, 1, 0, nullptr, nullptr), 0);
        // The span from 0.5 to 2.5 encloses the NaN sample at x = 1, so the outline of the filled
        // area has to cope with it too.
        dwtest::SetMarks(r.get(), {Mark(MARK_FRACSTART, 1, 0.5, 0xFF), Mark(MARK_FRACEND, 1, 2.5, 0xFF)});
        CH_AddToSet(&set, r.get(), 0);
    }
    settings_.EnableOverlay = 1;
    for (uint32_t current : {0u, 1u}) {
        CH_SelectInSet(&set, current);
        // For the record without plots all four indices name nothing, which tests a currentPlot
        // out of range as well.
        for (uint32_t plot = 0; plot < 4; plot++) {
            set.current->currentPlot = plot;
            ASSERT_EQ(PSEL_ShowDataPlots(graph_, &set, &settings_), 0);
            SendMessageW(graph_, VSLM_GRAPH_AUTOSCALE, 3, 0x320000);
            PSEL_ShowRecordMarks(graph_, set.current, 6, &settings_);
            QImage image = Picture();
            EXPECT_FALSE(image.isNull());
            (void)DW_BuildSignalInfoText(set.current, graph_, &settings_);
        }
    }
    // A zero range has no zoom ratio.
    double lo = 1.0, hi = 1.0;
    PSEL_SetAxisRange(graph_, 1, &lo, &hi);
    // Both limits are equal, so the ratio has no meaning and NaN is the agreed answer; callers
    // have to test for it.
    EXPECT_TRUE(std::isnan(PSEL_GetZoomRatio(graph_, 0)));
    CH_FreeSet(&set);
}

TEST_F(PlotHelpersTest, GraphSavedAsMetafile) {
    Record r;
    dwtest::FillSample(r.get());
    PSEL_InsertRecordPlots(graph_, r.get());
    Picture();
    const std::wstring path = dir_.wfile(L"graph.emf");
    // A failed save skips the test because metafiles may be missing from a build; the checks below
    // run only once a file has been written.
    if (!PSEL_SaveGraphEmf(graph_, path.c_str()))
        GTEST_SKIP() << "unavailable here: no metafiles in this build (the metafile library does not load under the sanitizers)";
    const std::string bytes = vtest::ReadFileBytes(dir_.file("graph.emf"));
    ASSERT_GT(bytes.size(), 88u);
    // An enhanced metafile header is at least 88 bytes long and has its signature at byte 40,
    // after two 4-byte fields and two 16-byte rectangles.
    EXPECT_EQ(bytes.substr(40, 4), std::string(" EMF"));
    // A path in a folder that does not exist must be reported as a failure.
    EXPECT_EQ(PSEL_SaveGraphEmf(graph_, dir_.wfile(L"no/such/folder/x.emf").c_str()), 0);
}

TEST(MarkObjects, LabelsStylesAndStripsByShowMode) {
    ProgramSettings s;
    // Carries the start mark from one call to the next, so the marks have to be passed in time
    // order with the same object.
    MarkRecord pair{};
    GraphMarkInfo o{};
    MarkRecord start = Mark(MARK_FRACSTART, 3, 1.25, 0x00FF00, L"first");
    ASSERT_EQ(ACQ_BuildMarkObject(4, &start, &pair, &s, &o), 1);
    // Mode 4 builds the label from kind, number and time, and ignores the mark's own text "first".
    EXPECT_STREQ(o.data.label, L"F3:1.250");
    EXPECT_EQ(o.verticalLabel, 1);
    EXPECT_EQ(o.lineColor, 0x007F00u);
    // The start mark has been stored for the matching end.
    EXPECT_EQ(pair.time, 1.25);
    MarkRecord end = Mark(MARK_FRACEND, 3, 2.0, 0x00FF00);
    // In mode 3 the end mark gets neither label nor flag. It draws the strip from the stored
    // start, 1.25, to its own time, 2.0.
    ASSERT_EQ(ACQ_BuildMarkObject(3, &end, &pair, &s, &o), 1);
    EXPECT_STREQ(o.data.label, L"");
    EXPECT_EQ(o.flagSize, 0);
    EXPECT_TRUE(o.mask & VSLGM_STRIP);
    EXPECT_EQ(o.stripStart, 1.25);
    EXPECT_EQ(o.stripEnd, 2.0);
    MarkRecord manual = Mark(MARK_NUMBERED, 2, 3.0, 0xFF, L"note");
    // Mode 5 shows the mark's own text. A numbered mark belongs to no span, so it needs no stored
    // start and null is accepted.
    ASSERT_EQ(ACQ_BuildMarkObject(5, &manual, nullptr, &s, &o), 1);
    EXPECT_STREQ(o.data.label, L"note");
    ASSERT_EQ(ACQ_BuildMarkObject(2, &manual, nullptr, &s, &o), 1);
    EXPECT_STREQ(o.data.label, L"M3.000");
    EXPECT_EQ(ACQ_BuildMarkObject(2, nullptr, nullptr, &s, &o), 0);
}

}  // namespace
