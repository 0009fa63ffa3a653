// "Static": labels, icons, frames and rectangles. Painted here rather than by
// QLabel, since the Windows rules (the '&' prefix, end ellipsis, the frame
// kinds, colours from WM_CTLCOLORSTATIC) are simpler to follow directly.
#include <QFontMetrics>
#include <QPainter>

#include <utility>

#include "platform/gui/gdi_internal.h"
#include "platform/gui/std_controls.h"

namespace plt_ctl {

namespace {

QColor Sys(int index) { return ToQColor(GetSysColor(index)); }

class StaticWidget;

// Holds what is to be shown. Messages change the fields and ask for an update, and StaticWidget
// reads them when it next paints.
class StaticControl : public Control {
public:
    using Control::Control;
    QWidget* Build(const CREATESTRUCTW& cs) override;
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void ApplyColors(const Colors& c) override {
        colors = c;
        if (widget) widget->update();
    }
    void Attached() override {
        // Without SS_NOTIFY a static is transparent to the mouse: clicks
        // belong to whatever lies below, as HTTRANSPARENT does on Windows.
        const bool notify = Style() & SS_NOTIFY;
        // The host widget takes the mouse only with SS_NOTIFY. The inner widget never does, so a
        // click on the label reaches the host and comes back as a window message.
        if (QWidget* host = plt_gui::WidgetOf(hwnd)) host->setAttribute(Qt::WA_TransparentForMouseEvents, !notify);
        if (widget) widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

    Colors colors;
    // Set by STM_SETICON or STM_SETIMAGE, which hand the previous handle back to the sender; it is
    // not destroyed here.
    HICON icon = nullptr;
    HBITMAP bitmap = nullptr;  // SS_BITMAP: drawn, never owned
    // A copy of the window text for painting, filled by Build and kept current by WM_SETTEXT.
    QString text;
};

class StaticWidget : public QWidget {
public:
    explicit StaticWidget(StaticControl* c) : control(c) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    StaticControl* control;

protected:
    // Paints in layers: background first, then the plain rectangles and frames, which return at
    // once, then the sunken edge, and last the icon, bitmap, owner-drawn image or text inside it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const DWORD style = control->Style();
        // The type is a number within the mask, not a set of bits, so it is compared as a whole.
        // SS_SUNKEN, SS_CENTERIMAGE and SS_NOPREFIX are separate bits that combine with it.
        const DWORD type = style & SS_TYPEMASK;
        const Colors& c = control->colors;
        QRect r = rect();
        // Without a colour, or with a transparent one, nothing is filled and the parent's
        // background stays visible.
        if (c.set && !c.transparent) p.fillRect(r, c.back);
        auto frame = [&](const QColor& color) {
            p.setPen(color);
            p.setBrush(Qt::NoBrush);
            // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width
            // and height. Taking one off keeps a 50x20 frame within columns 0 to 49 and rows 0 to
            // 19.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        };
        switch (type) {
            case SS_BLACKRECT: p.fillRect(r, Sys(COLOR_WINDOWFRAME)); return;
            case SS_GRAYRECT: p.fillRect(r, Sys(COLOR_BTNSHADOW)); return;
            case SS_WHITERECT: p.fillRect(r, Sys(COLOR_WINDOW)); return;
            case SS_BLACKFRAME: frame(Sys(COLOR_WINDOWFRAME)); return;
            case SS_GRAYFRAME: frame(Sys(COLOR_BTNSHADOW)); return;
            case SS_WHITEFRAME: frame(Sys(COLOR_WINDOW)); return;
            // Two outlines one pixel apart make the groove: in a 50x20 control the shadow spans
            // columns 0 to 48 and the highlight columns 1 to 49.
            case SS_ETCHEDFRAME:
                p.setPen(Sys(COLOR_BTNSHADOW));
                p.drawRect(r.adjusted(0, 0, -2, -2));
                p.setPen(Sys(COLOR_BTNHIGHLIGHT));
                p.drawRect(r.adjusted(1, 1, -1, -1));
                return;
            case SS_ETCHEDHORZ:
                p.setPen(Sys(COLOR_BTNSHADOW));
                p.drawLine(0, 0, r.width() - 1, 0);
                p.setPen(Sys(COLOR_BTNHIGHLIGHT));
                p.drawLine(0, 1, r.width() - 1, 1);
                return;
            case SS_ETCHEDVERT:
                p.setPen(Sys(COLOR_BTNSHADOW));
                p.drawLine(0, 0, 0, r.height() - 1);
                p.setPen(Sys(COLOR_BTNHIGHLIGHT));
                p.drawLine(1, 0, 1, r.height() - 1);
                return;
            default: break;
        }
        if (style & SS_SUNKEN) {
            p.setPen(Sys(COLOR_BTNSHADOW));
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(Sys(COLOR_BTNHIGHLIGHT));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
            // Whatever follows has to stay clear of the edge just drawn.
            r.adjust(1, 1, -1, -1);
        }
        if (type == SS_ICON) {
            const QImage image = PLT_GetIconImage(control->icon);
            if (image.isNull()) return;
            // The image keeps its own size and starts at the top left corner; SS_CENTERIMAGE
            // centres it, and what sticks out is cut off.
            QRect target(QPoint(0, 0), image.size());
            if (style & SS_CENTERIMAGE) target.moveCenter(r.center());
            p.drawImage(target, image);
            return;
        }
        if (type == SS_BITMAP) {
            const auto bm = plt_gdi::FindAs<plt_gdi::Bitmap>(control->bitmap, OBJ_BITMAP);
            // A handle that yields no bitmap, or an empty one, leaves only the background and the
            // edge.
            if (!bm || bm->image.isNull()) return;
            QRect target(QPoint(0, 0), bm->image.size());
            if (style & SS_CENTERIMAGE) target.moveCenter(r.center());
            p.drawImage(target, bm->image);
            return;
        }
        if (type == SS_OWNERDRAW) {
            const QImage image = DrawItem(control, ODT_STATIC, 0, ODA_DRAWENTIRE, isEnabled() ? 0 : ODS_DISABLED,
                                          size(), 0, Sys(COLOR_BTNFACE));
            p.drawImage(0, 0, image);
            return;
        }
        int flags = 0;
        switch (type) {
            case SS_CENTER: flags = Qt::AlignHCenter | Qt::TextWordWrap; break;
            case SS_RIGHT: flags = Qt::AlignRight | Qt::TextWordWrap; break;
            case SS_SIMPLE:
            case SS_LEFTNOWORDWRAP: flags = Qt::AlignLeft; break;
            default: flags = Qt::AlignLeft | Qt::TextWordWrap; break;
        }
        flags |= (style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
        // With the prefix on, "&File" shows as "File" with the F underlined; with SS_NOPREFIX the
        // '&' is drawn as it is.
        if (!(style & SS_NOPREFIX)) flags |= Qt::TextShowMnemonic;
        QString text = control->text;
        if (style & SS_ELLIPSISMASK) {
            // Each ellipsis style shortens the text on the right to fit one line, so wrapping has
            // to go. The mnemonic flag is passed on so that a hidden '&' takes up no width.
            flags &= ~Qt::TextWordWrap;
            const QFontMetrics fm(font());
            text = fm.elidedText(text, Qt::ElideRight, r.width(), flags & Qt::TextShowMnemonic);
        }
        p.setFont(font());
        QColor ink = c.set ? c.text : palette().color(QPalette::WindowText);
        // Comes last, so a disabled label is grey even when WM_CTLCOLORSTATIC gave it a colour.
        if (!isEnabled()) ink = Sys(COLOR_GRAYTEXT);
        p.setPen(ink);
        p.drawText(r, flags, text);
    }
};

QWidget* StaticControl::Build(const CREATESTRUCTW& cs) {
    // The name can be a resource number such as 101 in place of a pointer, and reading that as a
    // string would crash.
    if (cs.lpszName && !IS_INTRESOURCE(cs.lpszName)) text = ToQ(cs.lpszName);
    return new StaticWidget(this);
}

LRESULT StaticControl::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_NCHITTEST: return (Style() & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_SETTEXT: {
            // Runs before the comparison, so the window's own text is stored even when the early
            // return below skips the repaint.
            const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
            // A label set every tick mostly gets the text it already shows:
            // drawn again, it would come out pixel for pixel the same.
            QString now = ToQ(reinterpret_cast<LPCWSTR>(lParam));
            if (now == text) return r;
            text = std::move(now);
            if (widget) widget->update();
            return r;
        }
        case STM_SETIMAGE:
            // Bitmaps have a field of their own; icons and cursors fall through and share the
            // STM_SETICON path, which turns other image types away with 0.
            if (wParam == IMAGE_BITMAP) {
                HBITMAP old = bitmap;
                bitmap = reinterpret_cast<HBITMAP>(lParam);
                if (widget) widget->update();
                return reinterpret_cast<LRESULT>(old);
            }
            [[fallthrough]];
        case STM_SETICON: {
            if (msg == STM_SETIMAGE && wParam != IMAGE_ICON && wParam != IMAGE_CURSOR) return 0;
            HICON old = icon;
            // STM_SETICON carries the handle in wParam; STM_SETIMAGE has the image type there and
            // the handle in lParam.
            icon = reinterpret_cast<HICON>(msg == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
            if (widget) widget->update();
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETICON: return reinterpret_cast<LRESULT>(icon);
        case STM_GETIMAGE:
            if (wParam == IMAGE_BITMAP) return reinterpret_cast<LRESULT>(bitmap);
            return wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(icon) : 0;
        case WM_LBUTTONDOWN:
            if (Style() & SS_NOTIFY) Notify(STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (Style() & SS_NOTIFY) Notify(STN_DBLCLK);
            return 0;
        case WM_ENABLE:
            if (Style() & SS_NOTIFY) Notify(wParam ? STN_ENABLE : STN_DISABLE);
            // Needed with or without SS_NOTIFY, since the text colour depends on the enabled
            // state.
            if (widget) widget->update();
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR: return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_STYLECHANGED:
            // The change may have switched SS_NOTIFY, so the mouse transparency is worked out
            // again.
            Attached();
            if (widget) widget->update();
            return Common(msg, wParam, lParam);
        default: return Common(msg, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ClassProc<StaticControl>(hwnd, msg, wParam, lParam);
}

}  // namespace plt_ctl
