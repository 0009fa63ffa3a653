// ShellExecuteW, the folder browser and the task allocator.
//
// Nothing here goes through a shell: files and URLs are handed to xdg-open
// as one argument, and only "open" of files and web or file URLs is
// offered, so text from outside can never become a command.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <cwctype>
#include <sys/stat.h>

#include "platform/core/plt_files.h"
#include "platform/gui/cdlg_internal.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/shell_internal.h"

namespace plt_shell {

// With no callback, off the GUI thread or before the application object exists, the child is
// started detached and failed is never called. Otherwise the child is watched, and true means only
// that a start was requested: a failure arrives later through failed. When xdg-open is not on the
// path the answer is false, and the callback stays silent.
bool OpenWithDesktop(const std::wstring& target, std::function<void()> failed) {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (exe.isEmpty()) return false;
    if (!failed || !plt_gui::OnGuiThread() || !QCoreApplication::instance())
        return QProcess::startDetached(exe, {QString::fromStdWString(target)});
    // Watched to its end: xdg-open finds out only as it runs that no
    // browser takes the target, and says so by its exit status alone.
    auto* handler = new QProcess(QCoreApplication::instance());
    handler->setProgram(exe);
    handler->setArguments({QString::fromStdWString(target)});
    // Output goes to the null device because nothing here reads it; QProcess would otherwise
    // collect it in memory while the child runs.
    handler->setStandardOutputFile(QProcess::nullDevice());
    handler->setStandardErrorFile(QProcess::nullDevice());
    // Both slots share this one function object. Whichever reports first swaps it for an empty one
    // before calling it, so the caller hears of a failure at most once.
    auto once = std::make_shared<std::function<void()>>(std::move(failed));
    QObject::connect(handler, &QProcess::finished, handler, [handler, once](int code, QProcess::ExitStatus status) {
        // The handler is the sender of the signal being delivered, so it may be deleted only once
        // control is back in the event loop.
        handler->deleteLater();
        if ((status != QProcess::NormalExit || code != 0) && *once) std::exchange(*once, {})();
    });
    // A process that never started emits no finished signal, so that case is handled here. Other
    // errors, such as a crash, are left to the slot above, which would see an exit status other
    // than NormalExit.
    QObject::connect(handler, &QProcess::errorOccurred, handler, [handler, once](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        handler->deleteLater();
        if (*once) std::exchange(*once, {})();
    });
    handler->start();
    return true;
}

}  // namespace plt_shell

using namespace plt_shell;

// ---- Task allocator ---------------------------------------------------------------------
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
// Zero is raised to one because realloc with size 0 may free the block. When the result is null
// the old block is still valid and still the caller's.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes) { return std::realloc(block, bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID block) { std::free(block); }

// ---- ShellExecuteW --------------------------------------------------------------------------
namespace {

// The code travels in the handle itself: 31 becomes a handle of value 31, which callers compare as
// a number and must never use as a handle.
HINSTANCE Result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code)); }

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// True for anything stat can reach, folders included. folderExists is written only when the path
// converts but stat fails, so the caller must set it beforehand. The parent of "/a/b.txt" is "/a",
// of "/b.txt" it is "/", and of a bare "b.txt" it is ".".
bool Exists(const std::wstring& path, bool* folderExists) {
    std::string u8;
    if (!PLT_PathToUtf8(path.c_str(), u8)) return false;
    struct stat st {};
    if (stat(u8.c_str(), &st) == 0) return true;
    const size_t slash = u8.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : u8.substr(0, slash));
    *folderExists = stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
    if (!file || !*file) return Result(SE_ERR_FNF);
    if (verb && *verb && Lower(verb) != L"open") return Result(SE_ERR_NOASSOC);
    const std::wstring f = file;
    if (IsHelpViewer(f)) return Result(RunHelpViewer(owner, parameters ? parameters : L""));
    // The lowered copy serves only the prefix tests; the desktop gets the original spelling, since
    // the path in a URL can be case-sensitive.
    const std::wstring lower = Lower(f);
    if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0 || lower.rfind(L"file://", 0) == 0)
        return Result(OpenWithDesktop(f) ? kShellOk : SE_ERR_NOASSOC);
    // Any other scheme ("mailto:", "ms-settings:" ...) has no handler here.
    const size_t colon = f.find(L':');
    // "mailto:x" has its colon at 6 and no slash, so find gives npos, which is greater, and it is
    // refused. "/tmp/a:b" has its slash first and counts as a path, as does a name with a single
    // letter before the colon.
    if (colon != std::wstring::npos && colon > 1 && f.find(L'/') > colon) return Result(SE_ERR_NOASSOC);
    std::wstring path = f;
    if (path[0] != L'/') {
        std::wstring base;
        if (directory && *directory) {
            base = directory;
        } else {
            WCHAR cwd[4096];
            // On success n is the length without the null; if the buffer is too small it is the
            // size needed. Hence both bounds, with "." as the fallback, which also keeps base
            // non-empty for back() below.
            const DWORD n = GetCurrentDirectoryW(4096, cwd);
            base = n > 0 && n < 4096 ? std::wstring(cwd, n) : std::wstring(L".");
        }
        if (base.back() != L'/') base += L'/';
        path = base + path;
    }
    bool folderExists = false;
    if (!Exists(path, &folderExists)) return Result(folderExists ? SE_ERR_FNF : SE_ERR_PNF);
    return Result(OpenWithDesktop(path) ? kShellOk : SE_ERR_NOASSOC);
}

