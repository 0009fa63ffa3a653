// Every dialog and page of every resource script the program registers,
// made from its template at its default size and translated as the program
// translates it: every control lies inside its parent's client area, every
// caption of a static text, button, check box, radio button and group box
// fits its control in the control's own font, no two controls overlap
// unless their template rectangles do and no two controls a user works
// with overlap at all, no caption carries a colon after its
// own closing punctuation, a dialog frame offers minimise and maximise boxes
// only where its style asks (and a dialog frame is a dialog to the window
// manager), a click on a field gives it the focus, and every drop-down list
// opens no taller than its template gives it, within the screen, scrolling
// through the rest, and with all its items or as many as its template's
// room holds. Every drop-down list of every driver's settings pages and
// on-line panel opens with all its items, or with as many as its height
// leaves room for, never with one row of several, and shows each item whole
// once opened; every caption on those pages and panels fits its control.
//
// The sweep runs at the 96-dpi desktop, and once more in a process of its
// own as Qt runs on a 144-dpi desktop (device pixel ratio 1.5,
// VELTAR_LAYOUT_SCALE=1.5 telling the sweep to expect it), where the fonts
// are rasterised anew.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "devices/device_context.h"
#include "foundation/ui/translate_ui.h"
#include "platform/core/resource_names.h"
#include "support/window_fit.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using apptest::AppTest;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

struct Found {
    std::wstring label;  // "#2030" or the template's name
    LPCWSTR name;        // as FindResource takes it
};

BOOL CollectTemplate(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* out = reinterpret_cast<std::vector<Found>*>(param);
    if (IS_INTRESOURCE(name))
        out->push_back({L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)), name});
    else
        out->push_back({name, name});
    return TRUE;
}

INT_PTR CALLBACK PlainDialog(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) {
        TR_TranslateDialog(dialog);
        return TRUE;
    }
    return FALSE;
}

std::wstring ClassOf(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return cls;
}

std::wstring TextOf(HWND h) {
    wchar_t text[600] = {};
    GetWindowTextW(h, text, 600);
    return text;
}

bool Intersect(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

class LayoutSweep : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (const char* scale = std::getenv("VELTAR_LAYOUT_SCALE")) {
            ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
            ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), std::atof(scale));
        }
        // Every class a template names, as the dialogs' own callers register them.
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), 0xFFFF};
        InitCommonControlsEx(&icc);
        EnumResourceNamesW(g_hInstance, MAKEINTRESOURCEW(RT_DIALOG), CollectTemplate,
                           reinterpret_cast<LONG_PTR>(&templates_));
        ASSERT_GE(templates_.size(), 60u) << "the four resource scripts hold over 60 templates";
        host_ = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 1600, 1200, nullptr, nullptr,
                                g_hInstance, nullptr);
    }
    void TearDown() override {
        if (host_) DestroyWindow(host_);
        AppTest::TearDown();
    }
    // Runs check(template, window) on each template made as the program
    // makes it: a page as a child of a window, a dialog as a top-level one.
    void ForEach(const std::function<void(const Found&, const PLT_ResDialog&, HWND)>& check) {
        for (const Found& f : templates_) {
            SCOPED_TRACE(Narrow(f.label));
            auto* t = static_cast<const PLT_ResDialog*>(PLT_FindResource(g_hInstance, RT_DIALOG, f.name));
            EXPECT_NE(t, nullptr);
            if (!t) continue;
            const bool page = (t->style & WS_CHILD) != 0;
            HWND d = CreateDialogParamW(g_hInstance, f.name, page ? host_ : nullptr, PlainDialog, 0);
            EXPECT_NE(d, nullptr) << "the template cannot be made";
            if (!d) continue;
            ShowWindow(d, SW_SHOW);
            apptest::Pump(5);
            check(f, *t, d);
            DestroyWindow(d);
        }
    }
    std::vector<Found> templates_;
    HWND host_ = nullptr;
};

// The children of a dialog in template order (the dialog manager makes them
// in that order, each after the last).
std::vector<HWND> Children(HWND d) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetParent(c) == d) out.push_back(c);
    return out;
}

