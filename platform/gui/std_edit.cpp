// "Edit": single-line over QLineEdit, multi-line over QPlainTextEdit.
//
// The control itself inserts characters (WM_CHAR) and serves the clipboard
// messages, so a subclass procedure that eats WM_CHAR or WM_PASTE keeps the
// text as it was, and the text limit, ES_NUMBER and the case styles hold for
// typing and pasting alike. Navigation keys are played back to Qt.
// Character positions are Windows positions: a line break of a multi-line
// edit counts as the two characters CR LF.
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTextFrame>
#include <QTextFrameFormat>

#include "platform/core/message_box.h"

#include "platform/gui/std_controls.h"

namespace plt_ctl {

namespace {

// Puts the behaviour of a Windows edit control on a Qt text widget: Build creates the widget the
// style asks for, and Handle then answers the window messages. Keyboard input goes through Char or
// KeyDown, which lead to Insert, to a clipboard message sent to the window itself, or to a key
// event for Qt. Text changes come back through Qt's textChanged signal to Changed, where the flags
// programmatic and quiet, set around an edit, decide whether the text counts as modified and
// whether EN_UPDATE and EN_CHANGE go out. A hidden single-line edit holds new text in pendingText,
// so Flush must run before the widget itself is read.
constexpr int kDefaultLimit = 32767;

// Windows shows passwords as '*'.
class PasswordStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the base style, so the Fusion instance needs no separate
    // deletion.
    PasswordStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// One style object serves all password edits and is never deleted: QWidget::setStyle does not take
// ownership, so the object has to outlive each widget that uses it.
QStyle* Password() {
    static PasswordStyle* style = new PasswordStyle;
    return style;
}

// A Windows edit keeps its selection whatever happens to the activation of
// its window. Qt's line edit, on its window's activation, posts a call that
// drops the selection if the edit then lacks Qt's focus. The focus is ours
// and Qt's view of it lags, and the posted call runs whenever the loop next
// turns: after the program or the dialog manager may have selected the text
// anew (a panel hidden and shown again restores the focus to its edit and
// selects all, and the call of an activation long past then drops it). So
// the activation goes past the line edit, to what every widget does with it.
class LineEdit : public QLineEdit {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate) return QWidget::event(e);
        return QLineEdit::event(e);
    }
};

class EditControl : public Control {
public:
    using Control::Control;

    // The kind of edit follows from the widget Build created, not from the style bits, so the
    // answer holds only once Build has run.
    bool Multi() const { return plain != nullptr; }

    // Creates either line or plain, never both; the other pointer stays null and the methods below
    // branch on that.
    QWidget* Build(const CREATESTRUCTW& cs) override {
        const DWORD style = static_cast<DWORD>(cs.style);
        // The name may be an integer resource id packed into the pointer, which must not be read
        // as a string; such an edit starts empty.
        const QString initial = (cs.lpszName && !IS_INTRESOURCE(cs.lpszName)) ? ToQ(cs.lpszName) : QString();
        QWidget* w = nullptr;
        if (style & ES_MULTILINE) {
            plain = new QPlainTextEdit;
            plain->setFrameShape(QFrame::NoFrame);
            // Either style means the text scrolls sideways, so long lines stay whole; without them
            // the text wraps at the width of the widget.
            plain->setLineWrapMode((style & (ES_AUTOHSCROLL | WS_HSCROLL)) ? QPlainTextEdit::NoWrap
                                                                           : QPlainTextEdit::WidgetWidth);
            plain->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            plain->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAlwaysOff);
            plain->setReadOnly(style & ES_READONLY);
            plain->setTextInteractionFlags(Qt::TextEditorInteraction);
            // Qt's text edit keeps its read-only state in these flags, and the line above has just
            // made the text editable, so this has to come after it. Selecting stays possible,
            // which copying from a read-only edit needs.
            if (style & ES_READONLY) plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            plain->setPlainText(FromWin(initial));
            // A scroll area receives its mouse and paint events on the viewport, a widget of its
            // own.
            Watch(plain->viewport());
            // Connected after the initial text went in, so building the control neither marks it
            // modified nor notifies the parent.
            QObject::connect(plain, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
            w = plain;
        } else {
            line = new LineEdit;
            line->setFrame(false);
            // QLineEdit cuts text at 32767 characters by default. The member limit is enforced in
            // Char and Insert instead, so text set by the program with WM_SETTEXT may be longer
            // than the limit.
            line->setMaxLength(0x7FFFFFFE);
            line->setDragEnabled(false);
            line->setReadOnly(style & ES_READONLY);
            if (style & ES_PASSWORD) {
                line->setEchoMode(QLineEdit::Password);
                line->setStyle(Password());
                // Besides recording the character, a nonzero value is what makes WM_COPY and
                // WM_CUT refuse to work.
                passwordChar = L'*';
            }
            line->setText(initial);
            // As for the multi-line edit, connected only after the initial text is in.
            QObject::connect(line, &QLineEdit::textChanged, this, [this] { Changed(); });
            w = line;
        }
        w->setFocusPolicy(Qt::StrongFocus);
        SetAlignment(style);
        return w;
    }

