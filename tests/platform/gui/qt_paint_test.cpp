// Painting through update regions, BeginPaint/EndPaint and window DCs onto
// the backing image that the screen shows; also the screen and monitors.
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gui/gdi_internal.h"
#include "window_test_support.h"

using namespace wtest;

namespace {

RECT g_lastPaint;
COLORREF g_fill = RGB(0, 0, 255);

LRESULT CALLBACK PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        Log().push_back(Seen{hwnd, msg, wParam, lParam});
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        g_lastPaint = ps.rcPaint;
        HBRUSH b = CreateSolidBrush(g_fill);
        RECT all{0, 0, 1000, 1000};
        FillRect(dc, &all, b);  // clipped to the update region
        DeleteObject(b);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return RecordProc(hwnd, msg, wParam, lParam);
}

QRgb Pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixel(x, y); }

class PaintTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_fill = RGB(0, 0, 255);  // a test before may have changed it
        ASSERT_TRUE(wtest::RegisterOnce(L"WTestPaint", PaintProc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)));
        h = Make(WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr, 0, L"WTestPaint");
        ASSERT_TRUE(RunUntil([&] { return Find(h, WM_PAINT) != nullptr; }));
        Log().clear();
    }
    HWND h = nullptr;
};

TEST_F(PaintTest, UpdateRegionsDriveWmPaintAndShow) {
    g_fill = RGB(255, 0, 0);
    RECT r{10, 10, 30, 20};
    InvalidateRect(h, &r, FALSE);
    RECT u;
    EXPECT_TRUE(GetUpdateRect(h, &u, FALSE));
    EXPECT_EQ(u.right, 30);
    ASSERT_TRUE(RunUntil([&] { return Find(h, WM_PAINT) != nullptr; }));
    EXPECT_EQ(g_lastPaint.left, 10);
    EXPECT_EQ(g_lastPaint.bottom, 20);
    EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));
    EXPECT_EQ(Count(h, WM_ERASEBKGND), 0);
    Settle();
    EXPECT_EQ(QColor(Pixel(W(h), 15, 15)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(Pixel(W(h), 50, 50)), QColor(0, 0, 255));  // outside: the earlier paint

    // Validated before the loop looked: no paint at all.
    Log().clear();
    InvalidateRect(h, nullptr, TRUE);
    ValidateRect(h, nullptr);
    Settle();
    EXPECT_EQ(Count(h, WM_PAINT), 0);

    // UpdateWindow paints at once, outside the queue.
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    EXPECT_EQ(Count(h, WM_PAINT), 1);
    EXPECT_EQ(Count(h, WM_ERASEBKGND), 1);

    // RedrawWindow with RDW_UPDATENOW too, and nothing for a hidden window.
    Log().clear();
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(Count(h, WM_PAINT), 1);
    ShowWindow(h, SW_HIDE);
    Log().clear();
    InvalidateRect(h, nullptr, TRUE);
    Settle();
    EXPECT_EQ(Count(h, WM_PAINT), 0);
    EXPECT_EQ(GetQueueStatus(QS_PAINT), 0u);
}

TEST_F(PaintTest, GetDcDrawsOutsideWmPaint) {
    HDC dc = GetDC(h);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    RECT r{100, 50, 120, 60};
    FillRect(dc, &r, green);
    DeleteObject(green);
    EXPECT_EQ(ReleaseDC(h, dc), 1);
    Settle();
    EXPECT_EQ(QColor(Pixel(W(h), 105, 55)), QColor(0, 255, 0));
    EXPECT_EQ(Count(h, WM_PAINT), 0);
}