TEST_F(LayoutSweep, EveryControlLiesInsideItsDialog) {
    ForEach([](const Found&, const PLT_ResDialog&, HWND d) {
        RECT client{};
        GetClientRect(d, &client);
        for (HWND c : Children(d)) {
            if (!(GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE)) continue;
            RECT r{};
            GetWindowRect(c, &r);
            MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&r), 2);
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
                << "control " << GetDlgCtrlID(c) << " (" << Narrow(TextOf(c)) << ") at " << r.left << "," << r.top
                << "-" << r.right << "," << r.bottom << " in " << client.right << "x" << client.bottom;
        }
    });
}

TEST_F(LayoutSweep, EveryCaptionFitsItsControl) {
    ForEach([](const Found&, const PLT_ResDialog&, HWND d) {
        for (HWND c : Children(d)) {
            const std::string fault = vtest::CaptionFault(c);
            EXPECT_TRUE(fault.empty()) << "control " << GetDlgCtrlID(c) << ": " << fault;
        }
    });
}

TEST_F(LayoutSweep, ControlsOverlapOnlyWhereTheirTemplatesDo) {
    ForEach([](const Found&, const PLT_ResDialog& t, HWND d) {
        const std::vector<HWND> kids = Children(d);
        ASSERT_EQ(kids.size(), static_cast<size_t>(t.itemCount));
        for (size_t i = 0; i < kids.size(); ++i)
            for (size_t j = i + 1; j < kids.size(); ++j) {
                const PLT_ResDialogItem &a = t.items[i], &b = t.items[j];
                const RECT ta{a.x, a.y, a.x + a.cx, a.y + a.cy}, tb{b.x, b.y, b.x + b.cx, b.y + b.cy};
                if (Intersect(ta, tb)) continue;
                RECT ra{}, rb{};
                GetWindowRect(kids[i], &ra);
                GetWindowRect(kids[j], &rb);
                EXPECT_FALSE(Intersect(ra, rb)) << "controls " << a.id << " and " << b.id << " overlap: " << ra.left << ","
                                                << ra.top << "-" << ra.right << "," << ra.bottom << " and " << rb.left
                                                << "," << rb.top << "-" << rb.right << "," << rb.bottom;
            }
    });
}

// Whether a made control takes the user's clicks or keys: a group box only
// frames the controls it holds, a tab control carries its pages and a
// picture or text static only shows, so they may lie under others.
bool Interactive(HWND c) {
    const std::wstring cls = ClassOf(c);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
    if (wcscasecmp(cls.c_str(), L"Static") == 0) return false;
    if (wcscasecmp(cls.c_str(), L"SysTabControl32") == 0) return false;
    if (wcscasecmp(cls.c_str(), L"Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX) return false;
    return true;
}

// No two controls a user works with cover each other in any template, also
// where the template itself places them over each other: the one made later
// lies on top, and the covered part of the other can be neither seen nor
// clicked. The rectangles are those of the made controls, so a drop-down
// combo counts with its field (its template height holds the dropped list).
// Controls placed at the very same corner are alternatives the dialog shows
// one at a time (a port list or an address field, as the link asks).
TEST_F(LayoutSweep, NoTwoInteractiveControlsOverlap) {
    ForEach([](const Found&, const PLT_ResDialog& t, HWND d) {
        const std::vector<HWND> kids = Children(d);
        ASSERT_EQ(kids.size(), static_cast<size_t>(t.itemCount));
        for (size_t i = 0; i < kids.size(); ++i) {
            if (!IsWindowVisible(kids[i]) || !Interactive(kids[i])) continue;
            for (size_t j = i + 1; j < kids.size(); ++j) {
                if (!IsWindowVisible(kids[j]) || !Interactive(kids[j])) continue;
                if (t.items[i].x == t.items[j].x && t.items[i].y == t.items[j].y) continue;
                RECT ra{}, rb{};
                GetWindowRect(kids[i], &ra);
                GetWindowRect(kids[j], &rb);
                MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&ra), 2);
                MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&rb), 2);
                EXPECT_FALSE(Intersect(ra, rb))
                    << "controls " << t.items[i].id << " (" << Narrow(TextOf(kids[i])) << ") and " << t.items[j].id
                    << " (" << Narrow(TextOf(kids[j])) << ") overlap: " << ra.left << "," << ra.top << "-" << ra.right
                    << "," << ra.bottom << " and " << rb.left << "," << rb.top << "-" << rb.right << "," << rb.bottom;
            }
        }
    });
}

