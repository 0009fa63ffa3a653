// The rich edit control: the bytes as given, the document read from them,
// and a QTextEdit inside the window's widget that shows it.
//
// The stored bytes are the truth: EM_STREAMOUT and a stream-out after any
// number of redraws give back exactly what came in, whatever the reader made
// of it. The QTextEdit is made on the first WM_SIZE after the window got its
// widget (the widget comes only after WM_CREATE).
#include <QAbstractTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/core/libloader.h"
#include "platform/gui/gdi_internal.h"
#include "platform/gui/qt_windows.h"
#include "platform/gui/richedit.h"
#include "platform/gui/rtf_reader.h"

namespace {

constexpr LONG kDefaultLimit = 32767;     // rich edit 1.0 until EM_EXLIMITTEXT
constexpr LONG kExLimitDefault = 65536;   // EM_EXLIMITTEXT with 0
constexpr size_t kStreamChunk = 4096;
constexpr size_t kMaxStreamIn = 64u << 20;  // a callback that never ends
constexpr int kDefaultTabTwips = 720;

// One of these belongs to each window and is reached through its extra bytes. A load sets bytes,
// rtf and doc, Refresh derives text from doc, and Render copies doc into edit when there is a
// widget. Messages about text and length read text, while stream-out of RTF goes back to bytes or
// doc.
struct RichEdit {
    HWND hwnd = nullptr;
    // Kept whole whatever the limit is, since the limit cuts text and the rendering but not this.
    std::string bytes;  // as given (RTF, or the text in code page 1252)
    // True when bytes was recognised as RTF; StreamOut then returns bytes itself instead of
    // writing RTF from doc.
    bool rtf = false;
    plt_rtf::Document doc;
    std::wstring text;  // what WM_GETTEXT answers, cut to the limit
    LONG limit = kDefaultLimit;
    // Used while sysBackground is false; otherwise the current COLOR_WINDOW is looked up each
    // time.
    COLORREF background = 0;
    bool sysBackground = true;
    HFONT font = nullptr;
    // Offsets into text, so they are reset whenever text is replaced and cut to its length when
    // set.
    CHARRANGE sel{0, 0};
    int topLine = 0;  // without a widget
    // A child of the window's widget. QPointer turns null if Qt destroys the child along with its
    // parent, so a test of edit also covers that case.
    QPointer<QTextEdit> edit;
};

// Slot 0 of the window's extra bytes holds the pointer. It is null before WM_NCCREATE and again
// from WM_NCDESTROY on.
RichEdit* Get(HWND hwnd) { return reinterpret_cast<RichEdit*>(GetWindowLongPtrW(hwnd, 0)); }

// ---- Code page 1252 for plain-text streams -------------------------------------
unsigned char EncodeByte(wchar_t ch) {
    if (ch < 0x80) return static_cast<unsigned char>(ch);
    for (int b = 0x80; b <= 0xFF; ++b)
        if (plt_rtf::DecodeByte(1252, static_cast<unsigned char>(b)) == ch) return static_cast<unsigned char>(b);
    return '?';
}

std::string ToAnsi(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t ch : text) out += static_cast<char>(EncodeByte(ch));
    return out;
}

std::wstring FromAnsi(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (char c : bytes) out += plt_rtf::DecodeByte(1252, static_cast<unsigned char>(c));
    return out;
}

// Writes little-endian UTF-16 without a byte order mark. A wide character above 0xFFFF is split in
// two: U+1F600 less 0x10000 is 0xF600, whose upper bits give 0xD83D and whose lower ten give
// 0xDE00, so the bytes are 3D D8 00 DE.
std::string ToUtf16(const std::wstring& text) {
    std::string out;
    auto unit = [&](unsigned v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    for (wchar_t ch : text) {
        const unsigned v = static_cast<unsigned>(ch);
        if (v > 0xFFFF) {
            unit(0xD800 + ((v - 0x10000) >> 10));
            unit(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            unit(v);
        }
    }
    return out;
}

// The reverse of ToUtf16. An odd last byte is ignored, and a surrogate without its partner is kept
// as the bare unit.
std::wstring FromUtf16(const std::string& bytes) {
    std::wstring out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned v = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        // Needs four bytes from i on, so a high half at the very end of the data is not paired
        // with bytes past it.
        if (v >= 0xD800 && v <= 0xDBFF && i + 3 < bytes.size()) {
            const unsigned lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                // Steps over the low half; the loop's own step covers the high one.
                i += 2;
            }
        }
        out += static_cast<wchar_t>(v);
    }
    return out;
}