// Which DCs draw the pixels a compatible bitmap copied over would show: a
// window's DC and such a bitmap do; a printer, a metafile and a bitmap made
// for the printer's resolution do not.
TEST_F(PaintTest, ScreenPixelsAreDrawnByWindowsAndScreenBitmapsOnly) {
    HDC window = GetDC(h);
    EXPECT_TRUE(PLT_DrawsScreenPixels(window));
    HDC memory = CreateCompatibleDC(window);
    ReleaseDC(h, window);
    HBITMAP bitmap = CreateCompatibleBitmap(memory, 50, 40);
    HGDIOBJ old = SelectObject(memory, bitmap);
    EXPECT_TRUE(PLT_DrawsScreenPixels(memory));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);

    HDC printer = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    ASSERT_NE(nullptr, printer);
    EXPECT_FALSE(PLT_DrawsScreenPixels(printer));
    HDC forPrinter = CreateCompatibleDC(printer);
    HBITMAP page = CreateCompatibleBitmap(forPrinter, 50, 40);
    old = SelectObject(forPrinter, page);
    EXPECT_FALSE(PLT_DrawsScreenPixels(forPrinter));
    SelectObject(forPrinter, old);
    DeleteObject(page);
    DeleteDC(forPrinter);
    DeleteDC(printer);
    if (HDC metafile = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr)) {  // none under the sanitizers
        EXPECT_FALSE(PLT_DrawsScreenPixels(metafile));
        DeleteEnhMetaFile(CloseEnhMetaFile(metafile));
    }
    EXPECT_FALSE(PLT_DrawsScreenPixels(nullptr));
}

TEST_F(PaintTest, GrowingInvalidatesTheNewPart) {
    g_fill = RGB(0, 0, 255);
    Log().clear();
    SetWindowPos(h, nullptr, 0, 0, 260, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(RunUntil([&] { return Find(h, WM_PAINT) != nullptr; }));
    EXPECT_EQ(g_lastPaint.left, 200);
    EXPECT_EQ(g_lastPaint.right, 260);
    EXPECT_EQ(Count(h, WM_ERASEBKGND), 1);
}

// A window of squares over white, drawn the same whatever area is painted.
std::vector<std::pair<RECT, COLORREF>> g_squares;

LRESULT CALLBACK SquaresProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT all{0, 0, 1000, 1000};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    for (const auto& [r, colour] : g_squares) {
        HBRUSH b = CreateSolidBrush(colour);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    EndPaint(hwnd, &ps);
    return 0;
}

// Two areas far apart painted anew go to the screen as themselves, not with
// all that lies between them, and the picture is the one a whole repaint
// makes.
TEST_F(PaintTest, APartialPaintShowsOnlyItsAreaAndMatchesAWholeRepaint) {
    ASSERT_TRUE(wtest::RegisterOnce(L"WTestSquares", SquaresProc));
    g_squares = {{RECT{5, 5, 15, 15}, RGB(255, 0, 0)}, {RECT{180, 80, 195, 95}, RGB(0, 128, 0)}};
    HWND partial = Make(WS_POPUP | WS_VISIBLE, 50, 200, 200, 100, nullptr, 0, L"WTestSquares");
    HWND whole = Make(WS_POPUP | WS_VISIBLE, 300, 200, 200, 100, nullptr, 0, L"WTestSquares");
    ASSERT_TRUE(RunUntil([&] { return !GetUpdateRect(partial, nullptr, FALSE) && !GetUpdateRect(whole, nullptr, FALSE); }));
    Settle();

    PaintWatch watch;
    W(partial)->installEventFilter(&watch);
    // The squares change colour: the one window is told where, the other
    // repaints whole.
    for (auto& square : g_squares) {
        square.second = square.second == RGB(255, 0, 0) ? RGB(0, 0, 255) : RGB(255, 128, 0);
        InvalidateRect(partial, &square.first, FALSE);
    }
    InvalidateRect(whole, nullptr, FALSE);
    ASSERT_TRUE(RunUntil([&] { return watch.paints > 0 && !GetUpdateRect(whole, nullptr, FALSE); }));
    Settle();
    W(partial)->removeEventFilter(&watch);

    EXPECT_EQ(watch.region, QRegion(QRect(5, 5, 10, 10)) + QRegion(QRect(180, 80, 15, 15)));
    EXPECT_FALSE(watch.region.contains(QPoint(100, 50)));
    const QImage shown = W(partial)->grab().toImage(), expected = W(whole)->grab().toImage();
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(QColor(shown.pixel(10, 10)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shown.pixel(190, 90)), QColor(255, 128, 0));
    EXPECT_EQ(QColor(shown.pixel(100, 50)), QColor(255, 255, 255));
}

// A window that copies its memory picture over the bounding box of what is
// to be painted, as a double-buffered paint ends.
HDC g_picture = nullptr;

LRESULT CALLBACK PictureProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    const RECT& r = ps.rcPaint;
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, g_picture, r.left, r.top, SRCCOPY);
    EndPaint(hwnd, &ps);
    return 0;
}