TEST_F(LayoutSweep, NoCaptionHasAColonAfterItsOwnPunctuation) {
    ForEach([](const Found&, const PLT_ResDialog&, HWND d) {
        for (HWND c : Children(d)) {
            const std::wstring text = TextOf(c);
            if (text.size() >= 2 && text.back() == L':') {
                EXPECT_EQ(std::wstring(L".?!:;").find(text[text.size() - 2]), std::wstring::npos)
                    << "control " << GetDlgCtrlID(c) << ": " << Narrow(text);
            }
        }
    });
}

TEST_F(LayoutSweep, FramesOfferOnlyTheBoxesTheirStyleAsksFor) {
    ForEach([](const Found&, const PLT_ResDialog& t, HWND d) {
        if (t.style & WS_CHILD) return;
        QWidget* w = PLT_GetWindowWidget(d);
        ASSERT_NE(w, nullptr);
        const Qt::WindowFlags flags = w->windowFlags();
        EXPECT_EQ((flags & Qt::WindowMinimizeButtonHint) != 0, (t.style & WS_MINIMIZEBOX) != 0);
        EXPECT_EQ((flags & Qt::WindowMaximizeButtonHint) != 0, (t.style & WS_MAXIMIZEBOX) != 0);
        // A dialog frame goes to the window manager as a dialog, owner or not.
        if (t.style & DS_MODALFRAME) {
            EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        }
    });
}

// A click on an edit or a list box of any dialog gives it the focus, also
// where the toolkit's focus sat on it already, so the keys typed next reach
// it (the dialog's first control has the focus the dialog gave it).
TEST_F(LayoutSweep, EveryClickedFieldTakesTheFocus) {
    ForEach([](const Found&, const PLT_ResDialog&, HWND d) {
        const std::vector<HWND> kids = Children(d);
        for (HWND c : kids) {
            const std::wstring cls = ClassOf(c);
            const bool field = wcscasecmp(cls.c_str(), L"Edit") == 0 || wcscasecmp(cls.c_str(), L"ListBox") == 0;
            if (!field || !IsWindowVisible(c) || !IsWindowEnabled(c)) continue;
            QWidget* w = apptest::Inner(c);
            if (!w) continue;
            // The focus elsewhere, the toolkit's focus left on the field.
            for (HWND other : kids)
                if (other != c && IsWindowEnabled(other) && IsWindowVisible(other) &&
                    wcscasecmp(ClassOf(other).c_str(), L"Button") == 0) {
                    SetFocus(other);
                    break;
                }
            w->setFocus(Qt::OtherFocusReason);
            auto* area = qobject_cast<QAbstractScrollArea*>(w);
            QWidget* target = area ? area->viewport() : w;
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
            apptest::Pump(2);
            EXPECT_EQ(GetFocus(), c) << "control " << GetDlgCtrlID(c);
        }
    });
}

// Runs what the queue and Qt hold now, without waiting for more.
void Drain() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The rows a dropped list shows at once: as many as its view holds, a row
// that its frame cuts by a pixel or two counted (where the list scrolled to
// its selection is left out of it).
int RowsShown(QComboBox* combo) {
    QAbstractItemView* view = combo->view();
    const int row = std::max(1, view->sizeHintForRow(0));
    return std::min(combo->count(), (view->viewport()->height() + 2) / row);
}

QComboBox* ComboWidget(HWND combo) {
    QWidget* w = PLT_GetWindowWidget(combo);
    auto* box = qobject_cast<QComboBox*>(w);
    return box ? box : (w ? w->findChild<QComboBox*>() : nullptr);
}

