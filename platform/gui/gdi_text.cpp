// Text output and measurement. DrawTextW lays text out by the Windows
// rules itself (lines, word breaks, '&' prefixes, ellipsis) rather than
// with Qt's flags, so layouts measured with GetTextExtentPoint32W match.
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QPagedPaintDevice>
#include <QTextLayout>
#include <QThread>

#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gui/gdi_internal.h"

using namespace plt_gdi;

namespace {

QString ToQ(LPCWSTR text, int count) { return QString::fromWCharArray(text, count); }

QFontMetrics Metrics(const Dc& dc) {
    QFont f = DcFont(dc);
    if (dc.kind == DcKind::Printer) return QFontMetrics(f, dc.printer);
    return QFontMetrics(f);
}

// A text cell's ascent and descent on the DC, as fm (the DC's metrics)
// gives them; the screen's are kept with the font.
void Cell(const Dc& dc, const QFontMetrics& fm, int* ascent, int* descent) {
    if (dc.kind == DcKind::Printer || !dc.st.font) {
        *ascent = fm.ascent();
        *descent = fm.descent();
        return;
    }
    Font& font = *dc.st.font;
    int a = font.screenAscent.load(std::memory_order_relaxed), d = font.screenDescent.load(std::memory_order_relaxed);
    if (a < 0 || d < 0) {
        a = fm.ascent();
        d = fm.descent();
        font.screenDescent.store(d, std::memory_order_relaxed);
        font.screenAscent.store(a, std::memory_order_relaxed);
    }
    *ascent = a;
    *descent = d;
}

// Qt's seeded string hash costs more than a lookup should here (over
// 100 ns for a short label on some machines); the standard library's hash
// of the same UTF-16 units costs a few.
struct TextHash {
    size_t operator()(const QString& s) const noexcept {
        return std::hash<std::u16string_view>{}(
            std::u16string_view(reinterpret_cast<const char16_t*>(s.constData()), static_cast<size_t>(s.size())));
    }
};

// The widths of texts already measured on the screen, per cached font
// (Font::cacheId): a window measures and draws the same labels on every
// repaint, and shaping them again each time is most of the cost of a text.
class Widths {
public:
    int Of(const Dc& dc, const QFontMetrics& fm, const QString& s) {
        const uint32_t id = dc.kind == DcKind::Printer || !dc.st.font ? 0 : dc.st.font->cacheId;
        if (id == 0) return fm.horizontalAdvance(s);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (id <= known_.size())
                if (auto it = known_[id - 1].find(s); it != known_[id - 1].end()) return it->second;
        }
        const int width = fm.horizontalAdvance(s);
        std::lock_guard<std::mutex> hold(lock_);
        if (++count_ > kMax) {
            known_.clear();
            count_ = 1;
        }
        if (known_.size() < id) known_.resize(id);
        known_[id - 1].insert_or_assign(s, width);
        return width;
    }

private:
    static constexpr size_t kMax = 16384;  // then it starts afresh
    std::mutex lock_;
    std::vector<std::unordered_map<QString, int, TextHash>> known_;
    size_t count_ = 0;
};

int Advance(const Dc& dc, const QFontMetrics& fm, const QString& s) {
    static Widths* widths = new Widths;  // never destroyed: text may be measured at exit
    return widths->Of(dc, fm, s);
}

// Texts drawn before, laid out into glyph runs, per cached font: a window
// draws the same labels on every repaint, and shaping them again each time
// costs more than drawing them. Glyph runs draw the very pixels drawText
// does, but for underlines and strike-outs, which they draw otherwise, and
// for text that bidirectional reordering or a line separator could change,
// left to drawText. Only the GUI thread keeps them: the font engines they
// hold belong to the thread that made them.
class Layouts {
public:
    // A text drawn over a plain background, as it came out: the same text
    // in the same colour over the same colour comes out the same, so the
    // next time its pixels are put in place without drawing.
    struct Stamp {
        QRgb pen, ground;
        QImage::Format format;
        bool usable;               // false: drawn aside it came out otherwise, or past its ink box
        std::vector<QRgb> pixels;  // the ink box, row by row
    };