// An update region of many column blocks (what a curve across the window
// covers): the paint's copy of its bounding box sets the pixels inside the
// blocks and no other, and only the blocks go to the screen.
TEST_F(PaintTest, ACopyOfTheBoundingBoxChangesOnlyTheUpdateRegion) {
    ASSERT_TRUE(wtest::RegisterOnce(L"WTestPicture", PictureProc));
    constexpr int kW = 200, kH = 100;
    g_picture = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(kW, kH, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(g_picture, bitmap);
    auto paintPicture = [](COLORREF (*colour)(int, int)) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) SetPixelV(g_picture, x, y, colour(x, y));
    };
    const auto before = [](int x, int y) { return RGB(x, y, 40); };
    const auto after = [](int x, int y) { return RGB(255 - x, 200 - y, 220); };
    paintPicture(before);
    HWND w = Make(WS_POPUP | WS_VISIBLE, 50, 320, kW, kH, nullptr, 0, L"WTestPicture");
    ASSERT_TRUE(RunUntil([&] { return !GetUpdateRect(w, nullptr, FALSE); }));
    Settle();

    // Blocks of a few columns each, at heights that step up and down.
    HRGN due = CreateRectRgn(0, 0, 0, 0);
    int blocks = 0;
    for (int x = 6; x + 4 <= kW - 6; x += 7, ++blocks) {
        const int top = 10 + (x * 37) % 60, bottom = top + 5 + (x * 13) % 25;
        HRGN one = CreateRectRgn(x, top, x + 4 + (x % 3), bottom);
        CombineRgn(due, due, one, RGN_OR);
        DeleteObject(one);
    }
    ASSERT_GT(blocks, 20);
    paintPicture(after);
    PaintWatch watch;
    W(w)->installEventFilter(&watch);
    InvalidateRgn(w, due, FALSE);
    UpdateWindow(w);
    ASSERT_TRUE(RunUntil([&] { return watch.paints > 0; }));
    Settle();
    W(w)->removeEventFilter(&watch);

    HDC shown = GetDC(w);
    int inside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool in = PtInRegion(due, x, y) != FALSE;
            inside += in;
            ASSERT_EQ(in ? after(x, y) : before(x, y), GetPixel(shown, x, y)) << "at " << x << "," << y;
        }
    ReleaseDC(w, shown);
    EXPECT_GT(inside, 1000);
    EXPECT_EQ(watch.region, PLT_GetRegion(due));
    DeleteObject(due);
    DestroyWindow(w);
    SelectObject(g_picture, old);
    DeleteObject(bitmap);
    DeleteDC(g_picture);
    g_picture = nullptr;
}