// ---- Showing -------------------------------------------------------------------------
QTextCharFormat CharFormatOf(const plt_rtf::Document& doc, const plt_rtf::CharFormat& f) {
    QTextCharFormat cf;
    const plt_rtf::Font* font = doc.FindFont(f.font < 0 ? doc.defaultFont : f.font);
    if (font && !font->name.empty()) {
        // The GDI substitutions (Arial → Liberation Sans ...) hold here too.
        LOGFONTW lf{};
        // The structure is zeroed and one place less than its size is copied, so a long name is
        // cut but still ends in a null.
        wcsncpy(lf.lfFaceName, font->name.c_str(), LF_FACESIZE - 1);
        const QFont q = plt_gdi::MakeQFont(lf);
        cf.setFontFamilies(q.families().isEmpty() ? QStringList{q.family()} : q.families());
    }
    // RTF counts sizes in half points, so 21 becomes 10.5 points.
    cf.setFontPointSize(f.halfPoints / 2.0);
    cf.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    cf.setFontItalic(f.italic);
    cf.setFontUnderline(f.underline);
    // Index 0 and indexes past the table set no foreground, which leaves the palette's text colour
    // in force.
    if (f.color > 0 && static_cast<size_t>(f.color) < doc.colors.size()) {
        const plt_rtf::Color& c = doc.colors[static_cast<size_t>(f.color)];
        if (!c.automatic) cf.setForeground(QColor(c.r, c.g, c.b));
    }
    return cf;
}

// Twips at the 96 dpi of the screen.
qreal Px(int twips) { return twips / 15.0; }

QTextBlockFormat BlockFormatOf(const plt_rtf::Paragraph& p) {
    QTextBlockFormat bf;
    switch (p.align) {
        case plt_rtf::Align::Left: bf.setAlignment(Qt::AlignLeft); break;
        case plt_rtf::Align::Center: bf.setAlignment(Qt::AlignHCenter); break;
        case plt_rtf::Align::Right: bf.setAlignment(Qt::AlignRight); break;
        case plt_rtf::Align::Justify: bf.setAlignment(Qt::AlignJustify); break;
    }
    QList<QTextOption::Tab> tabs;
    for (const plt_rtf::TabStop& t : p.tabs) {
        QTextOption::TabType type = QTextOption::LeftTab;
        if (t.kind == 'r') type = QTextOption::RightTab;
        if (t.kind == 'c') type = QTextOption::CenterTab;
        if (t.kind == 'd') type = QTextOption::DelimiterTab;
        tabs.append(QTextOption::Tab(Px(t.twips), type, t.kind == 'd' ? QChar(u'.') : QChar()));
    }
    bf.setTabPositions(tabs);
    // Margins are held at zero or more, but the first-line indent below may be negative. That is
    // how a hanging indent comes out: a left indent of 720 with a first indent of -360 starts the
    // first line at 24 pixels and the rest at 48.
    bf.setLeftMargin(std::max<qreal>(0, Px(p.leftIndent)));
    bf.setRightMargin(std::max<qreal>(0, Px(p.rightIndent)));
    bf.setTextIndent(Px(p.firstIndent));
    return bf;
}

// The size itself is thrown away. Asking for it makes Qt finish a layout it otherwise does bit by
// bit, so that line positions and scroll ranges cover the whole document.
void EnsureLayout(QTextEdit* e) { (void)e->document()->documentLayout()->documentSize(); }

