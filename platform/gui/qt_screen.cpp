// The screen: system metrics and monitors, in 96-dpi logical pixels.
//
// Sizes of the non-client parts are the fixed Windows defaults, since the
// program lays out its windows with them; screen sizes come from QScreen.
// Without an application object (tools, early start-up) one 1920 x 1080
// monitor stands in.
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "platform/gui/qt_windows.h"

using namespace plt_gui;

namespace {

// Doubles as screen, work area and virtual desktop when there are no screens. QRect edges are
// inclusive: right() is 1919 and bottom() is 1079, so the point (1920, 0) already lies outside.
const QRect kFallback(0, 0, 1920, 1080);

// The cast gives null both when no application object exists and when it is a plain
// QCoreApplication, and the && then keeps primaryScreen() from being asked. Even a GUI application
// can have no primary screen for a while, so callers test this before they dereference one.
bool HaveScreens() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen(); }

QRect Primary() { return HaveScreens() ? QGuiApplication::primaryScreen()->geometry() : kFallback; }
QRect PrimaryWork() { return HaveScreens() ? QGuiApplication::primaryScreen()->availableGeometry() : kFallback; }
// The origin can be negative, for instance when a second screen stands to the left of the primary
// one.
QRect Virtual() { return HaveScreens() ? QGuiApplication::primaryScreen()->virtualGeometry() : kFallback; }

// Monitor handles are the screens themselves, checked against the live
// list so a handle of a screen that went away finds nothing. Without
// screens, a token stands for the stand-in monitor.
HMONITOR kFallbackMonitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x10001));

// The handle is only compared, never dereferenced, so a stale one just matches nothing.
// kFallbackMonitor gives null here too; GetMonitorInfoW deals with it separately.
QScreen* ScreenOf(HMONITOR m) {
    if (!HaveScreens()) return nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (reinterpret_cast<HMONITOR>(s) == m) return s;
    return nullptr;
}

HMONITOR Fallback(const QPoint& p, DWORD flags) {
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    if (!HaveScreens()) return kFallbackMonitor;
    if (flags == MONITOR_DEFAULTTOPRIMARY) return reinterpret_cast<HMONITOR>(QGuiApplication::primaryScreen());
    QScreen* best = nullptr;
    long long bestDistance = LLONG_MAX;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // Distance from the point to the screen's nearest edge on this axis, 0 when the point lies
        // within its span. With a screen spanning 0 to 1919, x = 1930 gives 11 and x = 500 gives
        // 0.
        const long long dx = p.x() < g.left() ? g.left() - p.x() : p.x() > g.right() ? p.x() - g.right() : 0;
        const long long dy = p.y() < g.top() ? g.top() - p.y() : p.y() > g.bottom() ? p.y() - g.bottom() : 0;
        // Squared distances order the screens just as real ones would, so no root is taken; long
        // long holds squares such as 50000 * 50000, which overflow a 32-bit int. On a tie the
        // earlier screen in the list stays.
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = s;
        }
    }
    return reinterpret_cast<HMONITOR>(best);
}

}  // namespace