// A layout moves hidden windows through sizes nobody sees; whatever the
// platform skips there, the shown window must paint and show its final size
// whole, and a DC taken while it is hidden must draw at that size.
TEST_F(PaintTest, AWindowResizedWhileHiddenShowsItsFinalSizeWhole) {
    HWND hidden = Make(WS_POPUP, 300, 50, 50, 40, nullptr, 0, L"WTestPaint");
    for (int w : {120, 80, 240})
        SetWindowPos(hidden, nullptr, 0, 0, w, 90, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    HDC dc = GetDC(hidden);
    ASSERT_NE(dc, nullptr);
    RECT clip{};
    GetClipBox(dc, &clip);
    EXPECT_EQ(clip.right, 240);
    EXPECT_EQ(clip.bottom, 90);
    ReleaseDC(hidden, dc);

    g_fill = RGB(255, 0, 0);
    Log().clear();
    ShowWindow(hidden, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(RunUntil([&] { return Find(hidden, WM_PAINT) != nullptr; }));
    Settle();
    EXPECT_EQ(g_lastPaint.left, 0);
    EXPECT_EQ(g_lastPaint.top, 0);
    EXPECT_EQ(g_lastPaint.right, 240);
    EXPECT_EQ(g_lastPaint.bottom, 90);
    for (const QPoint& p : {QPoint(0, 0), QPoint(239, 89), QPoint(130, 45)})
        EXPECT_EQ(QColor(Pixel(W(hidden), p.x(), p.y())), QColor(255, 0, 0)) << p.x() << "," << p.y();
}

// A window's erase with its class brush: the default erase draws the brush
// over all the window shows, whatever drew there first (its own handler on
// the erase's DC, GetDC, an earlier paint), and whatever the brush's colour,
// also where it is the one a fresh backing starts with.
bool g_redBeforeErase = false;
bool g_paintRed = false;

LRESULT CALLBACK EraseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto red = [](HDC dc) {
        HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
        RECT r{0, 0, 20, 20};
        FillRect(dc, &r, b);
        DeleteObject(b);
    };
    if (msg == WM_ERASEBKGND && g_redBeforeErase) red(reinterpret_cast<HDC>(wParam));
    if (msg == WM_PAINT && g_paintRed) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        red(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(PaintTest, TheDefaultEraseCoversWhateverWasDrawnBefore) {
    ASSERT_TRUE(wtest::RegisterOnce(L"WTestEraseFace", EraseProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)));
    ASSERT_TRUE(wtest::RegisterOnce(L"WTestEraseWhite", EraseProc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)));
    const QColor face(GetRValue(GetSysColor(COLOR_BTNFACE)), GetGValue(GetSysColor(COLOR_BTNFACE)),
                      GetBValue(GetSysColor(COLOR_BTNFACE)));
    const auto shows = [this](HWND w) {
        if (!RunUntil([&] { return !GetUpdateRect(w, nullptr, FALSE); })) return QColor();
        Settle();
        return QColor(Pixel(W(w), 5, 5));
    };
    const auto erased = [&](HWND w) {
        InvalidateRect(w, nullptr, TRUE);
        UpdateWindow(w);
        return shows(w);
    };

    // First shows: a brush of another colour, and the handler's own drawing
    // before the default erase of a fresh window.
    HWND white = Make(WS_POPUP | WS_VISIBLE, 300, 50, 60, 40, nullptr, 0, L"WTestEraseWhite");
    EXPECT_EQ(shows(white), QColor(255, 255, 255));
    g_redBeforeErase = true;
    HWND drawnFirst = Make(WS_POPUP | WS_VISIBLE, 380, 50, 60, 40, nullptr, 0, L"WTestEraseFace");
    EXPECT_EQ(shows(drawnFirst), face);
    g_redBeforeErase = false;

    // Drawn on through GetDC, then through a paint: each erase covers it.
    HWND w = Make(WS_POPUP | WS_VISIBLE, 460, 50, 60, 40, nullptr, 0, L"WTestEraseFace");
    EXPECT_EQ(shows(w), face);
    HDC dc = GetDC(w);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r{0, 0, 20, 20};
    FillRect(dc, &r, red);
    DeleteObject(red);
    ReleaseDC(w, dc);
    EXPECT_EQ(shows(w), QColor(255, 0, 0));
    EXPECT_EQ(erased(w), face);
    HWND painted = Make(WS_POPUP | WS_VISIBLE, 540, 50, 60, 40, nullptr, 0, L"WTestEraseFace");
    g_paintRed = true;
    EXPECT_EQ(erased(painted), QColor(255, 0, 0));
    g_paintRed = false;
    EXPECT_EQ(erased(painted), face);
    for (HWND h : {white, drawnFirst, w, painted}) DestroyWindow(h);
}

TEST_F(PaintTest, ScreenMetricsAndMonitors) {
    QScreen* s = QGuiApplication::primaryScreen();
    ASSERT_TRUE(s);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), s->geometry().width());
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), s->geometry().height());
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), static_cast<int>(QGuiApplication::screens().size()));
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), s->virtualGeometry().width());
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
    EXPECT_EQ(GetSystemMetrics(SM_CYHSCROLL), 17);
    EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);

    HMONITOR m = MonitorFromWindow(h, MONITOR_DEFAULTTONULL);
    ASSERT_NE(m, nullptr);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(m, reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, s->geometry().width());
    EXPECT_TRUE(info.dwFlags & MONITORINFOF_PRIMARY);
    EXPECT_EQ(MonitorFromPoint(POINT{-100000, -100000}, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromPoint(POINT{-100000, -100000}, MONITOR_DEFAULTTONEAREST), m);
    int count = 0;
    EnumDisplayMonitors(
        nullptr, nullptr, [](HMONITOR, HDC, LPRECT, LPARAM p) -> BOOL { return ++*reinterpret_cast<int*>(p), TRUE; },
        reinterpret_cast<LPARAM>(&count));
    EXPECT_EQ(count, GetSystemMetrics(SM_CMONITORS));

    // The display's mode, by the monitor's name or as the primary screen.
    for (LPCWSTR device : {static_cast<LPCWSTR>(nullptr), static_cast<LPCWSTR>(info.szDevice)}) {
        for (DWORD mode : {ENUM_CURRENT_SETTINGS, ENUM_REGISTRY_SETTINGS, DWORD(0)}) {
            DEVMODEW dm{};
            dm.dmSize = sizeof dm;
            ASSERT_TRUE(EnumDisplaySettingsW(device, mode, &dm));
            EXPECT_EQ(dm.dmPelsWidth, static_cast<DWORD>(s->size().width() * s->devicePixelRatio()));
            EXPECT_EQ(dm.dmPelsHeight, static_cast<DWORD>(s->size().height() * s->devicePixelRatio()));
            EXPECT_EQ(dm.dmBitsPerPel, static_cast<DWORD>(s->depth()));
            EXPECT_EQ(dm.dmDisplayFrequency, static_cast<DWORD>(std::lround(s->refreshRate())));
            EXPECT_EQ(dm.dmFields & (DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY),
                      static_cast<DWORD>(DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY));
            EXPECT_EQ(std::wstring(dm.dmDeviceName), std::wstring(info.szDevice));
        }
    }
    DEVMODEW dm{};
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, 1, &dm));  // one mode only
    EXPECT_FALSE(EnumDisplaySettingsW(L"NO-SUCH-SCREEN", ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_FALSE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, nullptr));

    // Session notices: a window may register; nothing arrives on its own.
    EXPECT_TRUE(WTSRegisterSessionNotification(h, NOTIFY_FOR_THIS_SESSION));
    EXPECT_FALSE(WTSRegisterSessionNotification(h, 7));
    EXPECT_FALSE(WTSRegisterSessionNotification(nullptr, NOTIFY_FOR_THIS_SESSION));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    wtest::Settle();
    EXPECT_EQ(wtest::Count(h, WM_WTSSESSION_CHANGE), 0);
    EXPECT_TRUE(WTSUnRegisterSessionNotification(h));

    ASSERT_TRUE(SetCursorPos(33, 44));
    POINT pt;
    ASSERT_TRUE(GetCursorPos(&pt));
    EXPECT_EQ(pt.x, 33);
    EXPECT_EQ(pt.y, 44);
}

}  // namespace