// Fills the QTextEdit from the document, keeping the place it was
// scrolled to.
void Render(RichEdit* re) {
    QTextEdit* e = re->edit;
    if (!e) return;
    QScrollBar* vs = e->verticalScrollBar();
    QScrollBar* hs = e->horizontalScrollBar();
    // Read before the clear below, which empties the document and with it the scroll range.
    const int v = vs->value(), h = hs->value();
    QTextDocument* d = e->document();
    d->clear();
    QTextCursor c(d);
    // Characters still allowed, counted as in text, where a paragraph end takes two for its CR LF.
    // With a limit of 5, "abc" and its end use everything up, so the next paragraph appears as an
    // empty line.
    size_t left = static_cast<size_t>(re->limit);
    bool first = true;
    auto block = [&](const QTextBlockFormat& bf, const QTextCharFormat& cf) {
        // A cleared QTextDocument still has one block. The first paragraph reformats that block,
        // because inserting another would leave a blank line at the top.
        if (first) {
            c.setBlockFormat(bf);
            c.setBlockCharFormat(cf);
        } else {
            c.insertBlock(bf, cf);
        }
        first = false;
    };
    const auto& paragraphs = re->doc.paragraphs;
    for (const plt_rtf::Paragraph& p : paragraphs) {
        // The block takes the format of its first run, so that an empty paragraph also has a
        // defined line height.
        const QTextCharFormat start = CharFormatOf(re->doc, p.runs.empty() ? plt_rtf::CharFormat{} : p.runs[0].format);
        block(BlockFormatOf(p), start);
        for (const plt_rtf::Run& r : p.runs) {
            if (!left) break;
            std::wstring piece = r.text.substr(0, left);
            left -= piece.size();
            // A \line arrives here as U+2028, which Qt shows as a line break inside the block, so
            // the paragraph's indents and alignment carry on.
            c.insertText(QString::fromStdWString(piece), CharFormatOf(re->doc, r.format));
        }
        if (!left) break;
        left -= std::min<size_t>(left, p.ended ? 2 : 0);
    }
    // A closed last paragraph leaves an empty line after it, as in the
    // control on Windows.
    if (!paragraphs.empty() && paragraphs.back().ended && left)
        block(BlockFormatOf(paragraphs.back()), CharFormatOf(re->doc, plt_rtf::CharFormat{}));
    // Without a finished layout the maxima read below could still be too small, and the view would
    // jump upwards.
    EnsureLayout(e);
    // The new content may be shorter than the old, so the former position is cut to what can now
    // be reached.
    vs->setValue(std::min(v, vs->maximum()));
    hs->setValue(std::min(h, hs->maximum()));
}

// Colours the palette's Base, which is what QTextEdit paints behind its text. It does nothing
// without a widget; EnsureEdit calls it again once there is one.
void ApplyBackground(RichEdit* re) {
    if (!re->edit) return;
    QPalette pal = re->edit->palette();
    const COLORREF c = re->sysBackground ? GetSysColor(COLOR_WINDOW) : re->background;
    // The top byte of a COLORREF is no part of the colour and is masked off.
    pal.setColor(QPalette::Base, plt_gdi::ToQColor(c & 0x00FFFFFF));
    re->edit->setPalette(pal);
}

// Covers the client area: the offset moves the child past the non-client part of the window's
// widget.
void PlaceEdit(RichEdit* re) {
    plt_gui::WindowWidget* w = plt_gui::WidgetOf(re->hwnd);
    if (!re->edit || !w) return;
    re->edit->setGeometry(QRect(w->ClientOffset(), plt_gui::ClientSize(re->hwnd)));
}

