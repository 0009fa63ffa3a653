// Open and save dialogs over the toolkit's own QFileDialog.
//
// Windows filter lists become Qt name filters whose patterns match without
// case ("*.ch" → "*.[cC][hH]"), since the program's files come from
// Windows machines too. A hooked dialog is a platform window holding the
// QFileDialog and, below it, the child dialog the hook drives; the hook talks
// to that window with CDM_ messages as it would on Windows.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTreeView>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/plt_files.h"
#include "platform/gui/cdlg_internal.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/winuser_dlg.h"

// The dialog manager makes the hook's child dialog from its template. Weak,
// so this layer still links while that part is missing; then the child is a
// plain window without the template's controls.
extern HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param)
    __attribute__((weak));

using namespace plt_cdlg;

namespace plt_cdlg {

namespace {
thread_local DWORD t_error = 0;
}

void SetError(DWORD error) { t_error = error; }

QWidget* OwnerWidget(HWND owner) {
    if (!owner) return nullptr;
    HWND root = GetAncestor(owner, GA_ROOT);
    return plt_gui::WidgetOf(root ? root : owner);
}

bool ReadyForDialog() {
    if (!plt_gui::OnGuiThread()) {
        SetError(CDERR_DIALOGFAILURE);
        return false;
    }
    return true;
}

}  // namespace plt_cdlg

DWORD CommDlgExtendedError() { return plt_cdlg::t_error; }

namespace {

constexpr wchar_t kHostClass[] = L"PLT_FileDialog";
constexpr wchar_t kChildClass[] = L"PLT_FileDialogChild";

struct Filter {
    QString name;
    QStringList patterns;
};

std::vector<Filter> ParseFilters(LPCWSTR f) {
    std::vector<Filter> out;
    if (!f) return out;
    while (*f) {
        Filter one;
        one.name = QString::fromWCharArray(f);
        f += wcslen(f) + 1;
        if (!*f) break;
        for (const QString& p : QString::fromWCharArray(f).split(u';', Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            if (!t.isEmpty()) one.patterns << t;
        }
        f += wcslen(f) + 1;
        out.push_back(one);
    }
    return out;
}

// "*.*" means every file on Windows, also names without a dot.
QString CaselessPattern(const QString& p) {
    if (p == QLatin1String("*.*")) return QStringLiteral("*");
    QString out;
    for (QChar c : p) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += u'[' + QString(c.toLower()) + QString(c.toUpper()) + u']';
        else
            out += c;
    }
    return out;
}

QString QtFilter(const Filter& f) {
    QStringList pats;
    for (const QString& p : f.patterns) pats << CaselessPattern(p);
    return f.name + QStringLiteral(" (") + pats.join(u' ') + u')';
}

// The extension a filter stands for: that of its first pattern when it names
// one ("*.cdf;*.nc" gives "cdf"), else empty ("*.*", "*", "data*").
QString FilterExtension(const Filter& f) {
    if (f.patterns.isEmpty()) return {};
    const QString& p = f.patterns.front();
    if (!p.startsWith(QLatin1String("*."))) return {};
    const QString ext = p.mid(2);
    for (QChar c : ext)
        if (c == u'*' || c == u'?' || c == u'.' || c == u'[') return {};
    return ext;
}

class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* parent, DWORD flags) : QFileDialog(parent), flags_(flags) {}
    std::function<bool()> beforeAccept;  // CDN_FILEOK; false keeps the dialog open

    void accept() override {
        for (const QString& f : selectedFiles()) {
            const QFileInfo fi(f);
            if (fi.isDir()) break;  // Qt opens the folder
            // A save dialog gives a file only in a folder that is there, as
            // the Explorer-style dialog of Windows does whatever the flags:
            // the caller would fail to write it, or make a folder the user
            // never asked for.
            const bool pathMustExist = (flags_ & OFN_PATHMUSTEXIST) || acceptMode() == QFileDialog::AcceptSave;
            if (pathMustExist && !fi.absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("%1\nThe path does not exist.").arg(QDir::toNativeSeparators(f)));
                return;
            }
            if ((flags_ & OFN_FILEMUSTEXIST) && !fi.exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("%1\nFile not found.").arg(QDir::toNativeSeparators(f)));
                return;
            }
        }
        if (beforeAccept && !beforeAccept()) return;
        QFileDialog::accept();
    }

private:
    DWORD flags_;
};

struct Outcome {
    bool ok = false;
    QStringList files;
    int filterIndex = 0;  // 0-based in the filter list
};