// Blank backings made ahead on a thread: what a window gets from them must
// look like a backing it would have allocated itself.
namespace {

bool WaitFilled(const plt_gui::BackingArena& arena, size_t bytes) {
    return RunUntil([&] { return arena.Filled() >= bytes; }, 2000);
}

bool AllBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != plt_gui::kBackingBlank) return false;
    return true;
}

}  // namespace

TEST(BackingArenaTest, ImagesAreBlankApartAndOnlyFromFilledBytes) {
    plt_gui::BackingArena arena(2 << 20);  // whole huge pages
    ASSERT_TRUE(WaitFilled(arena, 2 << 20));
    bool first = false;
    QImage a = arena.Take(QSize(100, 60), &first);
    ASSERT_FALSE(a.isNull());
    EXPECT_TRUE(first);
    EXPECT_EQ(a.format(), QImage::Format_RGB32);
    EXPECT_TRUE(AllBlank(a));
    QImage b = arena.Take(QSize(37, 11), &first);  // rows that end off a word of four pixels
    ASSERT_FALSE(b.isNull());
    EXPECT_FALSE(first);
    a.fill(Qt::red);
    EXPECT_TRUE(AllBlank(b));
    EXPECT_TRUE(arena.Take(QSize(1000, 1000)).isNull()) << "more than the arena holds";
    EXPECT_TRUE(arena.Take(QSize(0, 10)).isNull());
    // A piece whose image ended is not handed out again: it went back to
    // the system, which would give it back cleared instead of blank.
    a = QImage();
    QImage c = arena.Take(QSize(100, 60));
    ASSERT_FALSE(c.isNull());
    EXPECT_TRUE(AllBlank(c));
    int more = 0;
    while (!arena.Take(QSize(100, 100)).isNull()) ++more;
    EXPECT_GT(more, 0);
    EXPECT_LT(more, 52) << "2 MiB holds 51 such images at most";
}