// May be called at any time and as often as wanted: it returns at once if the edit exists, if this
// is not the GUI thread or if the window has no widget yet. Both WM_SIZE and Refresh rely on that.
void EnsureEdit(RichEdit* re) {
    if (re->edit || !plt_gui::OnGuiThread()) return;
    plt_gui::WindowWidget* w = plt_gui::WidgetOf(re->hwnd);
    if (!w) return;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(re->hwnd, GWL_STYLE));
    auto* e = new QTextEdit(w);
    e->setFrameShape(QFrame::NoFrame);  // the window draws its own border
    e->setReadOnly(style & ES_READONLY);
    // setReadOnly changes the interaction flags as well, so the explicit choice comes after it.
    e->setTextInteractionFlags(style & ES_READONLY ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                   : Qt::TextEditorInteraction);
    e->setAcceptRichText(false);
    // A window with a horizontal scroll bar style keeps long lines whole; without one the text
    // wraps at the widget's width.
    e->setLineWrapMode(style & WS_HSCROLL ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    // A bar whose style bit is missing stays off, even when the text does not fit.
    // ES_DISABLENOSCROLL keeps a requested bar in sight when there is nothing to scroll.
    auto policy = [&](DWORD bit) {
        if (!(style & bit)) return Qt::ScrollBarAlwaysOff;
        return (style & ES_DISABLENOSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    };
    e->setVerticalScrollBarPolicy(policy(WS_VSCROLL));
    e->setHorizontalScrollBarPolicy(policy(WS_HSCROLL));
    e->setFocusPolicy(Qt::ClickFocus);
    e->document()->setDocumentMargin(1);
    e->document()->setDefaultFont(PLT_GetQtFont(re->font));
    QTextOption opt = e->document()->defaultTextOption();
    opt.setTabStopDistance(Px(kDefaultTabTwips));
    e->document()->setDefaultTextOption(opt);
    // Focus given to the window's widget passes on to the edit; WM_NCDESTROY undoes this before
    // the edit is deleted.
    w->setFocusProxy(e);
    // Must be set before the calls below, since they return early while edit is null.
    re->edit = e;
    ApplyBackground(re);
    PlaceEdit(re);
    e->show();
    Render(re);
}

// ---- Content -------------------------------------------------------------------------------
void Refresh(RichEdit* re) {
    re->text = re->doc.PlainText();
    if (re->text.size() > static_cast<size_t>(re->limit)) re->text.resize(static_cast<size_t>(re->limit));
    // The old offsets belong to the text just replaced.
    re->sel = CHARRANGE{0, 0};
    EnsureEdit(re);
    Render(re);
}

// The common end of a stream-in and of WM_SETTEXT with RTF. Data announced as RTF but lacking the
// RTF opening is taken as plain text; the unicode flag matters for plain text alone.
void LoadBytes(RichEdit* re, std::string bytes, bool asRtf, bool unicode) {
    re->bytes = std::move(bytes);
    re->rtf = asRtf && plt_rtf::LooksLikeRtf(re->bytes.data(), re->bytes.size());
    if (re->rtf)
        plt_rtf::Parse(re->bytes.data(), re->bytes.size(), &re->doc);
    else
        re->doc = plt_rtf::FromPlainText(unicode ? FromUtf16(re->bytes) : FromAnsi(re->bytes));
    Refresh(re);
}

// Text that opens with the RTF signature goes through LoadBytes; all else becomes plain
// paragraphs. The plain document is built from the wide string, not from bytes, so characters
// outside code page 1252 still show even though bytes holds '?' for them. Null counts as empty
// text.
void LoadText(RichEdit* re, LPCWSTR text) {
    const std::wstring s = text ? text : L"";
    if (s.compare(0, 5, L"{\\rtf") == 0) {
        // RTF is 8-bit text; anything wider was never RTF's own.
        std::string bytes;
        bytes.reserve(s.size());
        for (wchar_t ch : s) bytes += ch < 0x100 ? static_cast<char>(ch) : '?';
        LoadBytes(re, std::move(bytes), true, false);
    } else {
        re->bytes = ToAnsi(s);
        re->rtf = false;
        re->doc = plt_rtf::FromPlainText(s);
        Refresh(re);
    }
}

// Collects everything first and loads it once. It stops at an error, at a call that delivers
// nothing or at the size cap; what arrived before an error is still loaded, with the error left in
// dwError.
LRESULT StreamIn(RichEdit* re, WPARAM format, EDITSTREAM* es) {
    if (!es || !es->pfnCallback) return 0;
    es->dwError = 0;
    std::string bytes;
    unsigned char buffer[kStreamChunk];
    while (bytes.size() < kMaxStreamIn) {
        LONG got = 0;
        const DWORD r = es->pfnCallback(es->dwCookie, buffer, static_cast<LONG>(sizeof buffer), &got);
        if (r) {
            es->dwError = r;
            break;
        }
        if (got <= 0) break;
        // The count comes from the callback, so it is held to the buffer's size before anything is
        // copied.
        bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::min<LONG>(got, sizeof buffer)));
    }
    // Taken before the move, which leaves bytes without a dependable size.
    const size_t n = bytes.size();
    const bool unicode = (format & SF_UNICODE) != 0;
    // The low four bits name the format; SF_UNICODE and the SFF flags lie above them and must be
    // masked off before comparing.
    LoadBytes(re, std::move(bytes), (format & 0x0F) == SF_RTF || (format & 0x0F) == SF_RTFNOOBJS, unicode);
    return static_cast<LRESULT>(unicode ? n / 2 : n);
}

