#include "methoddlg/ui/mdl_ui_support.h"

#include <QListWidget>
#include <QPointer>

#include <chrono>
#include <cwchar>

#include "devices/device_search.h"
#include "drivers/dollar/dollar_drivers.h"
#include "services/user_settings.h"
#include "platform/gui/qt_windows.h"
#include "testdrivers/search_test_driver.h"
#include "vistrel_dll/src/vistrel.h"


namespace mdltest {

const DriverRegistryEntry* TestRegistry() {
    static std::vector<DriverRegistryEntry> rows = [] {
        std::vector<DriverRegistryEntry> r;
        for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) r.push_back(*e);
        for (const DriverRegistryEntry* e = sdrv::kRegistry; e->info; ++e) r.push_back(*e);
        r.push_back(DriverRegistryEntry{nullptr, nullptr});
        return r;
    }();
    return rows.data();
}

void MdlUiTest::SetUp() {
    GuiTest::SetUp();
    // The program registers the custom controls at start-up; the control
    // page's templates use them.
    // One at a time: a call stops at the first class registered already.
    for (uint32_t cls : {VSLR_TABLE, VSLR_GRAPH, VSLR_STATIC}) VSL_RegisterVistrelCtrls(nullptr, cls);
    Boxes().clear();
    Answers().clear();
    oldBox_ = PLT_SetMessageBoxHandler(ScriptedBox);
    sdrv::Reset();
    oldRegistry_ = DEV_SetRegistry(TestRegistry());
    programDir_ = std::make_unique<vtest::ScopedEnv>("VELTAR_PROGRAM_DIR", dir_.path() + "/");
    const std::wstring root = dir_.wpath() + L"/";
    std::wcscpy(settings_.ProgramFolder, root.c_str());
    std::wcscpy(settings_.Data, (root + L"data/").c_str());
    std::wcscpy(settings_.UserSettingsPath, (root + L"veltar.ini").c_str());
    settings_.Default = 3;
    // Start-up writes the per-user file when there is none.
    ASSERT_EQ(SET_LoadUser(settings_.UserSettingsPath, &settings_), 0);
    SET_SetCurrent(&settings_);
    auditFile_ = dir_.file("3audit.csv");
    ASSERT_EQ(AUD_Init(dir_.wfile(L"3audit.csv").c_str()), 1);
    MdlStation station{nullptr, &counter_, -1};
    MDL_SetStation(&station);
    ASSERT_EQ(MTH_Init(&method_), 0);
    std::wcscpy(method_.analysis.Mask, L"%i_%2A");
    method_.analysis.AutoFile = 1;
    std::wcscpy(method_.analysis.Directory, L"data/");
    QDir().mkpath(QString::fromStdString(dir_.path() + "/data"));
    method_.setupPage = 0;
    method_.modified = 0;
}

void MdlUiTest::TearDown() {
    MTH_Clear(&method_);
    MDL_SetStation(nullptr);
    AUD_Close();
    SET_SetCurrent(nullptr);
    SET_FreeRecord(&settings_);
    DEV_SetRegistry(oldRegistry_);
    PLT_SetMessageBoxHandler(oldBox_);
    programDir_.reset();
    GuiTest::TearDown();
}

namespace {

// The dialogs that still take input are the innermost of the modal chain:
// their owners are disabled while they run.
void CloseInnermostDialogs() {
    HWND any = GetActiveWindow();
    if (!any) any = MDL_GetFrameWindow();
    if (!any) return;
    for (HWND h = GetWindow(any, GW_HWNDFIRST); h; h = GetWindow(h, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        if (std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(h) && IsWindowEnabled(h))
            PostMessageW(h, WM_CLOSE, 0, -1);
    }
}

}  // namespace

void MdlUiTest::RunModal(const std::function<void()>& body, std::vector<Step> steps, int limitMs) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    size_t at = 0;
    bool gaveUp = false;
    scriptDone_ = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // A step may open a modal dialog of its own (a button that opens the
    // setup dialog): the ticks then come from inside that dialog's loop and
    // run the following steps there, so a step counts as done before it
    // runs and is only taken back when it says it is not done yet.
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        if (at < steps.size()) {
            const size_t mine = at++;
            if (!steps[mine]() && at == mine + 1) at = mine;
        }
        if (at >= steps.size()) {
            scriptDone_ = true;
            timer->stop();
        } else if (std::chrono::steady_clock::now() > until) {
            if (!gaveUp) ADD_FAILURE() << "dialog script stopped at step " << at;
            gaveUp = true;
            // Close the dialogs still open, innermost first, tick after tick
            // until the outermost returns: a stuck script must fail its test,
            // never hang the program.
            CloseInnermostDialogs();
        }
    });
    timer->start();
    body();
    timer->stop();
    delete timer;
    EXPECT_TRUE(scriptDone_) << "the dialog closed before its script ended (" << at << " of " << steps.size() << ")";
}