TEST(BackingArenaTest, AnArenaAskedForLessStillHoldsWholeHugePages) {
    plt_gui::BackingArena arena(100 * 1024);
    ASSERT_TRUE(WaitFilled(arena, 2 << 20));
    EXPECT_FALSE(arena.Take(QSize(700, 700)).isNull()) << "1.9 MiB of the 2 MiB page";
}

TEST(BackingArenaTest, AClosedArenaGivesNoImagesAndStopsItsFill) {
    plt_gui::BackingArena arena(32 << 20);
    ASSERT_TRUE(WaitFilled(arena, 256 * 1024));
    arena.Close();
    EXPECT_TRUE(arena.Take(QSize(10, 10)).isNull());
    // The destructor waits for the thread; a fill that ignored the close
    // would leave it writing into memory that is gone.
}

bool AllOf(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] != colour) return false;
    }
    return true;
}

// Blank images come from the process's arena or, when it has no room left
// or off the GUI thread, from the allocator; each must be the colour asked
// for whichever served it, and outlive the copies that share it.
TEST(BlankImageTest, EveryPathGivesTheColourAskedAndLivesAsLongAsItsCopies) {
    wtest::StartGui();
    const QSize sizes[] = {{1, 1}, {37, 11}, {600, 400}, {1900, 1200}};
    const QRgb colours[] = {0xFF000000u, plt_gui::kBackingBlank, 0xFF123456u};
    for (const bool guiThread : {true, false}) {
        for (const QSize& size : sizes) {
            for (const QRgb colour : colours) {
                SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " colour " << std::hex
                                                << colour << (guiThread ? " on" : " off") << " the GUI thread");
                QImage image;
                if (guiThread) {
                    image = plt_gui::BlankImage(size, colour);
                } else {
                    std::thread([&] { image = plt_gui::BlankImage(size, colour); }).join();
                }
                ASSERT_FALSE(image.isNull());
                EXPECT_EQ(image.size(), size);
                EXPECT_EQ(image.format(), QImage::Format_RGB32);
                EXPECT_TRUE(AllOf(image, colour));
                // A copy written to parts from the image; a copy kept sees
                // the pixels after the image itself is gone.
                QImage kept = image, written = image;
                written.fill(Qt::red);
                EXPECT_TRUE(AllOf(image, colour));
                image = QImage();
                EXPECT_TRUE(AllOf(kept, colour));
            }
        }
    }
    EXPECT_TRUE(plt_gui::BlankImage(QSize(0, 5), 0xFF000000u).isNull());
}

TEST(BlankImageTest, NewCompatibleBitmapsAreBlack) {
    wtest::StartGui();
    for (const SIZE size : {SIZE{3, 2}, SIZE{800, 600}}) {
        HBITMAP bitmap = CreateCompatibleBitmap(nullptr, size.cx, size.cy);
        ASSERT_NE(bitmap, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        for (const POINT p : {POINT{0, 0}, POINT{size.cx - 1, size.cy - 1}, POINT{size.cx / 2, size.cy / 2}})
            EXPECT_EQ(GetPixel(dc, p.x, p.y), RGB(0, 0, 0)) << size.cx << "x" << size.cy;
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}