// Returns the number of bytes the callback took. Plain text comes from text, so it is cut to the
// limit and has CR LF for every line break, in UTF-16 or code page 1252 as asked.
LRESULT StreamOut(RichEdit* re, WPARAM format, EDITSTREAM* es) {
    if (!es || !es->pfnCallback) return 0;
    es->dwError = 0;
    std::string out;
    const int kind = static_cast<int>(format & 0x0F);
    // Content that came as plain text has no RTF of its own, so it is written from doc.
    if (kind == SF_RTF || kind == SF_RTFNOOBJS)
        out = re->rtf ? re->bytes : plt_rtf::Write(re->doc);
    else
        out = (format & SF_UNICODE) ? ToUtf16(re->text) : ToAnsi(re->text);
    unsigned char buffer[kStreamChunk];
    size_t done = 0;
    while (done < out.size()) {
        const size_t chunk = std::min(out.size() - done, sizeof buffer);
        std::memcpy(buffer, out.data() + done, chunk);  // the callback may scribble on it
        LONG taken = 0;
        const DWORD r = es->pfnCallback(es->dwCookie, buffer, static_cast<LONG>(chunk), &taken);
        if (r) {
            es->dwError = r;
            break;
        }
        if (taken <= 0) break;
        // A callback may take less than it was offered: if it takes 1000 of 4096 bytes, the next
        // block starts at byte 1000. A count above the block's size is cut so that done cannot
        // pass the end.
        done += std::min(static_cast<size_t>(taken), chunk);
    }
    return static_cast<LRESULT>(done);
}

// ---- Lines and scrolling ------------------------------------------------------------------
struct LineInfo {
    int count = 0;
    int first = 0;  // the first visible line
};

// Every visual line's top, in document pixels.
std::vector<qreal> LineTops(QTextEdit* e) {
    EnsureLayout(e);
    std::vector<qreal> tops;
    QAbstractTextDocumentLayout* layout = e->document()->documentLayout();
    for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) {
        const QRectF br = layout->blockBoundingRect(b);
        QTextLayout* tl = b.layout();
        const int n = tl ? tl->lineCount() : 0;
        // A block without a laid-out line still takes one entry, so that it is not lost from the
        // count.
        if (n == 0) tops.push_back(br.top());
        // A line's y is relative to its block, hence the block's top is added.
        for (int i = 0; i < n; ++i) tops.push_back(br.top() + tl->lineAt(i).y());
    }
    return tops;
}

// Never less than 1, even for empty text. Without a widget nothing wraps, so the CR LF pairs are
// counted: "a\r\nb\r\n" gives 3, the last line being empty.
int Lines(RichEdit* re) {
    if (re->edit) return std::max<int>(1, static_cast<int>(LineTops(re->edit).size()));
    int n = 1;
    for (size_t i = 0; i + 1 < re->text.size(); ++i)
        if (re->text[i] == L'\r' && re->text[i + 1] == L'\n') ++n;
    return n;
}

int FirstVisible(RichEdit* re) {
    if (!re->edit) return re->topLine;
    const std::vector<qreal> tops = LineTops(re->edit);
    // The half pixel makes up for the rounding in ScrollToLine. A line at 18.4 is scrolled to 18;
    // compared with 18 it would not count as reached, and repeated line-down steps would stay on
    // the same line.
    const qreal y = re->edit->verticalScrollBar()->value() + 0.5;
    int first = 0;
    for (size_t i = 0; i < tops.size(); ++i)
        if (tops[i] <= y) first = static_cast<int>(i);
    return first;
}

// Takes any line number and brings it into range, so callers can add or subtract without checking.
// Without a widget the line is just remembered for FirstVisible.
void ScrollToLine(RichEdit* re, int line) {
    const int count = Lines(re);
    line = std::clamp(line, 0, std::max(0, count - 1));
    if (!re->edit) {
        re->topLine = line;
        return;
    }
    const std::vector<qreal> tops = LineTops(re->edit);
    if (tops.empty()) return;
    QScrollBar* vs = re->edit->verticalScrollBar();
    // The clamp above used the count from the same layout, so the index fits. Near the end the
    // scroll bar's maximum wins, and the line asked for may then stand below the top.
    vs->setValue(std::min(vs->maximum(), static_cast<int>(tops[static_cast<size_t>(line)] + 0.5)));
}