// The toolkit sizes the detail view's columns for short sample texts
// ("128.88 GB", a two-digit year), so binary sizes and the locale's dates come
// out cut ("28....KiB"): size, type and date follow their contents instead,
// the name keeps the room the toolkit gives it.
void FitDetailColumns(QFileDialog* fd) {
    auto* tree = fd->findChild<QTreeView*>();
    if (!tree) return;
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

void Configure(FileDialog* fd, const OPENFILENAMEW* ofn, bool save, const std::vector<Filter>& filters,
               QStringList* qtFilters) {
    const DWORD flags = ofn->Flags;
    fd->setOption(QFileDialog::DontUseNativeDialog, true);
    fd->setOption(QFileDialog::HideNameFilterDetails, true);
    fd->setOption(QFileDialog::DontConfirmOverwrite, !(save && (flags & OFN_OVERWRITEPROMPT)));
    fd->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (save)
        fd->setFileMode(QFileDialog::AnyFile);
    else if (flags & OFN_ALLOWMULTISELECT)
        fd->setFileMode(QFileDialog::ExistingFiles);
    else
        fd->setFileMode((flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    fd->setWindowTitle(ofn->lpstrTitle ? ToQ(ofn->lpstrTitle)
                                       : (save ? QStringLiteral("Save As") : QStringLiteral("Open")));
    if (ofn->lpstrDefExt && *ofn->lpstrDefExt) fd->setDefaultSuffix(ToQ(ofn->lpstrDefExt));

    for (const Filter& f : filters) *qtFilters << QtFilter(f);
    if (!qtFilters->isEmpty()) {
        fd->setNameFilters(*qtFilters);
        const int index = std::clamp<int>(static_cast<int>(ofn->nFilterIndex), 1, qtFilters->size()) - 1;
        fd->selectNameFilter(qtFilters->at(index));
        // A typed name without an extension gets the chosen type's, as the
        // Windows dialog gives it; the default extension only stands in for
        // types without a concrete one ("*.*").
        if (ofn->lpstrDefExt && *ofn->lpstrDefExt) {
            const QString fallback = ToQ(ofn->lpstrDefExt);
            const QStringList shown = *qtFilters;
            auto follow = [fd, filters, shown, fallback](const QString& chosen) {
                for (size_t i = 0; i < filters.size() && i < static_cast<size_t>(shown.size()); ++i)
                    if (chosen == shown[static_cast<qsizetype>(i)] || chosen == filters[i].name) {
                        const QString ext = FilterExtension(filters[i]);
                        fd->setDefaultSuffix(ext.isEmpty() ? fallback : ext);
                        return;
                    }
            };
            follow(qtFilters->at(index));
            QObject::connect(fd, &QFileDialog::filterSelected, fd, follow);
        }
    }

    // The proposed name may carry its folder; otherwise the initial folder,
    // otherwise the current one.
    QString proposed = ofn->lpstrFile ? ToQ(ofn->lpstrFile) : QString();
    QString folder = ofn->lpstrInitialDir && *ofn->lpstrInitialDir ? ToQ(ofn->lpstrInitialDir) : QDir::currentPath();
    const int slash = proposed.lastIndexOf(u'/');
    if (slash >= 0) {
        folder = slash == 0 ? QStringLiteral("/") : proposed.left(slash);
        proposed = proposed.mid(slash + 1);
    }
    fd->setDirectory(folder);
    if (!proposed.isEmpty() && !proposed.contains(u'*') && !proposed.contains(u'?')) fd->selectFile(proposed);
    FitDetailColumns(fd);
}

Outcome Collect(FileDialog* fd, const QStringList& qtFilters, const std::vector<Filter>& filters) {
    Outcome o;
    o.ok = fd->result() == QDialog::Accepted;
    if (!o.ok) return o;
    o.files = fd->selectedFiles();
    // With the patterns hidden the dialog may answer with the name alone.
    const QString chosen = fd->selectedNameFilter();
    for (size_t i = 0; i < filters.size() && i < static_cast<size_t>(qtFilters.size()); ++i)
        if (chosen == qtFilters[static_cast<qsizetype>(i)] || chosen == filters[i].name) {
            o.filterIndex = static_cast<int>(i);
            break;
        }
    return o;
}

// Lays the result out in the caller's record.
BOOL Deliver(OPENFILENAMEW* ofn, const Outcome& o) {
    if (o.files.isEmpty()) {
        SetError(0);
        return FALSE;
    }
    const bool multi = (ofn->Flags & OFN_ALLOWMULTISELECT) && (ofn->Flags & OFN_EXPLORER) && o.files.size() > 1;
    const std::wstring first = ToW(QFileInfo(o.files.front()).absoluteFilePath());
    const size_t slash = first.find_last_of(L'/');
    std::wstring folder = first.substr(0, slash == 0 ? 1 : slash);
    std::wstring out;
    WORD offset = 0, extension = 0;
    if (multi) {
        out = folder + L'\0';
        offset = static_cast<WORD>(std::min<size_t>(out.size(), 0xFFFF));
        for (const QString& f : o.files) out += ToW(QFileInfo(f).fileName()) + L'\0';
    } else {
        out = first;
        offset = static_cast<WORD>(std::min<size_t>(slash + 1, 0xFFFF));
        const size_t dot = out.find_last_of(L'.');
        if (dot == std::wstring::npos || dot < slash)
            extension = static_cast<WORD>(std::min<size_t>(out.size(), 0xFFFF));
        else if (dot + 1 == out.size())
            extension = 0;
        else
            extension = static_cast<WORD>(std::min<size_t>(dot + 1, 0xFFFF));
        out += L'\0';
        if (ofn->Flags & OFN_ALLOWMULTISELECT) out += L'\0';
    }
    if (!ofn->lpstrFile || out.size() > ofn->nMaxFile) {
        if (ofn->lpstrFile && ofn->nMaxFile > 0) ofn->lpstrFile[0] = static_cast<WCHAR>(out.size());
        SetError(FNERR_BUFFERTOOSMALL);
        return FALSE;
    }
    std::wmemcpy(ofn->lpstrFile, out.data(), out.size());
    ofn->nFileOffset = offset;
    ofn->nFileExtension = extension;
    ofn->nFilterIndex = static_cast<DWORD>(o.filterIndex + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        const std::wstring title = first.substr(slash + 1);
        const size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::wmemcpy(ofn->lpstrFileTitle, title.data(), n);
        ofn->lpstrFileTitle[n] = L'\0';
    }
    ofn->Flags &= ~OFN_EXTENSIONDIFFERENT;
    if (!multi && ofn->lpstrDefExt && *ofn->lpstrDefExt) {
        const std::wstring ext = extension && extension < first.size() ? first.substr(extension) : std::wstring();
        if (QString::fromStdWString(ext).compare(ToQ(ofn->lpstrDefExt), Qt::CaseInsensitive) != 0)
            ofn->Flags |= OFN_EXTENSIONDIFFERENT;
    }
    // The program relies on the current folder following the dialog.
    if (!(ofn->Flags & OFN_NOCHANGEDIR)) SetCurrentDirectoryW(folder.c_str());
    SetError(0);
    return TRUE;
}

// ---- The hooked dialog ------------------------------------------------------------------------
struct Host {
    HWND hwnd = nullptr;
    HWND child = nullptr;
    OPENFILENAMEW* ofn = nullptr;
    QPointer<FileDialog> fd;
};

Host* HostOf(HWND hwnd) { return reinterpret_cast<Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

LPOFNHOOKPROC HookOf(HWND child) {
    Host* h = HostOf(GetParent(child));
    return h && h->ofn ? h->ofn->lpfnHook : nullptr;
}

// The child dialog's procedure: the hook, which answers as a dialog
// procedure does.
INT_PTR CALLBACK HookDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LPOFNHOOKPROC hook = HookOf(hwnd);
    return hook ? static_cast<INT_PTR>(hook(hwnd, msg, wParam, lParam)) : 0;
}

LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LPOFNHOOKPROC hook = HookOf(hwnd)) {
        const UINT_PTR r = hook(hwnd, msg, wParam, lParam);
        if (r || msg == WM_INITDIALOG) return static_cast<LRESULT>(r);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

QString Spec(FileDialog* fd) {
    const QStringList files = fd->selectedFiles();
    if (files.size() == 1) return QFileInfo(files.front()).fileName();
    QStringList quoted;
    for (const QString& f : files) quoted << u'"' + QFileInfo(f).fileName() + u'"';
    return quoted.join(u' ');
}

QString FilePath(FileDialog* fd) {
    const QStringList files = fd->selectedFiles();
    if (files.size() == 1) return QFileInfo(files.front()).absoluteFilePath();
    return fd->directory().absolutePath() + u'/' + Spec(fd);
}

LRESULT Answer(const QString& text, WPARAM size, LPARAM buffer) {
    const std::wstring s = ToW(text);
    auto* out = reinterpret_cast<LPWSTR>(buffer);
    if (out && size > 0) {
        const size_t n = std::min<size_t>(s.size(), size - 1);
        std::wmemcpy(out, s.data(), n);
        out[n] = L'\0';
    }
    return static_cast<LRESULT>(s.size() + 1);
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Host* h = HostOf(hwnd);
    FileDialog* fd = h ? h->fd.data() : nullptr;
    switch (msg) {
        case CDM_GETSPEC: return fd ? Answer(Spec(fd), wParam, lParam) : -1;
        case CDM_GETFILEPATH: return fd ? Answer(FilePath(fd), wParam, lParam) : -1;
        case CDM_GETFOLDERPATH: return fd ? Answer(fd->directory().absolutePath(), wParam, lParam) : -1;
        case CDM_SETDEFEXT:
            if (fd) fd->setDefaultSuffix(ToQ(reinterpret_cast<LPCWSTR>(lParam)));
            return 0;
        case CDM_SETCONTROLTEXT:
        case CDM_HIDECONTROL:
        case CDM_GETFOLDERIDLIST: return 0;
        case WM_CLOSE:
            if (fd) fd->reject();
            return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void RegisterClasses() {
    static const bool done = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = HostProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kHostClass;
        RegisterClassExW(&wc);
        wc.lpfnWndProc = ChildProc;
        wc.lpszClassName = kChildClass;
        RegisterClassExW(&wc);
        return true;
    }();
    (void)done;
}

LRESULT Notify(Host* h, UINT code) {
    if (!h->child || !IsWindow(h->child)) return 0;
    OFNOTIFYW n{};
    n.hdr.hwndFrom = h->hwnd;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lpOFN = h->ofn;
    return SendMessageW(h->child, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

BOOL RunHooked(OPENFILENAMEW* ofn, bool save) {
    RegisterClasses();
    const std::vector<Filter> filters = ParseFilters(ofn->lpstrFilter);
    Host host;
    host.ofn = ofn;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kHostClass, L"", style, 0, 0, 10, 10,
                                ofn->hwndOwner, nullptr, nullptr, nullptr);
    plt_gui::WindowWidget* hw = hwnd ? plt_gui::WidgetOf(hwnd) : nullptr;
    if (!hw) {
        if (hwnd) DestroyWindow(hwnd);
        SetError(CDERR_DIALOGFAILURE);
        return FALSE;
    }
    host.hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&host));

    auto* fd = new FileDialog(hw, ofn->Flags);
    fd->setWindowFlags(Qt::Widget);
    fd->setSizeGripEnabled(false);
    QStringList qtFilters;
    Configure(fd, ofn, save, filters, &qtFilters);
    SetWindowTextW(hwnd, ToW(fd->windowTitle()).c_str());
    host.fd = fd;

    // The child dialog: from its template through the dialog manager, or a
    // plain window the hook still drives.
    if ((ofn->Flags & OFN_ENABLETEMPLATE) && CreateDialogParamW) {
        host.child = CreateDialogParamW(ofn->hInstance, ofn->lpTemplateName, hwnd, HookDialogProc,
                                        reinterpret_cast<LPARAM>(ofn));
        if (!host.child) {
            DestroyWindow(hwnd);
            SetError(CDERR_FINDRESFAILURE);
            return FALSE;
        }
    } else {
        host.child = CreateWindowExW(WS_EX_CONTROLPARENT, kChildClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                     0, 0, 0, 0, hwnd, nullptr, ofn->hInstance, nullptr);
        if (host.child) {
            // A hook that threw while it filled its child left it half filled,
            // as a child dialog's would be: the file dialog is not shown.
            plt_wm::ThrowWatch watch(host.child, WM_INITDIALOG);
            SendMessageW(host.child, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(ofn));
            if (watch.Threw()) {
                DestroyWindow(hwnd);
                SetError(CDERR_INITIALIZATION);
                return FALSE;
            }
        }
    }

    // The file dialog on top, the child below it, as wide as the wider.
    const QSize hint = fd->sizeHint().expandedTo(QSize(560, 360));
    RECT cr{0, 0, 0, 0};
    if (host.child) GetWindowRect(host.child, &cr);
    const int childW = cr.right - cr.left, childH = cr.bottom - cr.top;
    const int width = std::max(hint.width(), childW), height = hint.height() + childH;
    fd->setGeometry(QRect(hw->ClientOffset(), QSize(width, hint.height())));
    if (host.child) SetWindowPos(host.child, nullptr, 0, hint.height(), std::max(childW, width), childH,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT wr{0, 0, width, height};
    AdjustWindowRectEx(&wr, style, FALSE, WS_EX_DLGMODALFRAME);
    const QRect area = hw->screen() ? hw->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
    SetWindowPos(hwnd, nullptr, area.x() + (area.width() - ww) / 2, area.y() + (area.height() - wh) / 2, ww, wh,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    Host* hp = &host;
    auto alive = std::make_shared<bool>(true);
    // The file the dialog would open is the one its file field names
    // (CDM_GETFILEPATH reads it): a click in the list, a name or a path typed
    // or put in by the list's completion. A mouse click makes the clicked
    // file current before it selects it (and names it in the file field);
    // the hook asks for the chosen file when it hears of the change, so it
    // hears once the click or the keystroke is done, once for both.
    auto pending = std::make_shared<bool>(false);
    auto selectionChanged = [fd, hp, alive, pending] {
        if (*pending) return;
        *pending = true;
        QMetaObject::invokeMethod(
            fd,
            [hp, alive, pending] {
                *pending = false;
                if (*alive) Notify(hp, CDN_SELCHANGE);
            },
            Qt::QueuedConnection);
    };
    QObject::connect(fd, &QFileDialog::currentChanged, fd, [selectionChanged](const QString&) { selectionChanged(); });
    if (auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        QObject::connect(name, &QLineEdit::textChanged, fd, [selectionChanged](const QString&) { selectionChanged(); });
    QObject::connect(fd, &QFileDialog::directoryEntered, fd, [hp](const QString&) { Notify(hp, CDN_FOLDERCHANGE); });
    QObject::connect(fd, &QFileDialog::filterSelected, fd, [hp](const QString&) { Notify(hp, CDN_TYPECHANGE); });
    fd->beforeAccept = [hp] { return Notify(hp, CDN_FILEOK) == 0; };

    QEventLoop loop;
    QObject::connect(fd, &QDialog::finished, &loop, &QEventLoop::quit);
    hw->setWindowModality(Qt::ApplicationModal);
    fd->show();
    ShowWindow(hwnd, SW_SHOW);
    Notify(&host, CDN_INITDONE);
    if (fd->isVisible() && !fd->result()) loop.exec();

    const Outcome o = Collect(fd, qtFilters, filters);
    *alive = false;
    host.fd = nullptr;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);  // takes the child dialog and the QFileDialog along
    if (!o.ok) {
        SetError(0);
        return FALSE;
    }
    return Deliver(ofn, o);
}

BOOL Run(OPENFILENAMEW* ofn, bool save) {
    SetError(0);
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
        SetError(CDERR_STRUCTSIZE);
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        SetError(CDERR_INITIALIZATION);
        return FALSE;
    }
    if (!ReadyForDialog()) return FALSE;
    if (ofn->Flags & OFN_ENABLEHOOK) {
        if (!ofn->lpfnHook) {
            SetError(CDERR_NOHOOK);
            return FALSE;
        }
        return RunHooked(ofn, save);
    }
    const std::vector<Filter> filters = ParseFilters(ofn->lpstrFilter);
    FileDialog fd(OwnerWidget(ofn->hwndOwner), ofn->Flags);
    QStringList qtFilters;
    Configure(&fd, ofn, save, filters, &qtFilters);
    fd.exec();
    const Outcome o = Collect(&fd, qtFilters, filters);
    if (!o.ok) {
        SetError(0);
        return FALSE;
    }
    return Deliver(ofn, o);
}

}  // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return Run(ofn, false); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return Run(ofn, true); }

short GetFileTitleW(LPCWSTR file, LPWSTR title, WORD cchSize) {
    if (!file || !*file) return -1;
    std::wstring s = file;
    if (s.back() == L'/' || s.back() == L'\\' || s.find_first_of(L"*?\"<>|") != std::wstring::npos) return -1;
    const size_t slash = s.find_last_of(L"/\\");
    const std::wstring name = slash == std::wstring::npos ? s : s.substr(slash + 1);
    if (name.size() + 1 > cchSize || !title) return static_cast<short>(std::min<size_t>(name.size() + 1, 0x7FFF));
    std::wmemcpy(title, name.c_str(), name.size() + 1);
    return 0;
}