    // A text is laid out the second time it is drawn and stamped the third:
    // one drawn only once (a value that keeps changing) costs no more than
    // before.
    struct Text {
        int width = -1;  // Advance, once laid out
        bool laid = false;
        QList<QGlyphRun> runs;  // origin on the baseline at the text's start
        // Holds every pixel the runs may touch, from the glyphs' boxes with
        // a margin for hinting and smoothing; same origin.
        QRect ink;
        int drawn = 0;  // times drawn from its runs
        std::vector<Stamp> stamps;
    };

    // Room for stamps, so that a program drawing many texts in many
    // colours does not grow without end.
    bool MayStamp(const Text& text) {
        const size_t bytes = static_cast<size_t>(text.ink.width()) * text.ink.height() * sizeof(QRgb);
        if (text.stamps.size() >= kStampsPerText || stampBytes_ + bytes > kStampBytes) return false;
        stampBytes_ += bytes;
        return true;
    }

    Text* Of(const Dc& dc, const QFont& font, const QFontMetrics& fm, const QString& s) {
        const uint32_t id = dc.kind == DcKind::Printer || !dc.st.font ? 0 : dc.st.font->cacheId;
        if (id == 0 || font.underline() || font.strikeOut() || !Plain(s)) return nullptr;
        const QCoreApplication* app = QCoreApplication::instance();
        if (!app || app->thread() != QThread::currentThread()) return nullptr;
        if (id <= known_.size())
            if (auto it = known_[id - 1].find(s); it != known_[id - 1].end()) {
                Text& text = it->second;
                if (!text.laid) {
                    text.runs = Lay(font, s);
                    text.ink = Ink(text.runs);
                    text.width = Advance(dc, fm, s);
                    text.laid = true;
                }
                return &text;
            }
        if (++count_ > kMax) {
            known_.clear();
            count_ = 1;
            stampBytes_ = 0;
        }
        if (known_.size() < id) known_.resize(id);
        // Not measured yet: a value that keeps changing, drawn from the
        // left, is never measured at all.
        known_[id - 1].insert_or_assign(s, Text{});
        return nullptr;  // seen once: drawn as any text
    }

private:
    // Left-to-right scripts without controls.
    static bool Plain(const QString& s) {
        for (QChar c : s)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0) || c.unicode() >= 0x590) return false;
        return true;
    }

    static QList<QGlyphRun> Lay(const QFont& font, const QString& s) {
        QTextLayout layout(s, font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        QList<QGlyphRun> runs = layout.glyphRuns();
        const qreal base = line.ascent();
        for (QGlyphRun& run : runs) {
            QList<QPointF> at = run.positions();
            for (QPointF& p : at) p.ry() -= base;
            run.setPositions(at);
        }
        return runs;
    }

    // The glyphs' boxes, whole pixels, with kInkMargin around them.
    static QRect Ink(const QList<QGlyphRun>& runs) {
        QRectF box;
        for (const QGlyphRun& run : runs) {
            const QRawFont raw = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> at = run.positions();
            for (qsizetype i = 0; i < glyphs.size() && i < at.size(); ++i)
                box |= raw.boundingRect(glyphs[i]).translated(at[i]);
        }
        if (box.isEmpty()) return QRect(0, 0, 1, 1).adjusted(-kInkMargin, -kInkMargin, kInkMargin, kInkMargin);
        return box.toAlignedRect().adjusted(-kInkMargin, -kInkMargin, kInkMargin, kInkMargin);
    }

    static constexpr int kInkMargin = 2;
    static constexpr size_t kMax = 4096;  // then it starts afresh
    static constexpr size_t kStampsPerText = 4;
    static constexpr size_t kStampBytes = 8u << 20;
    std::vector<std::unordered_map<QString, Text, TextHash>> known_;
    size_t count_ = 0;
    size_t stampBytes_ = 0;
};