// A column is the average character width of the default font, whatever fonts the runs use.
// Negative counts go left.
void ScrollColumns(RichEdit* re, int columns) {
    if (!re->edit || !columns) return;
    QScrollBar* hs = re->edit->horizontalScrollBar();
    const int w = QFontMetrics(re->edit->document()->defaultFont()).averageCharWidth();
    hs->setValue(std::clamp(hs->value() + columns * w, hs->minimum(), hs->maximum()));
}

// Line steps go through FirstVisible and ScrollToLine, and so also work without a widget. Page
// steps and thumb positions depend on the scroll bar's geometry and do nothing without one.
LRESULT VScroll(RichEdit* re, WPARAM wParam) {
    const int code = LOWORD(wParam);
    QScrollBar* vs = re->edit ? re->edit->verticalScrollBar() : nullptr;
    switch (code) {
        case SB_LINEUP: ScrollToLine(re, FirstVisible(re) - 1); break;
        case SB_LINEDOWN: ScrollToLine(re, FirstVisible(re) + 1); break;
        case SB_PAGEUP:
            if (vs) vs->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case SB_PAGEDOWN:
            if (vs) vs->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case SB_TOP: ScrollToLine(re, 0); break;
        case SB_BOTTOM:
            if (vs)
                vs->setValue(vs->maximum());
            else
                ScrollToLine(re, Lines(re) - 1);
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            if (vs) vs->setValue(std::clamp<int>(HIWORD(wParam), vs->minimum(), vs->maximum()));
            break;
        default: break;
    }
    return 0;
}