    // The low two bits of the style hold one value, not separate flags, so they are compared as a
    // whole; anything but center and right aligns left. Build calls this after the widget exists,
    // since it acts on whichever pointer is set.
    void SetAlignment(DWORD style) {
        Qt::Alignment a = Qt::AlignLeft;
        if ((style & 3) == ES_CENTER) a = Qt::AlignHCenter;
        if ((style & 3) == ES_RIGHT) a = Qt::AlignRight;
        if (line) line->setAlignment(a | Qt::AlignVCenter);
        if (plain) {
            // The default option also carries the tab stops from ApplyTabs, so it is read, altered
            // and written back rather than built anew.
            QTextOption o = plain->document()->defaultTextOption();
            o.setAlignment(a);
            plain->document()->setDefaultTextOption(o);
        }
    }

    // Read-only and disabled edits ask the parent for their colors as static controls do. The
    // answer changes with the style and the enabled state, which is why EM_SETREADONLY and
    // WM_ENABLE invalidate the window.
    UINT ColorMessage() const override {
        return ((Style() & ES_READONLY) || !IsWindowEnabled(hwnd)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    }

    // Tab stops are kept in dialog units, whose size in pixels depends on the font, so a new font
    // means computing them again.
    void ApplyFont(const QFont& f) override {
        Control::ApplyFont(f);
        ApplyTabs();
    }

    // ---- Text and positions, in Windows terms ------------------------------------------------
    static QString FromWin(QString s) {
        // CR LF pairs must go first: with lone CRs replaced before them, each pair would turn into
        // two line breaks.
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return s;
    }

    // The text as a Windows program sees it, with CR LF between lines. A pending text takes
    // precedence over the widget's, so WM_GETTEXT and Changed see the new value without forcing a
    // layout. The lengths and indexes used by Insert, SetSelection and WM_COPY refer to this
    // string.
    QString Text() const {
        if (line) return hasPending ? pendingText : line->text();
        if (plain) return plain->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        return QString();
    }

    // Qt counts a line break as one character and Windows as two, so a position grows by one for
    // each line before it. In "ab", break, "cd" the c stands at Qt position 3 in block 1, which
    // gives Windows position 4.
    int ToWin(int pos) const {
        if (!plain) return pos;
        const QTextBlock b = plain->document()->findBlock(pos);
        return pos + (b.isValid() ? b.blockNumber() : 0);
    }

    // The reverse of ToWin, found by walking the blocks. With "ab", break, "cd", index 4 falls at
    // the start of block 1 and gives Qt position 3. A negative index gives 0.
    int FromWinPos(int idx) const {
        if (!plain) return idx;
        QTextDocument* doc = plain->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            const int start = b.position() + b.blockNumber();
            const int len = b.length() - 1;
            if (idx <= start + len) return b.position() + std::max(0, idx - start);
            // The index lies between CR and LF, a place Qt does not have, so it becomes the end of
            // the line: index 3 in the example gives position 2.
            if (idx == start + len + 1) return b.position() + len;
        }
        // Past the end: the document counts its final paragraph separator as a character, so one
        // less is the last position a cursor can take.
        return doc->characterCount() - 1;
    }