INT_PTR MdlUiTest::RunDialog(std::vector<Step> steps, int limitMs) {
    INT_PTR result = -2;
    RunModal([&] { result = MDL_RunMethodDialog(nullptr, &method_); }, std::move(steps), limitMs);
    return result;
}

void MdlUiTest::Click(HWND control) {
    QWidget* w = W(control);
    ASSERT_NE(w, nullptr);
    QPointer<QWidget> inner = w->focusProxy() ? w->focusProxy() : w;
    // Outside the script's tick: a button that opens a modal dialog runs
    // that dialog's loop inside the click, and Qt does not deliver a timer
    // again while its own handler runs.
    QTimer::singleShot(0, inner, [inner] {
        if (inner) QTest::mouseClick(inner, Qt::LeftButton, Qt::NoModifier, inner->rect().center());
    });
}

void MdlUiTest::ClickAt(HWND window, int x, int y, bool twice) {
    QWidget* w = W(window);
    ASSERT_NE(w, nullptr);
    QWidget* inner = w->focusProxy() ? w->focusProxy() : w;
    if (twice) QTest::mouseDClick(inner, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    else QTest::mouseClick(inner, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
}

void MdlUiTest::Type(HWND edit, const char* text) {
    QWidget* w = W(edit);
    ASSERT_NE(w, nullptr);
    QWidget* inner = w->focusProxy() ? w->focusProxy() : w;
    SetFocus(edit);
    // What is typed replaces the whole field, as after a triple click.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (const char* p = text; *p; ++p) QTest::keyClick(inner, *p);
}

void MdlUiTest::Key(HWND window, Qt::Key key) {
    QWidget* w = W(window);
    ASSERT_NE(w, nullptr);
    QWidget* inner = w->focusProxy() ? w->focusProxy() : w;
    QTest::keyClick(inner, key);
}

void MdlUiTest::SelectPage(int index) {
    HWND list = GetDlgItem(Frame(), 11);
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    ClickAt(list, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void MdlUiTest::ClickListLine(HWND list, int line, bool twice) {
    auto* view = qobject_cast<QListWidget*>(W(list) ? W(list)->focusProxy() : nullptr);
    ASSERT_NE(view, nullptr);
    ASSERT_GE(line, 0);
    ASSERT_LT(line, view->count());
    // A user scrolls to a line first; a press below the visible lines would
    // select without taking the keyboard focus.
    view->scrollToItem(view->item(line));
    const QPoint at = view->visualItemRect(view->item(line)).center();
    if (twice) QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

std::wstring MdlUiTest::Text(HWND h) {
    wchar_t buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return buf;
}

void MdlUiTest::Shot(HWND window, const char* name) {
    QWidget* w = W(window);
    ASSERT_NE(w, nullptr);
    const QString folder = QStringLiteral(VELTAR_TEST_PNG_DIR "/../screenshots");
    QDir().mkpath(folder);
    const QImage image = w->grab().toImage();
    image.save(folder + "/" + QString::fromLatin1(name) + ".png");
    EXPECT_TRUE(vtest::MatchesReference(image, std::string("methoddlg/") + name, {.perChannel = 40, .badFraction = 0.002}));
}

std::vector<std::pair<std::string, std::string>> MdlUiTest::Audit() {
    AUD_Flush();
    std::vector<std::pair<std::string, std::string>> out;
    const std::string bytes = vtest::ReadFileBytes(auditFile_);
    size_t at = bytes.find("Crc\r\n");
    if (at == std::string::npos) return out;
    std::string rest = bytes.substr(at + 5);
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t end = rest.find('\n', pos);
        if (end == std::string::npos) end = rest.size();
        std::string line = rest.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cols;
        size_t c = 0;
        for (;;) {
            const size_t e = line.find(';', c);
            cols.push_back(line.substr(c, e == std::string::npos ? std::string::npos : e - c));
            if (e == std::string::npos) break;
            c = e + 1;
        }
        if (cols.size() == 15) out.emplace_back(cols[10], cols[11]);
    }
    return out;
}

}  // namespace mdltest