LRESULT CALLBACK RichEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    RichEdit* re = Get(hwnd);
    // Messages can arrive before WM_NCCREATE and after the state is gone; the default procedure
    // answers those. WM_NCCREATE makes the state, which the window owns until WM_NCDESTROY.
    if (!re) {
        if (msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wParam, lParam);
        re = new RichEdit;
        re->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(re));
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            // The window name given at creation is the first content, and it may be RTF.
            if (cs && cs->lpszName && *cs->lpszName) LoadText(re, cs->lpszName);
            return 0;
        }
        case WM_NCDESTROY: {
            // Cleared first, so that a message sent while the widget is being torn down finds no
            // state instead of a deleted one.
            SetWindowLongPtrW(hwnd, 0, 0);
            if (plt_gui::WindowWidget* w = plt_gui::WidgetOf(hwnd)) w->setFocusProxy(nullptr);
            // If the parent widget has already taken the edit with it, the pointer is null here
            // and the delete does nothing.
            delete re->edit.data();
            delete re;
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        case WM_SIZE:
            // Usually the first message at which the widget exists. The edit must be made before
            // it can be placed; on later sizes just the placing has an effect.
            EnsureEdit(re);
            PlaceEdit(re);
            return 0;
        case WM_SETFOCUS:
            if (re->edit) re->edit->setFocus(Qt::OtherFocusReason);
            return 0;
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL;
        case WM_SETTEXT: LoadText(re, reinterpret_cast<LPCWSTR>(lParam)); return TRUE;
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(re->text.size());
        case WM_GETTEXT: {
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            if (!out || wParam == 0) return 0;
            // wParam counts the terminator too. With five characters stored and a wParam of 4,
            // three are copied and 3 is returned.
            const size_t n = std::min(re->text.size(), static_cast<size_t>(wParam) - 1);
            std::wmemcpy(out, re->text.data(), n);
            out[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        case WM_SETFONT:
            re->font = reinterpret_cast<HFONT>(wParam);
            if (re->edit) {
                re->edit->document()->setDefaultFont(PLT_GetQtFont(re->font));
                // The low word of lParam is the sender's wish to redraw at once.
                if (LOWORD(lParam)) Render(re);
            }
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(re->font);
        case WM_COPY:
            if (re->edit) re->edit->copy();
            return 0;
        case EM_STREAMIN: return StreamIn(re, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
        case EM_STREAMOUT: return StreamOut(re, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
        case EM_EXLIMITTEXT:
            // A value of zero or less stands for the default. The new limit does not touch the
            // text already stored; the next load cuts to it.
            re->limit = lParam > 0 ? static_cast<LONG>(std::min<LPARAM>(lParam, 0x7FFFFFFF)) : kExLimitDefault;
            return 0;
        case EM_LIMITTEXT:
            re->limit = wParam > 0 ? static_cast<LONG>(std::min<WPARAM>(wParam, 0x7FFFFFFF)) : kExLimitDefault;
            return 0;
        case EM_GETLIMITTEXT: return re->limit;
        case EM_SETBKGNDCOLOR: {
            // The return value is the colour in effect until now, so it is worked out before the
            // fields change.
            const COLORREF old = re->sysBackground ? GetSysColor(COLOR_WINDOW) : re->background;
            re->sysBackground = wParam != 0;
            re->background = static_cast<COLORREF>(lParam);
            ApplyBackground(re);
            return static_cast<LRESULT>(old);
        }
        case EM_SETREADONLY: {
            const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            // The style is updated even without a widget, because EnsureEdit reads it when it
            // makes the edit later.
            SetWindowLongW(hwnd, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
            if (re->edit) re->edit->setReadOnly(wParam != 0);
            return TRUE;
        }
        case EM_GETLINECOUNT: return Lines(re);
        case EM_GETFIRSTVISIBLELINE: return FirstVisible(re);
        case EM_LINESCROLL:
            ScrollColumns(re, static_cast<int>(wParam));
            // Lines are counted from the one now at the top, so a negative lParam scrolls up.
            ScrollToLine(re, FirstVisible(re) + static_cast<int>(lParam));
            return TRUE;
        case EM_SCROLLCARET: return 0;
        case WM_VSCROLL: return VScroll(re, wParam);
        case WM_HSCROLL:
            if (LOWORD(wParam) == SB_LINELEFT) ScrollColumns(re, -1);
            if (LOWORD(wParam) == SB_LINERIGHT) ScrollColumns(re, 1);
            return 0;
        case EM_EXGETSEL: {
            if (auto* r = reinterpret_cast<CHARRANGE*>(lParam)) *r = re->sel;
            return 0;
        }
        case EM_EXSETSEL: {
            if (auto* r = reinterpret_cast<const CHARRANGE*>(lParam)) {
                const LONG len = static_cast<LONG>(re->text.size());
                // A negative end stands for the end of the text: with ten characters, 0 and -1
                // become 0 and 10. Larger values are cut to the length.
                re->sel.cpMin = r->cpMin < 0 ? len : std::min(r->cpMin, len);
                re->sel.cpMax = r->cpMax < 0 ? len : std::min(r->cpMax, len);
            }
            return re->sel.cpMax;
        }
        case EM_SETSEL: {
            const LONG len = static_cast<LONG>(re->text.size());
            const LONG a = static_cast<LONG>(static_cast<INT_PTR>(wParam)), b = static_cast<LONG>(lParam);
            re->sel.cpMin = a < 0 ? len : std::min(a, len);
            re->sel.cpMax = b < 0 ? len : std::min(b, len);
            return 0;
        }
        case EM_GETSEL:
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(re->sel.cpMin);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(re->sel.cpMax);
            // The result has just 16 bits for each end; the full values go out through the two
            // pointers.
            return MAKELRESULT(re->sel.cpMin, re->sel.cpMax);
        // These are accepted without effect, so that a program setting them up at start gets an
        // answer.
        case EM_SETEVENTMASK:
        case EM_GETEVENTMASK:
        case EM_SETOPTIONS:
        case EM_GETOPTIONS:
        case EM_HIDESELECTION:
        case EM_SETTARGETDEVICE: return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Runs while the program's static objects are set up. It stores what to do when riched32.dll is
// loaded; the class itself is registered at that time.
const bool g_builtin = PLT_RegisterBuiltinLibrary(L"riched32.dll", [] { PLT_RegisterRichEditClass(); });

}  // namespace

BOOL PLT_RegisterRichEditClass() {
    (void)g_builtin;
    WNDCLASSEXW probe{};
    probe.cbSize = sizeof probe;
    // A second registration of the same name would fail, so an existing class counts as success
    // and repeated calls do no harm.
    if (GetClassInfoExW(nullptr, RICHEDIT_CLASS10W, &probe)) return TRUE;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = RichEditProc;
    // Room for the pointer that Get reads at offset 0.
    wc.cbWndExtra = sizeof(RichEdit*);
    // Windows takes a system colour index plus one in place of a brush handle.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = RICHEDIT_CLASS10W;
    return RegisterClassExW(&wc) != 0 ? TRUE : FALSE;
}