// A drop-down list opened as the user opens it: "" when it shows all its
// items, or at least the rows its height leaves below its field (and never
// one row of several: a height that holds the field alone is no list), as
// far as the screen allows, and each of them whole; else what it showed.
std::string DroppedListFault(HWND list) {
    QComboBox* combo = ComboWidget(list);
    if (!combo) return "no list widget";
    const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    if (count < 2) return {};
    RECT field{}, dropped{};
    GetWindowRect(list, &field);
    SendMessageW(list, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    const int item = std::max(1, static_cast<int>(SendMessageW(list, CB_GETITEMHEIGHT, 0, 0)));
    const int room = static_cast<int>((dropped.bottom - dropped.top) - (field.bottom - field.top)) / item;
    const int want = std::min(count, std::max(room, 2));
    SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
    QWidget* popup = combo->view()->window();
    const bool opened = wtest::RunUntil([&] { return popup->isVisible(); }, 2000);
    Drain();
    const int rows = RowsShown(combo);
    const std::vector<std::string> cut = vtest::windowfit::ItemsCutInOpenList(list, combo);
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
    const bool screenFull = popup->height() + 2 * combo->view()->sizeHintForRow(0) > screen;
    SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    Drain();
    if (!opened) return "the list did not open";
    if (!cut.empty()) return cut.front();
    if (rows >= want || screenFull) return {};
    return "shows " + std::to_string(rows) + " of " + std::to_string(count) + " rows, " + std::to_string(want) +
           " wanted (" + std::to_string(dropped.bottom - dropped.top) + " pixels with its field)";
}

// The drop-down lists among a window's descendants.
void CollectLists(HWND parent, std::vector<HWND>* out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (wcscasecmp(ClassOf(c).c_str(), L"ComboBox") == 0 && (GetWindowLongW(c, GWL_STYLE) & 3) != CBS_SIMPLE)
            out->push_back(c);
        CollectLists(c, out);
    }
}

// The captions that the drivers' own layouts cut in the default GUI font
// where the layout fixes the control's size, so that the caption cannot
// have more room: each with the control's width.
struct FixedCut {
    const wchar_t* text;
    int width;
};
const FixedCut kFixedCuts[] = {
    // The start-up pages' check box, 100 x 20 with its delay edit beside it.
    {L"Autozero after [s]", 100},
    // Labels of the settings grid, 122 x 20 beside the cell's field.
    {L"Analog out. offset A [mV]:", 122},
    {L"Analog out. offset B [mV]:", 122},
    {L"Analog out. offset C [mV]:", 122},
    {L"Analog out. offset D [mV]:", 122},
    {L"Sample wash volume [\u00b5l]:", 122},
    {L"Derivatization volume [\u00b5l]:", 122},
    // A panel's switch button, 30 x 20: the text fits the button, not the
    // margins within it.
    {L"Auto", 30},
};

// The captions below a page or panel that their control cannot show whole
// (vtest::CaptionFault), but for those of kFixedCuts.
std::vector<std::string> CutCaptionsBeyondFixedSizes(HWND page) {
    std::vector<std::string> cut;
    for (HWND c : vtest::windowfit::Descendants(page)) {
        const std::string fault = vtest::CaptionFault(c);
        if (fault.empty()) continue;
        RECT r{};
        GetWindowRect(c, &r);
        const std::wstring text = TextOf(c);
        const bool fixed = std::any_of(std::begin(kFixedCuts), std::end(kFixedCuts), [&](const FixedCut& f) {
            return text == f.text && r.right - r.left == f.width;
        });
        if (!fixed) cut.push_back(fault);
    }
    return cut;
}

// Every driver's "Communication" (its own), "Parameters" and "Initiation"
// pages and its on-line panel, made as the setup dialog and the on-line
// window make them: every drop-down list on them opens with its items, each
// whole, and every caption fits its control where the layout leaves it the
// room (kFixedCuts). The settings grid gives its lists a fixed width (108
// pixels a cell), which may cut an item in the closed field; the opened
// list shows it whole.
TEST_F(LayoutSweep, EveryDriverPagesDropDownListOpensWithItsItems) {
    struct Kind {
        const char* name;
        int templateId;
        DevDialogProc (*proc)(const DeviceContext*);
    };
    const Kind kinds[] = {
        {"Communication", IDD_MDL_PARAMS, DEV_GetCommPageProc},
        {"Parameters", IDD_MDL_PARAMS, DEV_GetParamPageProc},
        {"Initiation", IDD_MDL_STARTSTOP, DEV_GetStartStopPageProc},
        {"panel", IDD_ONLINEPAGE, DEV_GetPanelProc},
    };
    int lists = 0;
    // Each device is freed as soon as its pages are closed, as when a device
    // is taken off the method: a page procedure that keeps its device in a
    // program-wide variable must not look at it once a page of another row
    // is made.
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        DeviceContext* dev = DEV_Create(e->create);
        if (!dev) continue;
        const wchar_t* id = DEV_GetDriverId(dev);
        const std::string driver = Narrow(id ? id : L"?");
        for (const Kind& k : kinds) {
            DevDialogProc proc = k.proc(dev);
            if (!proc) continue;
            SCOPED_TRACE(driver + " " + k.name);
            HWND page = CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(k.templateId), host_,
                                           reinterpret_cast<DLGPROC>(proc), reinterpret_cast<LPARAM>(dev));
            if (!page) continue;
            ShowWindow(page, SW_SHOW);
            Drain();
            EXPECT_EQ(CutCaptionsBeyondFixedSizes(page), std::vector<std::string>{});
            std::vector<HWND> found;
            CollectLists(page, &found);
            for (HWND list : found) {
                if (!IsWindowVisible(list)) continue;
                if (!IsWindowEnabled(list)) EnableWindow(list, TRUE);
                const std::string fault = DroppedListFault(list);
                EXPECT_TRUE(fault.empty()) << "list " << GetDlgCtrlID(list) << ": " << fault;
                ++lists;
            }
            DestroyWindow(page);
        }
        Drain();
        DEV_Free(dev);
    }
    EXPECT_GT(lists, 100) << "drop-down lists opened on the drivers' pages";
}