Layouts& TheLayouts() {
    static Layouts* layouts = new Layouts;  // never destroyed: its fonts would outlive Qt's
    return *layouts;
}

Layouts::Text* LaidOut(const Dc& dc, const QFont& font, const QFontMetrics& fm, const QString& s) {
    return TheLayouts().Of(dc, font, fm, s);
}

// The pixels of a picture DC under a logical box: box gets the box in
// picture pixels, shown the part of it inside the picture. True when the
// clip leaves all of that part (nothing of it is clipped) and it is all one
// colour, which goes to ground.
bool PlainUnder(Dc& dc, const QRect& logical, QRect* box, QRect* shown, QRgb* ground) {
    const QImage* image = dc.Target();
    if (!image || image->isNull() || image->devicePixelRatio() != 1.0) return false;
    const QImage::Format f = image->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied) return false;
    const QPoint toPixels = dc.kind == DcKind::Image ? dc.origin : QPoint();
    const QRect pix = logical.translated(dc.st.viewportOrg.x, dc.st.viewportOrg.y).translated(toPixels);
    const QRect part = pix & image->rect();
    if (part.isEmpty()) return false;
    QRegion clip;
    if (EffectiveClip(dc, &clip)) {
        const QRect device = part.translated(-toPixels);
        bool inOne = false;
        for (const QRect& r : clip)
            if (r.contains(device)) {
                inOne = true;
                break;
            }
        if (!inOne && !QRegion(device).subtracted(clip).isEmpty()) return false;
    }
    const QRgb c = reinterpret_cast<const QRgb*>(image->constScanLine(part.top()))[part.left()];
    for (int row = part.top(); row <= part.bottom(); ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image->constScanLine(row));
        for (int col = part.left(); col <= part.right(); ++col)
            if (line[col] != c) return false;
    }
    *box = pix;
    *shown = part;
    *ground = c;
    return true;
}

// A stamp of a text: drawn aside over a plain ground and over its opposite,
// with room around, the text may change nothing outside its ink box, and
// over ground it must come out as it did in the picture (the part shown of
// box). Empty when it may not be stamped.
// Where a text goes: its reference point (logical), its turn, and the
// runs' origin from the reference point.
struct Placement {
    int x, y, esc, ox, base;
};

// The painter's moves PaintRun makes for the text.
void Place(QPainter& p, const Placement& at) {
    p.translate(at.x, at.y);
    if (at.esc) p.rotate(-at.esc / 10.0);
}

// A box given from the runs' origin, as it lands (logical), whole pixels.
QRect Landed(const Placement& at, const QRect& box) {
    QTransform t;
    t.translate(at.x, at.y);
    if (at.esc) t.rotate(-at.esc / 10.0);
    t.translate(at.ox, at.base);
    return t.mapRect(QRectF(box)).toAlignedRect();
}

// corner: where the ink box's corner lands (logical).
std::vector<QRgb> StampOf(const QImage& picture, const QRect& box, const QRect& shown, QRgb ground, QRgb pen,
                          const Layouts::Text& text, const Placement& at, QPoint corner) {
    constexpr int kRoom = 4;
    const QRect inner(kRoom, kRoom, box.width(), box.height());
    std::vector<QRgb> stamp;
    for (const QRgb under : {ground, ground ^ 0x00FFFFFFu}) {
        QImage scratch(box.width() + 2 * kRoom, box.height() + 2 * kRoom, picture.format());
        scratch.fill(under);
        {
            QPainter p(&scratch);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setRenderHint(QPainter::TextAntialiasing, true);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setPen(QColor::fromRgb(pen));
            p.translate(kRoom - corner.x(), kRoom - corner.y());
            Place(p, at);
            for (const QGlyphRun& run : text.runs) p.drawGlyphRun(QPointF(at.ox, at.base), run);
        }
        for (int row = 0; row < scratch.height(); ++row) {
            const QRgb* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(row));
            const bool inRows = row >= inner.top() && row <= inner.bottom();
            const int y = box.top() + row - kRoom;  // picture row
            const QRgb* drawn = inRows && y >= shown.top() && y <= shown.bottom()
                                    ? reinterpret_cast<const QRgb*>(picture.constScanLine(y))
                                    : nullptr;
            for (int col = 0; col < scratch.width(); ++col) {
                if (!inRows || col < inner.left() || col > inner.right()) {
                    if (line[col] != under) return {};
                    continue;
                }
                const int x = box.left() + col - kRoom;  // picture column
                if (under == ground && drawn && x >= shown.left() && x <= shown.right() && line[col] != drawn[x])
                    return {};
            }
            if (under == ground && inRows) stamp.insert(stamp.end(), line + inner.left(), line + inner.right() + 1);
        }
    }
    return stamp;
}