    // Gives the selection as Windows positions with start never above end; without a selection
    // both are the caret. Which end the caret stands on is lost, so code that must keep it, as
    // eventFilter does, has to look at the widget.
    void Selection(int* start, int* end) const {
        if (line) {
            if (line->hasSelectedText()) {
                *start = line->selectionStart();
                *end = *start + static_cast<int>(line->selectedText().size());
            } else {
                *start = *end = line->cursorPosition();
            }
            return;
        }
        const QTextCursor c = plain->textCursor();
        *start = ToWin(c.selectionStart());
        *end = ToWin(c.selectionEnd());
    }

    // Takes Windows positions, as EM_SETSEL passes them. A start of -1 drops the selection, and a
    // negative end means the end of the text, so (0, -1) selects everything. Both ends are clamped
    // to the text length, and a start beyond the end is kept as given, which leaves the caret at
    // the lower position.
    void SetSelection(int start, int end) {
        const int len = static_cast<int>(Text().size());
        if (start == -1) {
            // Only the selection goes; the caret stays.
            if (line) line->deselect();
            if (plain) {
                QTextCursor c = plain->textCursor();
                c.clearSelection();
                plain->setTextCursor(c);
            }
            return;
        }
        if (start < -1) start = 0;
        if (end < 0 || end > len) end = len;
        if (start > len) start = len;
        if (line) {
            line->setSelection(start, end - start);
            // With equal ends there is nothing to select, and the call only has to move the caret.
            if (start == end) line->setCursorPosition(start);
            return;
        }
        QTextCursor c = plain->textCursor();
        c.setPosition(FromWinPos(start));
        // The first call set both anchor and caret; KeepAnchor now moves the caret alone, which
        // forms the selection.
        c.setPosition(FromWinPos(end), QTextCursor::KeepAnchor);
        plain->setTextCursor(c);
    }

    // Inserts at the selection, within the limit; EN_MAXTEXT when cut short.
    // Returns false when nothing fit.
    bool Insert(QString s, bool user) {
        int start, end;
        Selection(&start, &end);
        // The selected text is about to be replaced, so its length counts as free. With a limit of
        // 10, a text of 8 and 3 characters selected, room is 10 - (8 - 3) = 5. It is negative when
        // the program has set a text longer than the limit, hence the clamp to 0 below.
        const qsizetype room = static_cast<qsizetype>(limit) - (Text().size() - (end - start));
        bool cut = false;
        if (s.size() > room) {
            s = s.left(std::max<qsizetype>(0, room));
            // The cut may fall inside a CR LF pair; a CR left alone would become a whole line
            // break in FromWin.
            if (s.endsWith(QLatin1Char('\r'))) s.chop(1);
            cut = true;
        }
        // Empty text with a selection still goes through, since replacing the selection with
        // nothing is how WM_CLEAR deletes.
        if (!s.isEmpty() || end > start) {
            Edit(user, [&] {
                if (line) {
                    line->insert(s);
                } else {
                    QTextCursor c = plain->textCursor();
                    // The document breaks lines at LF, while the limit above was counted on the CR
                    // LF form, so the conversion waits until here.
                    c.insertText(FromWin(s));
                    plain->setTextCursor(c);
                }
            });
        }
        if (cut) Notify(EN_MAXTEXT);
        return !s.isEmpty();
    }

    // A hidden single-line edit keeps a text set by the program aside: Qt
    // lays a text out the moment it is set, and panels that nobody shows
    // are given new values every tick. It goes into the widget before
    // anything else reads or shows the widget.
    void Flush() {
        if (!hasPending) return;
        // Cleared before the widget is touched, so that Text, called from Changed during the edit,
        // reads the widget again and a nested Flush returns at once.
        hasPending = false;
        const QString t = std::move(pendingText);
        pendingText.clear();
        const bool q = quiet;
        quiet = true;  // announced when it was set
        Edit(false, [&] {
            line->setText(t);
            // QLineEdit puts the caret at the end of a new text; a Windows edit has it at the
            // start.
            line->setCursorPosition(0);
        });
        quiet = q;
    }