TEST_F(LayoutSweep, DroppedListsKeepToTheirTemplateHeight) {
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    ForEach([&](const Found&, const PLT_ResDialog& t, HWND d) {
        // The dialog's activation may still wait in the queue behind its
        // show, and a list dropped before it would be closed by it.
        wtest::SettleShown(GetAncestor(d, GA_ROOT), 5);
        const std::vector<HWND> kids = Children(d);
        for (size_t i = 0; i < kids.size() && i < t.itemCount; ++i) {
            if (wcscasecmp(ClassOf(kids[i]).c_str(), L"ComboBox") != 0) continue;
            if ((GetWindowLongW(kids[i], GWL_STYLE) & 3) == CBS_SIMPLE || !IsWindowEnabled(kids[i])) continue;
            auto* combo = qobject_cast<QComboBox*>(PLT_GetWindowWidget(kids[i]));
            if (!combo) combo = PLT_GetWindowWidget(kids[i])->findChild<QComboBox*>();
            ASSERT_NE(combo, nullptr);
            SendMessageW(kids[i], CB_RESETCONTENT, 0, 0);
            for (int n = 1; n <= 60; ++n)
                SendMessageW(kids[i], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((L"COM" + std::to_wstring(n)).c_str()));
            SendMessageW(kids[i], CB_SHOWDROPDOWN, TRUE, 0);
            apptest::Pump(5);
            QWidget* popup = combo->view()->window();
            RECT dlu{0, 0, 0, t.items[i].cy};
            MapDialogRect(d, &dlu);
            const int templateHeight = dlu.bottom;  // the field and its list
            EXPECT_TRUE(wtest::RunUntil([&] { return popup->isVisible(); }, 2000)) << "combo " << t.items[i].id;
            EXPECT_LE(popup->height(), templateHeight) << "combo " << t.items[i].id;
            EXPECT_LE(popup->height(), screenHeight) << "combo " << t.items[i].id;
            EXPECT_TRUE(combo->view()->verticalScrollBar()->maximum() > 0) << "combo " << t.items[i].id;
            SendMessageW(kids[i], CB_SHOWDROPDOWN, FALSE, 0);
            apptest::Pump(5);
            // A few items open whole, many as far as the template's room.
            for (int few : {3, 60}) {
                SendMessageW(kids[i], CB_RESETCONTENT, 0, 0);
                for (int n = 1; n <= few; ++n)
                    SendMessageW(kids[i], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((L"COM" + std::to_wstring(n)).c_str()));
                const std::string fault = DroppedListFault(kids[i]);
                EXPECT_TRUE(fault.empty()) << "combo " << t.items[i].id << ": " << fault;
            }
        }
    });
}

// The whole sweep again in a child process of this program, as on a
// 144-dpi desktop: Qt reads its scale factor once, at its start.
TEST(LayoutSweepAt144Dpi, TheSweepPassesAsOnA144DpiDesktop) {
    if (std::getenv("VELTAR_LAYOUT_SCALE")) GTEST_SKIP() << "the child itself";
    vtest::ExpectPassesInChild("LayoutSweep.*",
                               {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=1.5", "VELTAR_LAYOUT_SCALE=1.5"},
                               "as on a 144-dpi desktop");
}

}  // namespace