// Text the glyph runs do not draw: through Qt's own layout, character by
// character where the caller gives the advances.
void DrawPlain(QPainter& p, const QFont& font, const QString& s, int ox, int base, const INT* dx) {
    p.setFont(font);
    if (!dx) {
        p.drawText(QPoint(ox, base), s);
        return;
    }
    int at = ox;
    for (int i = 0; i < s.size(); ++i) {
        p.drawText(QPoint(at, base), QString(s[i]));
        at += dx[i];
    }
}

// One run of text at a reference point, by the DC's alignment, rotation,
// colours and background mode. clip (logical) bounds it when given; with
// boxOnly, a clip that holds all the text may reach is no clip at all.
void PaintRun(Dc& dc, int x, int y, const QString& s, UINT align, const QRect* clip, const INT* dx,
              bool boxOnly = false) {
    QFont font = DcFont(dc);
    QFontMetrics fm = dc.kind == DcKind::Printer ? QFontMetrics(font, dc.printer) : QFontMetrics(font);
    const int esc = dc.st.font->log.lfEscapement;
    // Turned a quarter, a half or three quarters, glyph runs still draw
    // what drawText does; at other angles they may place marks otherwise.
    const bool square = esc == 0 || esc == 900 || esc == 1800 || esc == 2700;
    Layouts::Text* laid = dx || !square ? nullptr : LaidOut(dc, font, fm, s);
    // The width places a text set from the centre or the right, and bounds
    // an opaque background; shaping a text only to learn it is wasted on
    // one drawn from the left.
    int width = 0;
    if (dx)
        for (int i = 0; i < s.size(); ++i) width += dx[i];
    else if (laid)
        width = laid->width;
    else if ((align & (TA_RIGHT | TA_CENTER)) || dc.st.bkMode == OPAQUE)
        width = Advance(dc, fm, s);
    int ascent, descent;
    Cell(dc, fm, &ascent, &descent);
    int ox = (align & TA_CENTER) == TA_CENTER ? -width / 2 : (align & TA_RIGHT) ? -width : 0;
    int base = (align & TA_BASELINE) == TA_BASELINE ? 0 : (align & TA_BOTTOM) ? -descent : ascent;
    // Laid-out text stays inside its ink box and its cell (logical).
    const Placement at{x, y, esc, ox, base};
    const QRect cell = Landed(at, QRect(0, -ascent, width, ascent + descent));
    const QRect ink = laid ? Landed(at, laid->ink) : QRect();
    // A box drawn text goes in (a label, a panel's value) mostly holds it
    // whole: cutting nothing, it keeps the text from no stamp.
    if (boxOnly && clip && laid && clip->contains(ink | cell)) clip = nullptr;
    // Over a plain background, transparent, unclipped: a stamp of the same
    // text, colours and picture format is put in place; without one, the
    // text drawn now becomes one.
    Layouts::Stamp* stamp = nullptr;
    QRect box, shown;
    QRgb ground = 0;
    const QRgb pen = qRgb(GetRValue(dc.st.textColor), GetGValue(dc.st.textColor), GetBValue(dc.st.textColor));
    // Qt turns by exact quarters, but not by a half: moved elsewhere a text
    // turned upside down may fall on the pixels otherwise.
    const bool plain = laid && esc != 1800 && !clip && dc.st.bkMode == TRANSPARENT &&
                       PlainUnder(dc, ink, &box, &shown, &ground);
    if (plain) {
        const QImage::Format format = dc.Target()->format();
        for (Layouts::Stamp& s2 : laid->stamps)
            if (s2.pen == pen && s2.ground == ground && s2.format == format) stamp = &s2;
        if (stamp && stamp->usable) {
            QImage& image = *dc.Target();
            const QRgb* from = stamp->pixels.data() + static_cast<size_t>(shown.top() - box.top()) * box.width() +
                               (shown.left() - box.left());
            for (int row = shown.top(); row <= shown.bottom(); ++row, from += box.width())
                std::copy(from, from + shown.width(), reinterpret_cast<QRgb*>(image.scanLine(row)) + shown.left());
            return;
        }
    }
    {
        const QRect reach = (ink | cell).translated(dc.st.viewportOrg.x, dc.st.viewportOrg.y);
        PaintScope ps(dc, ink.isNull() || dx ? nullptr : &reach);
        if (!ps.ok()) return;
        if (clip) ps->setClipRect(*clip, Qt::IntersectClip);
        const bool moved = ps->deviceTransform().type() <= QTransform::TxTranslate;  // not scaled
        Place(*ps, at);
        if (dc.st.bkMode == OPAQUE)
            ps->fillRect(QRect(ox, base - ascent, width, ascent + descent), ToQColor(dc.st.bkColor));
        ps->setPen(ToQColor(dc.st.textColor));
        if (!laid || !moved) {
            DrawPlain(*ps, font, s, ox, base, dx);
            return;
        }
        for (const QGlyphRun& run : laid->runs) ps->drawGlyphRun(QPointF(ox, base), run);
    }
    if (plain && !stamp && laid->drawn++ > 0 && TheLayouts().MayStamp(*laid)) {
        const QImage& image = *dc.Target();
        std::vector<QRgb> pixels = StampOf(image, box, shown, ground, pen, *laid, at, ink.topLeft());
        const bool usable = !pixels.empty();
        laid->stamps.push_back(Layouts::Stamp{pen, ground, image.format(), usable, std::move(pixels)});
    }
}