    template <class F>
    void Edit(bool user, F&& f) {
        // Runs a change with programmatic set for its duration. Qt emits textChanged while the
        // change is made, so Changed sees the flag. The former value is restored rather than
        // cleared, which lets edits nest, as when a handler of EN_CHANGE sets the text again.
        const bool was = programmatic;
        programmatic = !user;
        f();
        programmatic = was;
    }

    // Setting a field to the text it holds, with the caret at its start,
    // nothing selected and nothing to undo, leaves it as it was; Qt would
    // still draw it again, and a field a timer fills is mostly that.
    bool SetsNothing(const QString& t) const {
        return line && line->text() == t && line->cursorPosition() == 0 && !line->hasSelectedText() &&
               !line->isUndoAvailable() && !line->isRedoAvailable();
    }

    // Runs on a change of the widget's text, and directly from WM_SETTEXT when the text is only
    // put aside. It marks the user's edits, copies the text into the window record, and then
    // notifies.
    void Changed() {
        if (!programmatic) modified = true;
        if (auto w = plt_wm::LookupWindow(hwnd)) {
            // The string is built before the lock is taken, and the lock ends with this block.
            // Notify below runs the parent's code, which must not happen while WindowLock is held.
            const std::wstring text = Text().toStdWString();
            std::lock_guard<std::mutex> lock(plt_wm::WindowLock());
            w->text = text;
        }
        // Tested only here, because a quiet change must still update the window record.
        if (quiet) return;
        // The parent may destroy this window while it handles EN_UPDATE; the guard tells whether
        // the object still exists before it is used for EN_CHANGE.
        Guard g(this);
        Notify(EN_UPDATE);
        if (g.Alive()) Notify(EN_CHANGE);
    }

    bool ReadOnly() const { return Style() & ES_READONLY; }

    // ---- Lines -------------------------------------------------------------------------------------
    QTextBlock Block(int lineNo) const { return plain->document()->findBlockByNumber(lineNo); }

    int LineOfWin(int idx) const {
        if (!plain) return 0;
        if (idx < 0) {
            int s, e;
            Selection(&s, &e);
            idx = s;
        }
        return plain->document()->findBlock(FromWinPos(idx)).blockNumber();
    }

    // Turns the stops from dialog units into pixels; a horizontal dialog unit is a quarter of the
    // base unit. With a base unit of 6, the default of 32 gives 32 * 6 / 4 = 48 pixels.
    void ApplyTabs() {
        if (!plain) return;
        const int unit = BaseUnitX(Font());
        QTextOption o = plain->document()->defaultTextOption();
        QList<QTextOption::Tab> tabs;
        // Several stops are separate positions, whereas a single one is a distance repeated along
        // the line.
        if (tabStops.size() > 1) {
            for (int dlu : tabStops) tabs.append(QTextOption::Tab(dlu * unit / 4.0, QTextOption::LeftTab));
            o.setTabs(tabs);
        } else {
            // Explicit stops from an earlier call would take precedence over the distance, so they
            // are removed first.
            o.setTabs({});
            o.setTabStopDistance((tabStops.empty() ? 32 : tabStops[0]) * unit / 4.0);
        }
        plain->document()->setDefaultTextOption(o);
    }