// ---- Folder browser ---------------------------------------------------------------------------
namespace {

constexpr DWORD kIdListMagic = 0x4C444950;  // "PIDL"
constexpr wchar_t kBrowserClass[] = L"PLT_FolderBrowser";

// Header and text form one block, with path running on past its declared single element, so one
// CoTaskMemFree releases it all.
struct IdList {
    DWORD magic;
    DWORD length;  // characters, without the null
    WCHAR path[1];
};

// The caller owns the result, which is null when memory runs out. "/tmp" is stored as "/tmp/" with
// length 5, and the block has room for 6 characters because of the null; an empty path becomes
// "/".
PIDLIST_ABSOLUTE MakeIdList(std::wstring path) {
    if (path.empty() || path.back() != L'/') path += L'/';
    const size_t bytes = offsetof(IdList, path) + (path.size() + 1) * sizeof(WCHAR);
    auto* id = static_cast<IdList*>(CoTaskMemAlloc(bytes));
    if (!id) return nullptr;
    id->magic = kIdListMagic;
    id->length = static_cast<DWORD>(path.size());
    std::wmemcpy(id->path, path.c_str(), path.size() + 1);
    return reinterpret_cast<PIDLIST_ABSOLUTE>(id);
}

// Returns a borrowed view of the same block, or null for a null pointer or a block without the
// mark.
const IdList* ReadIdList(PCIDLIST_ABSOLUTE pidl) {
    auto* id = reinterpret_cast<const IdList*>(pidl);
    return id && id->magic == kIdListMagic ? id : nullptr;
}

// Lives on the stack of SHBrowseForFolderW and is reached through the window's user data. The
// QPointer turns null if the dialog is destroyed first.
struct Browser {
    QPointer<QFileDialog> dialog;
};

// Messages sent during window creation arrive before the user data is set, so b and fd can be null
// in every branch.
LRESULT CALLBACK BrowserProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* b = reinterpret_cast<Browser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    QFileDialog* fd = b ? b->dialog.data() : nullptr;
    switch (msg) {
        case BFFM_SETSELECTIONW: {
            if (!fd || !lParam) return 0;
            QString path;
            // wParam decides how lParam is read: nonzero means a plain string, zero an item list.
            if (wParam) {
                path = QString::fromWCharArray(reinterpret_cast<LPCWSTR>(lParam));
            } else if (const IdList* id = ReadIdList(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam))) {
                path = QString::fromWCharArray(id->path);
            }
            if (!path.isEmpty() && QFileInfo(path).isDir()) fd->setDirectory(path);
            return 0;
        }
        case BFFM_SETOKTEXT:
            if (fd && lParam) fd->setLabelText(QFileDialog::Accept, QString::fromWCharArray(reinterpret_cast<LPCWSTR>(lParam)));
            return 0;
        case BFFM_ENABLEOK:
        case BFFM_SETSTATUSTEXTW:
        case BFFM_SETEXPANDED: return 0;
        case WM_SETTEXT:
            if (fd && lParam) fd->setWindowTitle(QString::fromWCharArray(reinterpret_cast<LPCWSTR>(lParam)));
            // Passed on as well, so that the hidden window keeps the text as its own.
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// A message-only window, never shown: it gives the callback an HWND to send BFFM_ messages to. The
// class is registered once per process, and a failed registration shows up as a null window, which
// the caller checks for.
HWND MakeBrowserWindow() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = BrowserProc;
        wc.lpszClassName = kBrowserClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, kBrowserClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW bi) {
    if (!bi || !plt_gui::OnGuiThread()) return nullptr;
    QFileDialog fd(plt_cdlg::OwnerWidget(bi->hwndOwner));
    fd.setOption(QFileDialog::DontUseNativeDialog, true);
    fd.setOption(QFileDialog::ShowDirsOnly, true);
    fd.setFileMode(QFileDialog::Directory);
    fd.setWindowTitle(bi->lpszTitle && *bi->lpszTitle ? QString::fromWCharArray(bi->lpszTitle)
                                                      : QStringLiteral("Browse For Folder"));
    if (const IdList* root = ReadIdList(bi->pidlRoot))
        fd.setDirectory(QString::fromWCharArray(root->path));
    else
        fd.setDirectory(QDir::currentPath());

    // The window holds a raw pointer to this local, so it has to be destroyed before the function
    // returns, whether the dialog was accepted or cancelled.
    Browser browser;
    browser.dialog = &fd;
    HWND hwnd = MakeBrowserWindow();
    if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&browser));
    if (bi->lpfn && hwnd) {
        const BFFCALLBACK callback = bi->lpfn;
        const LPARAM data = bi->lParam;
        // The callback runs from Qt's event loop, which cannot carry an
        // exception: it goes through the window procedures' guard.
        const auto call = [hwnd, callback, data](UINT msg, LPARAM lParam) {
            plt_wm::Dispatch(hwnd, msg, [&] { return LRESULT(callback(hwnd, msg, lParam, data)); });
        };
        auto changed = [call](const QString& path) {
            if (path.isEmpty()) return;
            // The list is only lent to the callback and freed right after the call, so a callback
            // that wants to keep the path must copy it.
            PIDLIST_ABSOLUTE id = MakeIdList(path.toStdWString());
            call(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(id));
            CoTaskMemFree(id);
        };
        QObject::connect(&fd, &QFileDialog::currentChanged, &fd, changed);
        QObject::connect(&fd, &QFileDialog::directoryEntered, &fd, changed);
        // As on Windows, the callback hears of the dialog from inside its loop.
        QTimer::singleShot(0, &fd, [call] { call(BFFM_INITIALIZED, 0); });
    }
    const bool ok = fd.exec() == QDialog::Accepted;
    if (hwnd) DestroyWindow(hwnd);
    if (!ok || fd.selectedFiles().isEmpty()) return nullptr;
    const QString folder = QFileInfo(fd.selectedFiles().front()).absoluteFilePath();
    if (bi->pszDisplayName) {
        QString name = QFileInfo(folder).fileName();
        // The root folder has no last component, so "/" itself serves as the display name;
        // "/home/docs" gives "docs".
        if (name.isEmpty()) name = folder;
        const std::wstring w = name.toStdWString();
        const size_t n = std::min<size_t>(w.size(), MAX_PATH - 1);
        std::wmemcpy(bi->pszDisplayName, w.data(), n);
        bi->pszDisplayName[n] = L'\0';
    }
    return MakeIdList(folder.toStdWString());
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
    const IdList* id = ReadIdList(pidl);
    if (!id || !path) {
        if (path) path[0] = L'\0';
        return FALSE;
    }
    // length leaves out the null, so MAX_PATH - 1 characters still fit. A longer path is refused
    // with an empty string, not cut short, since a cut path could name another folder.
    if (id->length >= MAX_PATH) {
        path[0] = L'\0';
        return FALSE;
    }
    std::wmemcpy(path, id->path, id->length + 1);
    return TRUE;
}

void ILFree(PIDLIST_ABSOLUTE pidl) { CoTaskMemFree(pidl); }