struct Line {
    QString text;
    int prefixAt = -1;  // the character that '&' underlines
};

// '&&' is one '&'; '&x' underlines x.
Line StripPrefix(const QString& s, bool noPrefix) {
    Line line;
    if (noPrefix) {
        line.text = s;
        return line;
    }
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != u'&') line.prefixAt = (int)line.text.size();
        } else if (s[i] == u'&') {
            continue;
        }
        line.text.append(s[i]);
    }
    return line;
}

// Greedy breaks at spaces; a word wider than the box keeps a line of its own.
std::vector<QString> BreakWords(const QString& para, const QFontMetrics& fm, int width) {
    std::vector<QString> out;
    QString current;
    int i = 0, n = (int)para.size();
    while (i < n) {
        int j = i;
        while (j < n && para[j] != u' ') ++j;
        int k = j;
        while (k < n && para[k] == u' ') ++k;
        QString word = para.mid(i, j - i);
        QString trial = current.isEmpty() ? word : current + word;
        if (!current.isEmpty() && fm.horizontalAdvance(trial) > width) {
            while (current.endsWith(u' ')) current.chop(1);
            out.push_back(current);
            current = word;
        } else {
            current = trial;
        }
        current += para.mid(j, k - j);
        i = k;
    }
    while (current.endsWith(u' ')) current.chop(1);
    out.push_back(current);
    return out;
}