    // ---- Characters ------------------------------------------------------------------------------
    void Char(wchar_t ch) {
        const DWORD style = Style();
        switch (ch) {
            case 0x03: SendMessageW(hwnd, WM_COPY, 0, 0); return;
            case 0x16: SendMessageW(hwnd, WM_PASTE, 0, 0); return;
            case 0x18: SendMessageW(hwnd, WM_CUT, 0, 0); return;
            case 0x1A: SendMessageW(hwnd, WM_UNDO, 0, 0); return;
            // Ctrl+A selects the whole text.
            case 0x01: SetSelection(0, -1); return;
            case 0x08:
            case 0x7F: {
                if (ReadOnly()) return;
                // Code 0x7F comes from Ctrl+Backspace, which Qt takes as deleting back to the
                // start of the word. Qt does the deleting, so a selection is handled and the step
                // can be undone.
                QKeyEvent e(QEvent::KeyPress, Qt::Key_Backspace, ch == 0x7F ? Qt::ControlModifier : Qt::NoModifier);
                Edit(true, [&] { Deliver(KeyWidget(), &e); });
                return;
            }
            case 0x0D:
                // Whether Enter gets here in a dialog is settled earlier by the answer to
                // WM_GETDLGCODE; a multi-line edit that does receive it breaks the line.
                if (!Multi() || ReadOnly()) return;
                if (!Insert(QStringLiteral("\r\n"), true)) Notify(EN_MAXTEXT);
                return;
            case 0x09:
                if (!Multi() || ReadOnly()) return;
                if (!Insert(QStringLiteral("\t"), true)) Notify(EN_MAXTEXT);
                return;
            default: break;
        }
        // Control codes without a meaning above, such as Escape, insert nothing.
        if (ch < 0x20 || ReadOnly()) return;
        if ((style & ES_NUMBER) && !(ch >= L'0' && ch <= L'9')) {
            MessageBeep(0);
            return;
        }
        QString s = QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch), 1);
        // Changing the case can lengthen the text, as ß becomes SS, so the limit check below uses
        // s.size() and not 1.
        if (style & ES_UPPERCASE) s = s.toUpper();
        if (style & ES_LOWERCASE) s = s.toLower();
        int start, end;
        Selection(&start, &end);
        // Checked before Insert, which would delete the selection even when no character fits; a
        // refused key leaves text and selection alone. At limit 10 with 10 characters and none
        // selected, 10 + 1 > 10 refuses; with one selected, 9 + 1 fits.
        if (Text().size() - (end - start) + s.size() > limit) {
            Notify(EN_MAXTEXT);
            return;
        }
        Insert(s, true);
    }

    // Editing and navigation keys that produce no WM_CHAR. Other keys do nothing here, as their
    // text arrives with WM_CHAR.
    bool KeyDown(WPARAM vk, LPARAM lParam) {
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        const bool ctrl = GetKeyState(VK_CONTROL) < 0;
        switch (vk) {
            case VK_DELETE:
                // Shift+Delete, Shift+Insert and Ctrl+Insert are the older keys for cut, paste and
                // copy. They go out as messages, so they meet the same checks as the menu
                // commands.
                if (shift && !ctrl) {
                    SendMessageW(hwnd, WM_CUT, 0, 0);
                } else if (!ReadOnly()) {
                    Edit(true, [&] { ReplayKey(WM_KEYDOWN, vk, lParam); });
                }
                return true;
            case VK_INSERT:
                if (shift) SendMessageW(hwnd, WM_PASTE, 0, 0);
                if (ctrl) SendMessageW(hwnd, WM_COPY, 0, 0);
                return true;
            case VK_LEFT:
            case VK_RIGHT:
            case VK_UP:
            case VK_DOWN:
            case VK_HOME:
            case VK_END:
            case VK_PRIOR:
            case VK_NEXT: ReplayKey(WM_KEYDOWN, vk, lParam); return true;
            default: return false;
        }
    }

    // ---- Messages -----------------------------------------------------------------------------------
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // Whatever works on the widget needs the pending text in it first. The three exceptions do
        // not: WM_SETTEXT replaces the pending text, and the two reading messages get it from
        // Text.
        if (hasPending && msg != WM_SETTEXT && msg != WM_GETTEXT && msg != WM_GETTEXTLENGTH) Flush();
        switch (msg) {
            case WM_GETDLGCODE: {
                LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
                // Claiming all keys keeps the dialog manager from giving Enter to the default
                // button.
                if (Multi() && (Style() & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
                return code;
            }
            case WM_CHAR: Char(static_cast<wchar_t>(wParam)); return 0;
            case WM_KEYDOWN: KeyDown(wParam, lParam); return 0;
            case WM_KEYUP: return 0;
            case WM_SETTEXT: {
                DefWindowProcW(hwnd, msg, wParam, lParam);
                const QString t = ToQ(reinterpret_cast<LPCWSTR>(lParam));
                if (line && !line->isVisible()) {
                    // As QLineEdit would: the notifications only for a new text.
                    const bool changed = t != Text();
                    // Only the latest text is kept: a hidden field set ten times before it is
                    // shown is laid out once. hasPending must be set before Changed runs, or Text
                    // would hand the old value to the window record and to the parent.
                    pendingText = t;
                    hasPending = true;
                    if (changed) Edit(false, [&] { Changed(); });
                    modified = false;
                    return TRUE;
                }
                // Reached by a visible edit; a text still pending goes in first, so that
                // SetsNothing compares with what the field really holds.
                Flush();
                if (SetsNothing(t)) {
                    modified = false;
                    return TRUE;
                }
                Edit(false, [&] {
                    if (line) {
                        line->setText(t);
                        line->setCursorPosition(0);
                    } else {
                        plain->setPlainText(FromWin(t));
                    }
                });
                // Text set by the program leaves the edit unmodified, even if the user had typed
                // before. It comes last, after the notifications have run.
                modified = false;
                return TRUE;
            }
            case WM_GETTEXT: return CopyOut(Text(), reinterpret_cast<wchar_t*>(lParam), static_cast<int>(wParam));
            case WM_GETTEXTLENGTH: return Text().size();
            case WM_SETFOCUS:
                Notify(EN_SETFOCUS);
                return 0;
            case WM_KILLFOCUS:
                Notify(EN_KILLFOCUS);
                return 0;
            case WM_CUT:
                // A password must not reach the clipboard. Cut has to refuse as a whole, since the
                // copy would do nothing while the clear still deleted the text.
                if (ReadOnly() || passwordChar) return 0;
                SendMessageW(hwnd, WM_COPY, 0, 0);
                SendMessageW(hwnd, WM_CLEAR, 0, 0);
                return 0;
            case WM_COPY: {
                if (passwordChar) return 0;
                int s, e;
                Selection(&s, &e);
                // Selection gives Windows positions and Text the matching string, so mid picks the
                // right part, CR LF included.
                if (e > s) QGuiApplication::clipboard()->setText(Text().mid(s, e - s));
                return 0;
            }
            case WM_PASTE: {
                if (ReadOnly()) return 0;
                QString t = QGuiApplication::clipboard()->text();
                if (!Multi()) {
                    // A single-line edit takes only the first line: "one", break, "two" pastes
                    // "one", and a text that begins with a break pastes nothing.
                    const qsizetype brk = t.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
                    if (brk >= 0) t.truncate(brk);
                } else {
                    // Clipboard text may break lines with LF, CR or CR LF. One form, CR LF, makes
                    // each break count as two characters against the limit in Insert.
                    t = FromWin(t).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
                }
                if (!t.isEmpty()) Insert(t, true);
                return 0;
            }
            case WM_CLEAR: {
                if (ReadOnly()) return 0;
                int s, e;
                Selection(&s, &e);
                if (e > s) Insert(QString(), true);
                return 0;
            }
            case WM_UNDO:
            case EM_UNDO:
                if (ReadOnly()) return FALSE;
                // Undo counts as the user's change, so the text is marked modified and the parent
                // is notified.
                Edit(true, [&] {
                    if (line) line->undo();
                    if (plain) plain->undo();
                });
                return TRUE;
            case EM_CANUNDO:
                if (line) return line->isUndoAvailable();
                return plain->document()->isUndoAvailable();
            case EM_EMPTYUNDOBUFFER:
                if (plain) plain->document()->clearUndoRedoStacks();
                if (line) {
                    int s, e;
                    Selection(&s, &e);
                    const bool q = quiet;
                    quiet = true;
                    // QLineEdit has no call to drop its history, but setText does so as a side
                    // effect. It also loses the selection, hence the saving and restoring around
                    // it, and quiet keeps the parent from hearing of a change that is none.
                    Edit(false, [&] { line->setText(line->text()); });
                    quiet = q;
                    SetSelection(s, e);
                }
                return 0;
            case EM_GETSEL: {
                int s, e;
                Selection(&s, &e);
                // Either pointer may be null. They receive full 32-bit positions, while the packed
                // return value has 16 bits for each and stops at 0xFFFF: position 70000 is
                // returned as 65535.
                if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s);
                if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(e);
                return MAKELRESULT(std::min(s, 0xFFFF), std::min(e, 0xFFFF));
            }
            case EM_SETSEL: SetSelection(static_cast<int>(wParam), static_cast<int>(lParam)); return 0;
            case EM_REPLACESEL:
                // Counts as the program's change: the limit and the notifications apply, but
                // modified stays as it was.
                Insert(ToQ(reinterpret_cast<LPCWSTR>(lParam)), false);
                return 0;
            case EM_GETMODIFY: return modified ? TRUE : FALSE;
            case EM_SETMODIFY: modified = wParam != 0; return 0;
            case EM_LIMITTEXT:
                // Zero asks for the largest limit, not for an empty edit. Text already longer than
                // a new limit is left as it is.
                limit = wParam ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
                return 0;
            case EM_GETLIMITTEXT: return limit;
            case EM_SETREADONLY:
                // The style bit has to follow the widget's state, because ReadOnly and
                // ColorMessage go by the style.
                plt_gui::ChangeStyle(hwnd, wParam ? ES_READONLY : 0, wParam ? 0 : ES_READONLY);
                if (line) line->setReadOnly(wParam != 0);
                if (plain) plain->setReadOnly(wParam != 0);
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            case EM_SETPASSWORDCHAR:
                if (!line) return 0;
                passwordChar = static_cast<wchar_t>(wParam);
                line->setEchoMode(passwordChar ? QLineEdit::Password : QLineEdit::Normal);
                if (passwordChar) line->setStyle(Password());
                plt_gui::ChangeStyle(hwnd, passwordChar ? ES_PASSWORD : 0, passwordChar ? 0 : ES_PASSWORD);
                return 0;
            case EM_GETPASSWORDCHAR: return passwordChar;
            case EM_SETMARGINS: {
                const int avg = QFontMetrics(Font()).averageCharWidth() / 2;
                // Each margin changes only if its flag is set: the left is in the low word, the
                // right in the high word. EC_USEFONTINFO selects half the average character width,
                // so a width of 7 gives 3 pixels.
                if (wParam & EC_LEFTMARGIN) marginLeft = LOWORD(lParam) == EC_USEFONTINFO ? avg : LOWORD(lParam);
                if (wParam & EC_RIGHTMARGIN) marginRight = HIWORD(lParam) == EC_USEFONTINFO ? avg : HIWORD(lParam);
                if (line) line->setTextMargins(marginLeft, 0, marginRight, 0);
                if (plain) {
                    QTextFrameFormat f = plain->document()->rootFrame()->frameFormat();
                    f.setLeftMargin(marginLeft);
                    f.setRightMargin(marginRight);
                    plain->document()->rootFrame()->setFrameFormat(f);
                }
                return 0;
            }
            case EM_GETMARGINS: return MAKELRESULT(marginLeft, marginRight);
            case EM_SETTABSTOPS: {
                if (!plain) return FALSE;
                tabStops.clear();
                // A count of 0 or a null pointer leaves the list empty, which restores the default
                // distance in ApplyTabs.
                const auto* stops = reinterpret_cast<const int*>(lParam);
                for (WPARAM i = 0; stops && i < wParam; ++i) tabStops.push_back(stops[i]);
                ApplyTabs();
                return TRUE;
            }
            case EM_GETLINECOUNT: {
                if (!plain) return 1;
                int n = 0;
                // Counts lines as displayed: with wrapping on, a block of three rows counts as 3.
                // A block that has no layout yet, or any block without wrapping, counts as 1.
                for (QTextBlock b = plain->document()->begin(); b.isValid(); b = b.next())
                    n += (b.layout() && b.layout()->lineCount() > 0 &&
                          plain->lineWrapMode() != QPlainTextEdit::NoWrap)
                             ? b.layout()->lineCount()
                             : 1;
                return n;
            }
            case EM_LINEINDEX: {
                if (!plain) return (static_cast<int>(wParam) <= 0) ? 0 : -1;
                // Here -1 means the line of the selection start. The result is the Windows
                // position of the line's first character, the block position plus one for each
                // earlier break, or -1 for a line that does not exist.
                const int lineNo = static_cast<int>(wParam) == -1 ? LineOfWin(-1) : static_cast<int>(wParam);
                const QTextBlock b = Block(lineNo);
                return b.isValid() ? b.position() + b.blockNumber() : -1;
            }
            case EM_LINEFROMCHAR: return LineOfWin(static_cast<int>(wParam));
            case EM_LINELENGTH: {
                if (!plain) return Text().size();
                // wParam is a character position within the line, not a line number. The block
                // length includes its separator, so one is taken off.
                const QTextBlock b = Block(LineOfWin(static_cast<int>(wParam)));
                return b.isValid() ? b.length() - 1 : 0;
            }
            case EM_GETLINE: {
                auto* buffer = reinterpret_cast<wchar_t*>(lParam);
                if (!buffer) return 0;
                // On entry the first WORD of the buffer holds its size in characters, so it must
                // be read before the text overwrites it.
                const int max = *reinterpret_cast<const WORD*>(buffer);
                QString t = Text();
                if (plain) {
                    const QTextBlock b = Block(static_cast<int>(wParam));
                    if (!b.isValid()) return 0;
                    t = b.text();
                }
                const std::wstring w = t.toStdWString();
                const int n = std::min<int>(max, static_cast<int>(w.size()));
                // No terminating null is written; the caller has to go by the returned count.
                w.copy(buffer, n);
                return n;
            }
            case EM_SCROLLCARET:
                if (plain) plain->ensureCursorVisible();
                return TRUE;
            case EM_GETFIRSTVISIBLELINE:
                // The vertical bar of a QPlainTextEdit counts lines and not pixels, so its value
                // is a line number.
                if (plain) return plain->verticalScrollBar()->value();
                return 0;
            case EM_LINESCROLL:
                if (plain) {
                    // lParam is a number of lines and adds directly, but the horizontal bar counts
                    // pixels, so the characters in wParam are multiplied by the average width.
                    plain->verticalScrollBar()->setValue(plain->verticalScrollBar()->value() + static_cast<int>(lParam));
                    plain->horizontalScrollBar()->setValue(plain->horizontalScrollBar()->value() +
                                                           static_cast<int>(wParam) * QFontMetrics(Font()).averageCharWidth());
                }
                return TRUE;
            case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
            default: return Common(msg, wParam, lParam);
        }
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        // Shown, or drawn while hidden (a picture of the window).
        if (watched == line && (e->type() == QEvent::Show || e->type() == QEvent::Paint)) Flush();
        // QLineEdit drops its selection when it loses focus; a Windows edit
        // keeps it (hidden).
        if (watched == line && e->type() == QEvent::FocusOut && !keeping && line->hasSelectedText()) {
            const int s = line->selectionStart();
            const int n = static_cast<int>(line->selectedText().size());
            // Remembers which end the caret was on, so that extending the selection with Shift
            // later continues from the same side.
            const bool atStart = line->cursorPosition() == s;
            const bool q = quiet;
            quiet = true;
            keeping = true;
            // This sends the same event to the line edit, which brings it back through this
            // filter; keeping makes the second pass go on to Qt instead of starting over.
            Deliver(line, e);
            keeping = false;
            // A negative length puts the caret at the lower end. For characters 2 to 5 with the
            // caret at 2, this is setSelection(5, -3).
            line->setSelection(atStart ? s + n : s, atStart ? -n : n);
            quiet = q;
            // The line edit has already had the event, so it must not get it a second time.
            return true;
        }
        return Control::eventFilter(watched, e);
    }

    // Build sets one of these two. They are QPointers and become null when Qt deletes the widget,
    // which is why Text tests both.
    QPointer<QLineEdit> line;
    QPointer<QPlainTextEdit> plain;
    QString pendingText;
    // A flag of its own is needed because an empty pendingText is a valid text to set.
    bool hasPending = false;
    int limit = kDefaultLimit;
    bool modified = false;
    // False outside Edit, so a change Qt makes by itself counts as the user's.
    bool programmatic = false;
    // Holds back EN_UPDATE and EN_CHANGE, but not the update of the window record.
    bool quiet = false;
    bool keeping = false;  // passing a focus loss on to QLineEdit
    wchar_t passwordChar = 0;
    int marginLeft = 0;
    int marginRight = 0;
    // In dialog units as the program gave them, so that ApplyTabs can start afresh for each font.
    std::vector<int> tabStops;
};

}  // namespace

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ClassProc<EditControl>(hwnd, msg, wParam, lParam);
}

}  // namespace plt_ctl
