// The help viewer: the program's requests for the compiled help ("hh.exe
// -mapid N ms-its:<file>.chm", HtmlHelpW) open the HTML page made from
// that topic at packaging time, in the desktop's browser.
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <cwctype>

#include "platform/core/plt_files.h"
#include "platform/gui/htmlhelp.h"
#include "platform/gui/shell_internal.h"
#include "platform/gui/winuser_dlg.h"

namespace {

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// Splits at blanks, keeping quoted parts together.
std::vector<std::wstring> Tokens(const std::wstring& s) {
    std::vector<std::wstring> out;
    std::wstring cur;
    bool quoted = false, any = false;
    for (wchar_t c : s) {
        if (c == L'"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == L' ' || c == L'\t')) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

// "dir/veltar_en.chm::/topic.htm" → the help file and the topic.
void SplitHelpFile(const std::wstring& spec, std::wstring* file, std::wstring* topic) {
    std::wstring s = spec;
    if (Lower(s).rfind(L"ms-its:", 0) == 0) s.erase(0, 7);
    const size_t sep = s.find(L"::");
    *file = s.substr(0, sep);
    *topic = sep == std::wstring::npos ? std::wstring() : s.substr(sep + 2);
    while (!topic->empty() && (topic->front() == L'/' || topic->front() == L'\\')) topic->erase(0, 1);
}

// A topic path inside the help folder, or "" when it tries to leave it.
std::wstring SafeTopic(std::wstring topic) {
    for (wchar_t& c : topic)
        if (c == L'\\') c = L'/';
    for (const QString& part : QString::fromStdWString(topic).split(u'/'))
        if (part == QLatin1String("..")) return std::wstring();
    return topic;
}

// The browser runs in a process of its own; a message-only window stands in
// for the help window a caller may hold on to.
HWND ViewerWindow() {
    static HWND viewer = nullptr;
    if (IsWindow(viewer)) return viewer;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"PLT_HelpViewer";
    RegisterClassExW(&wc);
    viewer = CreateWindowExW(0, L"PLT_HelpViewer", L"Help", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    return viewer;
}

enum Unshown { kNoPage, kNoBrowser };

// The page, or the browser to show it in, is missing: said in a message
// box, since a help button that does nothing leaves the user guessing.
void ReportUnshownHelp(HWND owner, Unshown why, const std::wstring& what) {
    const wchar_t* reason = why == kNoPage ? L"The help page was not found:"
                                           : L"No web browser could show the help page:";
    std::wstring text = PLT_TranslateUiText(reason);
    text += L"\n" + what;
    if (why == kNoBrowser) {
        text += L"\n\n";
        text += PLT_TranslateUiText(L"Install a web browser or set the desktop's default one (xdg-open).");
    }
    // Callers through the help viewer's command line name no window: the
    // message then belongs to the window the user is working in.
    MessageBoxW(IsWindow(owner) ? owner : GetActiveWindow(), text.c_str(), PLT_TranslateUiText(L"Help"),
                MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

namespace plt_shell {

int ShowHelpPage(HWND owner, LPCWSTR helpFile, DWORD mapId, LPCWSTR topic) {
    std::wstring file, inner;
    SplitHelpFile(helpFile ? helpFile : L"", &file, &inner);
    std::wstring page;
    if (mapId) {
        page = std::to_wstring(mapId) + L".html";
    } else {
        page = SafeTopic(topic && *topic ? std::wstring(topic) : inner);
        if (page.empty()) {
            if ((topic && *topic) || !inner.empty()) return SE_ERR_FNF;
            page = L"index.html";
        }
    }
    const std::wstring root = PLT_GetProgramDir() + L"help/";
    std::vector<std::wstring> folders;
    // "veltar_en.chm" has its pages in help/en/.
    const QString stem = QFileInfo(QString::fromStdWString(file)).completeBaseName();
    const qsizetype underscore = stem.lastIndexOf(u'_');
    if (underscore > 0 && stem.size() - underscore - 1 >= 2 && stem.size() - underscore - 1 <= 5)
        folders.push_back(root + stem.mid(underscore + 1).toStdWString() + L"/");
    folders.push_back(root);
    for (const std::wstring& folder : folders) {
        const QString path = QString::fromStdWString(folder + page);
        if (!QFileInfo(path).isFile()) continue;
        const std::wstring url = QUrl::fromLocalFile(path).toString().toStdWString();
        // The viewer tells the user itself when the page cannot be shown, as
        // the help viewer of Windows does: a browser that is missing or
        // refuses the page is only known once the desktop's handler ends.
        const std::wstring shown = folder + page;
        if (OpenWithDesktop(url, [owner, shown] { ReportUnshownHelp(owner, kNoBrowser, shown); })) return kShellOk;
        ReportUnshownHelp(owner, kNoBrowser, shown);
        return SE_ERR_FNF;
    }
    ReportUnshownHelp(owner, kNoPage, folders.front() + page);
    return SE_ERR_FNF;
}

}  // namespace plt_shell

int PLT_ShowHelpPage(LPCWSTR helpFile, DWORD mapId, LPCWSTR topic) {
    return plt_shell::ShowHelpPage(nullptr, helpFile, mapId, topic);
}

HWND HtmlHelpW(HWND caller, LPCWSTR helpFile, UINT command, DWORD_PTR data) {
    int r = SE_ERR_FNF;
    switch (command) {
        case HH_HELP_CONTEXT: r = plt_shell::ShowHelpPage(caller, helpFile, static_cast<DWORD>(data), nullptr); break;
        case HH_DISPLAY_TOPIC:
            r = plt_shell::ShowHelpPage(caller, helpFile, 0, reinterpret_cast<LPCWSTR>(data));
            break;
        case HH_DISPLAY_TOC:
        case HH_DISPLAY_INDEX: r = plt_shell::ShowHelpPage(caller, helpFile, 0, nullptr); break;
        case HH_CLOSE_ALL: return nullptr;
        default: return nullptr;
    }
    if (r <= 32) return nullptr;
    return ViewerWindow();
}

namespace plt_shell {

bool IsHelpViewer(const std::wstring& file) {
    std::wstring name = Lower(file);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    return name == L"hh.exe" || name == L"hh";
}

int RunHelpViewer(HWND owner, const std::wstring& parameters) {
    const std::vector<std::wstring> tokens = Tokens(parameters);
    DWORD mapId = 0;
    std::wstring helpFile;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::wstring t = Lower(tokens[i]);
        if (t == L"-mapid" && i + 1 < tokens.size()) {
            mapId = static_cast<DWORD>(std::wcstoul(tokens[++i].c_str(), nullptr, 10));
        } else if (!t.empty() && t[0] != L'-') {
            helpFile = tokens[i];
        }
    }
    if (helpFile.empty()) return SE_ERR_FNF;
    return ShowHelpPage(owner, helpFile.c_str(), mapId, nullptr);
}

}  // namespace plt_shell