QString Ellipsis(const QString& s, const QFontMetrics& fm, int width) {
    if (fm.horizontalAdvance(s) <= width) return s;
    QString cut = s;
    while (!cut.isEmpty() && fm.horizontalAdvance(cut + QStringLiteral("...")) > width) cut.chop(1);
    return cut + QStringLiteral("...");
}

}  // namespace

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
    auto dc = FindDc(hdc);
    if (!dc || (!text && count)) return FALSE;
    if (dc->st.textAlign & TA_UPDATECP) {
        x = dc->st.pos.x;
        y = dc->st.pos.y;
    }
    if (dc->emf) {
        emf::Text(*dc, x, y, options, rect, std::wstring(text ? text : L"", count));
    } else {
        if ((options & ETO_OPAQUE) && rect) {
            PaintScope ps(*dc);
            if (ps.ok())
                ps->fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
                             ToQColor(dc->st.bkColor));
        }
        QRect clip;
        if ((options & ETO_CLIPPED) && rect) clip = QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        if (count) PaintRun(*dc, x, y, ToQ(text, (int)count), dc->st.textAlign, clip.isNull() ? nullptr : &clip, dx);
    }
    if (dc->st.textAlign & TA_UPDATECP) {
        SIZE sz{};
        GetTextExtentPoint32W(hdc, text, (int)count, &sz);
        dc->st.pos.x += sz.cx;
    }
    return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
    if (count < 0) return FALSE;
    return ExtTextOutW(hdc, x, y, 0, nullptr, text, (UINT)count, nullptr);
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
    auto dc = FindDc(hdc);
    if (!dc || !size || count < 0 || (!text && count)) return FALSE;
    QFontMetrics fm = Metrics(*dc);
    size->cx = count ? Advance(*dc, fm, ToQ(text, count)) : 0;
    int ascent, descent;
    Cell(*dc, fm, &ascent, &descent);
    size->cy = ascent + descent;
    return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    auto dc = FindDc(hdc);
    if (!dc || !tm) return FALSE;
    QFont f = DcFont(*dc);
    QFontMetrics fm = Metrics(*dc);
    const LOGFONTW& lf = dc->st.font->log;
    *tm = TEXTMETRICW{};
    tm->tmAscent = fm.ascent();
    tm->tmDescent = fm.descent();
    tm->tmHeight = tm->tmAscent + tm->tmDescent;
    int em = f.pixelSize() > 0 ? f.pixelSize() : tm->tmHeight;
    tm->tmInternalLeading = std::max(0, (int)tm->tmHeight - em);
    tm->tmExternalLeading = std::max(0, fm.leading());
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = dc->Dpi();
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = lf.lfItalic;
    tm->tmUnderlined = lf.lfUnderline;
    tm->tmStruckOut = lf.lfStrikeOut;
    bool fixed = QFontInfo(f).fixedPitch();
    // The bit is set for variable pitch, as on Windows.
    tm->tmPitchAndFamily = (BYTE)((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                                  (fixed ? FF_MODERN : FF_SWISS));
    tm->tmCharSet = lf.lfCharSet;
    return TRUE;
}

BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, LPABC abc) {
    auto dc = FindDc(hdc);
    if (!dc || !abc || last < first) return FALSE;
    QFontMetrics fm = Metrics(*dc);
    for (UINT c = first; c <= last; ++c) {
        QString s = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        int adv = fm.horizontalAdvance(s);
        int a = fm.leftBearing(s[0]), cc = fm.rightBearing(s[0]);
        abc[c - first] = ABC{a, (UINT)std::max(0, adv - a - cc), cc};
    }
    return TRUE;
}

BOOL GetCharABCWidthsFloatW(HDC hdc, UINT first, UINT last, LPABCFLOAT abc) {
    auto dc = FindDc(hdc);
    if (!dc || !abc || last < first) return FALSE;
    QFontMetricsF fm = dc->kind == DcKind::Printer ? QFontMetricsF(DcFont(*dc), dc->printer) : QFontMetricsF(DcFont(*dc));
    for (UINT c = first; c <= last; ++c) {
        QString s = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        qreal adv = fm.horizontalAdvance(s), a = fm.leftBearing(s[0]), cc = fm.rightBearing(s[0]);
        abc[c - first] = ABCFLOAT{(float)a, (float)(adv - a - cc), (float)cc};
    }
    return TRUE;
}