// Screen values are read anew on each call, so they follow a change of screens. An index not
// listed gives 0 and sets no error.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: return Primary().width();
        case SM_CYSCREEN: return Primary().height();
        case SM_CXFULLSCREEN: return PrimaryWork().width();
        case SM_CYFULLSCREEN: return PrimaryWork().height() - kCaptionHeight;
        // A maximized window pushes its sizing frame past the work area on both sides, hence two
        // frames per axis.
        case SM_CXMAXIMIZED: return PrimaryWork().width() + 2 * kSizingFrame;
        case SM_CYMAXIMIZED: return PrimaryWork().height() + 2 * kSizingFrame;
        case SM_CXMAXTRACK: return Virtual().width() + 2 * kSizingFrame;
        case SM_CYMAXTRACK: return Virtual().height() + 2 * kSizingFrame;
        case SM_XVIRTUALSCREEN: return Virtual().x();
        case SM_YVIRTUALSCREEN: return Virtual().y();
        case SM_CXVIRTUALSCREEN: return Virtual().width();
        case SM_CYVIRTUALSCREEN: return Virtual().height();
        case SM_CMONITORS: return HaveScreens() ? static_cast<int>(QGuiApplication::screens().size()) : 1;
        case SM_SAMEDISPLAYFORMAT: return 1;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVSCROLL:
        case SM_CXHSCROLL:
        case SM_CYVTHUMB:
        case SM_CXHTHUMB: return kScrollBar;
        case SM_CYCAPTION: return kCaptionHeight;
        case SM_CYSMCAPTION: return kCaptionHeight - 1;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return kFixedFrame;
        case SM_CXFRAME:
        case SM_CYFRAME: return kSizingFrame;
        case SM_CXEDGE:
        case SM_CYEDGE: return kEdge;
        // kSizingFrame already stands for the whole frame, so a program that adds this metric to
        // SM_CXFRAME still gets the right width.
        case SM_CXPADDEDBORDER: return 0;
        case SM_CYMENU: return kMenuHeight;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        case SM_CXSIZE: return 36;
        case SM_CYSIZE: return kCaptionHeight - 1;
        case SM_CXMIN:
        case SM_CXMINTRACK: return kMinTrackX;
        case SM_CYMIN:
        case SM_CYMINTRACK: return kMinTrackY;
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
        case SM_CXDRAG:
        case SM_CYDRAG: return 4;
        case SM_CXICONSPACING:
        case SM_CYICONSPACING: return 75;
        case SM_CXMENUCHECK:
        case SM_CYMENUCHECK: return 15;
        case SM_MOUSEWHEELPRESENT: return 1;
        case SM_SWAPBUTTON: return 0;
        default: return 0;
    }
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    const QPoint p(pt.x, pt.y);
    if (HaveScreens()) {
        for (QScreen* s : QGuiApplication::screens())
            if (s->geometry().contains(p)) return reinterpret_cast<HMONITOR>(s);
    } else if (kFallback.contains(p)) {
        return kFallbackMonitor;
    }
    return Fallback(p, flags);
}

// The monitor with the largest overlap wins. With two 1920-wide screens side by side, a rectangle
// from x = 1800 to 2200 has 120 columns on the first and 280 on the second, so the second is
// returned. A null rectangle gives null whatever the flags.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (!rect) return nullptr;
    const QRect r = ToQRect(*rect);
    if (!HaveScreens()) return kFallback.intersects(r) ? kFallbackMonitor : Fallback(r.center(), flags);
    QScreen* best = nullptr;
    long long bestArea = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect i = s->geometry().intersected(r);
        const long long area = i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
        // Starting from 0 with a strict comparison, a screen without overlap is never chosen, and
        // of equal shares the first listed wins. If best stays null, the rectangle's centre
        // decides through Fallback.
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    if (best) return reinterpret_cast<HMONITOR>(best);
    return Fallback(r.center(), flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : Fallback(QPoint(0, 0), flags);
    // An empty window rectangle would intersect no screen. Widened to one pixel, it still finds
    // the monitor it stands on, even with MONITOR_DEFAULTTONULL.
    if (r.right <= r.left) r.right = r.left + 1;
    if (r.bottom <= r.top) r.bottom = r.top + 1;
    return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
    // The caller must set cbSize beforehand: it is the only sign of which of the two structures
    // the pointer refers to.
    if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QRect geometry, work;
    QString name;
    bool primary;
    if (QScreen* s = ScreenOf(monitor)) {
        geometry = s->geometry();
        work = s->availableGeometry();
        name = s->name();
        primary = s == QGuiApplication::primaryScreen();
    } else if (monitor == kFallbackMonitor && !HaveScreens()) {
        geometry = work = kFallback;
        name = QStringLiteral("DISPLAY1");
        primary = true;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = FromQRect(geometry);
    info->rcWork = FromQRect(work);
    info->dwFlags = primary ? MONITORINFOF_PRIMARY : 0;
    // szDevice exists only in the larger structure; writing it for the smaller one would run past
    // the caller's memory.
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
        // One character is held back for the terminator, which wstring::copy does not write.
        const std::wstring n = name.left(CCHDEVICENAME - 1).toStdWString();
        n.copy(ex->szDevice, n.size());
        ex->szDevice[n.size()] = L'\0';
    }
    return TRUE;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::pair<HMONITOR, QRect>> all;
    if (HaveScreens()) {
        for (QScreen* s : QGuiApplication::screens()) all.emplace_back(reinterpret_cast<HMONITOR>(s), s->geometry());
    } else {
        all.emplace_back(kFallbackMonitor, kFallback);
    }
    // The callback gets the part of the monitor inside the clip, not the whole monitor: a clip
    // from x = 1900 to 2000 on a 1920-wide screen yields 1900 to 1920. Monitors wholly outside are
    // skipped.
    for (auto& [m, g] : all) {
        QRect r = g;
        if (clip) {
            r = r.intersected(ToQRect(*clip));
            if (r.isEmpty()) continue;
        }
        RECT rr = FromQRect(r);
        if (!proc(m, dc, &rr, data)) break;
    }
    return TRUE;
}

BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* dm) {
    if (!dm) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each screen has one mode, reported alike as current, registry and index 0. Index 1 fails,
    // which ends a caller's loop that counts modes upwards.
    if (mode != ENUM_CURRENT_SETTINGS && mode != ENUM_REGISTRY_SETTINGS && mode != 0) return FALSE;
    QScreen* screen = nullptr;
    if (HaveScreens()) {
        if (!device || !*device) {
            screen = QGuiApplication::primaryScreen();
        } else {
            // Names are cut to the same length as in GetMonitorInfoW, so an szDevice obtained
            // there matches here even when the screen's full name is longer.
            for (QScreen* s : QGuiApplication::screens())
                if (s->name().left(CCHDEVICENAME - 1).toStdWString() == device) screen = s;
            if (!screen) return FALSE;
        }
    } else if (device && *device && std::wstring(device) != L"DISPLAY1") {
        return FALSE;
    }
    const QString name = screen ? screen->name() : QStringLiteral("DISPLAY1");
    // Mode sizes are physical pixels, unlike the logical monitor rectangles: a 1280 x 720 screen
    // at ratio 1.5 reports 1920 x 1080.
    const QSize size = screen ? screen->size() * screen->devicePixelRatio() : kFallback.size();
    const std::wstring n = name.left(CCHDEVICENAME - 1).toStdWString();
    // Clearing the whole array first supplies the terminator, since the copy below adds none.
    std::fill(std::begin(dm->dmDeviceName), std::end(dm->dmDeviceName), L'\0');
    n.copy(dm->dmDeviceName, n.size());
    dm->dmSpecVersion = 0x0401;
    dm->dmDriverExtra = 0;
    dm->dmBitsPerPel = static_cast<DWORD>(screen ? screen->depth() : 24);
    dm->dmPelsWidth = static_cast<DWORD>(size.width());
    dm->dmPelsHeight = static_cast<DWORD>(size.height());
    dm->dmDisplayFlags = 0;
    // Rounded rather than truncated, so 59.94 Hz reports as 60.
    dm->dmDisplayFrequency = static_cast<DWORD>(std::lround(screen ? screen->refreshRate() : 60.0));
    dm->dmLogPixels = static_cast<WORD>(screen ? std::lround(screen->logicalDotsPerInch()) : 96);
    dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
    return TRUE;
}

// Checks its arguments and records nothing about the window.
BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (flags != NOTIFY_FOR_THIS_SESSION && flags != NOTIFY_FOR_ALL_SESSIONS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// Keeps no count of registrations, so it succeeds for any existing window, registered before or
// not.
BOOL WTSUnRegisterSessionNotification(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}