int GetTextFaceW(HDC hdc, int count, LPWSTR face) {
    auto dc = FindDc(hdc);
    if (!dc) return 0;
    const WCHAR* name = dc->st.font->log.lfFaceName;
    int n = (int)wcsnlen(name, LF_FACESIZE);
    if (!face) return n + 1;
    if (count <= 0) return 0;
    int k = std::min(n, count - 1);
    wmemcpy(face, name, (size_t)k);
    face[k] = 0;
    return k + 1;
}

int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    auto dc = FindDc(hdc);
    if (!dc || !rect || !text) return 0;
    if (count < 0) count = (int)wcslen(text);
    QString all = ToQ(text, count);
    QFontMetrics fm = Metrics(*dc);
    int lineHeight = fm.ascent() + fm.descent();
    int boxWidth = rect->right - rect->left;
    bool single = format & DT_SINGLELINE;

    std::vector<QString> paragraphs;
    if (single) {
        QString s = all;
        s.remove(u'\r');
        s.replace(u'\n', u' ');
        paragraphs.push_back(s);
    } else {
        all.remove(u'\r');
        for (const QString& p : all.split(u'\n')) paragraphs.push_back(p);
    }
    std::vector<Line> lines;
    for (QString p : paragraphs) {
        if (format & DT_EXPANDTABS) p.replace(u'\t', QString(8, u' '));
        Line stripped = StripPrefix(p, format & DT_NOPREFIX);
        if ((format & DT_WORDBREAK) && !single && boxWidth > 0 && stripped.prefixAt < 0) {
            for (const QString& piece : BreakWords(stripped.text, fm, boxWidth)) lines.push_back(Line{piece, -1});
        } else {
            lines.push_back(stripped);
        }
    }
    if (format & DT_END_ELLIPSIS)
        for (Line& l : lines) l.text = Ellipsis(l.text, fm, boxWidth);

    int total = lineHeight * (int)lines.size();
    int top = rect->top;
    if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (single && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
    int result = (single && (format & (DT_VCENTER | DT_BOTTOM))) ? top + total - rect->top : total;

    if (format & DT_CALCRECT) {
        int maxWidth = 0;
        for (const Line& l : lines) maxWidth = std::max(maxWidth, Advance(*dc, fm, l.text));
        rect->right = rect->left + maxWidth;
        rect->bottom = rect->top + total;
        return total ? total : 1;
    }

    QRect clip(rect->left, rect->top, boxWidth, rect->bottom - rect->top);
    UINT savedAlign = dc->st.textAlign;
    dc->st.textAlign = TA_LEFT | TA_TOP;
    int y = top;
    for (const Line& l : lines) {
        const int w = (format & (DT_CENTER | DT_RIGHT)) ? Advance(*dc, fm, l.text) : 0;
        int x = (format & DT_CENTER) ? rect->left + (boxWidth - w) / 2 : (format & DT_RIGHT) ? rect->right - w : rect->left;
        if (dc->emf) {
            emf::Text(*dc, x, y, (format & DT_NOCLIP) ? 0 : ETO_CLIPPED, (format & DT_NOCLIP) ? nullptr : rect,
                      l.text.toStdWString());
        } else if (!l.text.isEmpty()) {
            PaintRun(*dc, x, y, l.text, TA_LEFT | TA_TOP, (format & DT_NOCLIP) ? nullptr : &clip, nullptr, true);
            if (l.prefixAt >= 0 && !(format & DT_HIDEPREFIX)) {
                PaintScope ps(*dc);
                if (ps.ok()) {
                    if (!(format & DT_NOCLIP)) ps->setClipRect(clip, Qt::IntersectClip);
                    int x0 = x + fm.horizontalAdvance(l.text.left(l.prefixAt));
                    int x1 = x + fm.horizontalAdvance(l.text.left(l.prefixAt + 1));
                    ps->fillRect(QRect(x0, y + fm.ascent() + 1, x1 - x0, 1), ToQColor(dc->st.textColor));
                }
            }
        }
        y += lineHeight;
    }
    dc->st.textAlign = savedAlign;
    if (dc->emf) emf::Attributes(*dc);
    return result;
}
