// Lines, shapes, pixels and block transfers, with the Windows pixel rules:
// a line leaves out its end point, shapes leave out their right and bottom
// edges, MM_TEXT units are device pixels.
#include <QPainter>
#include <QPainterPath>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gui/gdi_internal.h"

using namespace plt_gdi;

namespace {

// The walk of a line's points from its start, its end left out: at each
// point visit, then the whole steps across (stepX) and down (stepY) to the
// next, by the signs of dx and dy.
template <class Visit, class StepX, class StepY>
void LineWalk(long dx, long dy, Visit&& visit, StepX&& stepX, StepY&& stepY) {
    const long n = std::max(std::labs(dx), std::labs(dy));
    if (n == 0) return;
    const long ax = std::labs(dx), ay = std::labs(dy), twoN = 2 * n;
    long rx = n, ry = n;  // 2*i*|d| + n, less the whole steps taken
    for (long i = 0; i < n; ++i) {
        visit();
        rx += 2 * ax;
        if (rx >= twoN) {
            rx -= twoN;
            stepX();
        }
        ry += 2 * ay;
        if (ry >= twoN) {
            ry -= twoN;
            stepY();
        }
    }
}

// The points of a line from (x1, y1) by (dx, dy), its end left out: step i
// of n = max(|dx|, |dy|) is the start plus i*d/n rounded half away from
// zero, kept as a running remainder instead of a division per point.
template <class Visit>
void LinePoints(int x1, int y1, long dx, long dy, Visit&& visit) {
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int qx = 0, qy = 0;
    LineWalk(
        dx, dy, [&] { visit(x1 + sx * qx, y1 + sy * qy); }, [&] { ++qx; }, [&] { ++qy; });
}

// The image pixel behind a logical point of a raster DC, if drawing may
// touch it.
bool VisiblePixel(Dc& dc, int x, int y, QImage** image, QPoint* at) {
    QImage* img = dc.Target();
    if (!img || img->isNull()) return false;
    QPoint dev(x + dc.st.viewportOrg.x, y + dc.st.viewportOrg.y);
    QPoint pix = dc.kind == DcKind::Image ? dev + dc.origin : dev;
    if (!img->rect().contains(pix)) return false;
    QRegion clip;
    if (EffectiveClip(dc, &clip) && !clip.contains(dev)) return false;
    *image = img;
    *at = pix;
    return true;
}

// One-pixel lines on pictures are set pixel by pixel: the same points as
// LineDDA, the end point left out, styles counted along the line and the
// foreground mix applied per pixel, as the Windows rasteriser does.
class PixelLine {
public:
    // Made for every LineTo batch drawn, a tick mark's included: no heap
    // work for the short lines.
    explicit PixelLine(Dc& dc) : image_(dc.Target()) {
        QRegion clip;
        bounded_ = EffectiveClip(dc, &clip);
        // The clip is tested as its rectangles, the last one hit first:
        // consecutive pixels of a line almost always fall in the same one.
        if (bounded_) clipRects_.append(clip.begin(), static_cast<qsizetype>(clip.end() - clip.begin()));
        if (image_) area_ = image_->rect();
        const Pen& pen = *dc.st.pen;
        switch (pen.log.lopnStyle & PS_STYLE_MASK) {
            case PS_DASH: pattern_ = {18, 6}; break;
            case PS_DOT: pattern_ = {3, 3}; break;
            case PS_DASHDOT: pattern_ = {9, 6, 3, 6}; break;
            case PS_DASHDOTDOT: pattern_ = {9, 3, 3, 3, 3, 3}; break;
            default: break;
        }
        for (int p : pattern_) period_ += p;
        const COLORREF c = PenColor(dc, pen);
        pen_ = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
        bk_ = qRgb(GetRValue(dc.st.bkColor), GetGValue(dc.st.bkColor), GetBValue(dc.st.bkColor));
        devShift_ = QPoint(dc.st.viewportOrg.x, dc.st.viewportOrg.y);
        pixShift_ = dc.kind == DcKind::Image ? dc.origin : QPoint();
        rop2_ = dc.st.rop2;
        opaque_ = dc.st.bkMode == OPAQUE;
        if (image_) {
            const QImage::Format f = image_->format();
            if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied) {
                bits_ = image_->bits();  // detached once, here
                stride_ = image_->bytesPerLine();
            }
            plain_ = pattern_.empty() && rop2_ == R2_COPYPEN && bits_ != nullptr;
            dotOn_ = rop2_ == R2_COPYPEN && bits_ != nullptr;
        }
    }

    void Segment(QPoint a, QPoint b) {
        const long dx = (long)b.x() - a.x(), dy = (long)b.y() - a.y();
        const bool onePixel = std::max(std::labs(dx), std::labs(dy)) == 1;  // the end is left out
        if (!plain_) {
            if (onePixel && dotOn_ && step_ == 0) {
                // Every style starts with a dash, so the first pixel of a
                // line is on: a dot of a dotted line drawn as a line of its
                // own (the dotted grids) is the pen's colour, written at once.
                step_ = 1;
                Dot(a + devShift_);
                return;
            }
            if (dotOn_ && !opaque_) {
                Styled(a, dx, dy);
                return;
            }
            LinePoints(a.x(), a.y(), dx, dy, [this](int x, int y) { Put(x, y); });
            return;
        }
        // A solid copy pen writes straight into the scan lines: with no
        // test per pixel when the line lies inside the picture and one clip
        // rectangle, else against the picture and the clip's rectangles.
        const QPoint dev = a + devShift_;
        if (onePixel) {
            Dot(dev);
            return;
        }
        const QPoint end = dev + QPoint((int)dx, (int)dy);
        const QRect box(QPoint(std::min(dev.x(), end.x()), std::min(dev.y(), end.y())),
                        QPoint(std::max(dev.x(), end.x()), std::max(dev.y(), end.y())));
        const QPoint p0 = dev + pixShift_;
        uchar* const bits = bits_;
        const qsizetype stride = stride_;
        const QRgb colour = pen_;
        if (Holds(area_, box.translated(pixShift_)) && (!bounded_ || InClip(box))) {
            // Upright and level lines, most of a dense plot's, as plain
            // strides through the picture: LinePoints' pixels, without its
            // remainders.
            if (dx == 0) {
                const qsizetype step = dy < 0 ? -stride : stride;
                uchar* at = bits + p0.y() * stride + static_cast<qsizetype>(p0.x()) * 4;
                for (long i = std::labs(dy); i > 0; --i, at += step) *reinterpret_cast<QRgb*>(at) = colour;
                return;
            }
            if (dy == 0) {
                const int from = dx < 0 ? p0.x() + static_cast<int>(dx) + 1 : p0.x();
                std::fill_n(reinterpret_cast<QRgb*>(bits + p0.y() * stride) + from, std::labs(dx), colour);
                return;
            }
            // Any other: LinePoints' walk, the address stepped along with
            // the point rather than found anew at every pixel.
            const qsizetype xStep = dx < 0 ? -4 : 4, yStep = dy < 0 ? -stride : stride;
            uchar* at = bits + p0.y() * stride + static_cast<qsizetype>(p0.x()) * 4;
            LineWalk(
                dx, dy, [&] { *reinterpret_cast<QRgb*>(at) = colour; }, [&] { at += xStep; }, [&] { at += yStep; });
            return;
        }
        if (!area_.intersects(box.translated(pixShift_))) return;
        if (!bounded_ || clipRects_.size() == 1) {
            // Picture and clip as one rectangle, in picture pixels.
            const QRect open = bounded_ ? area_ & clipRects_[0].translated(pixShift_) : area_;
            LinePoints(p0.x(), p0.y(), dx, dy, [&](int x, int y) {
                if (Holds(open, QPoint(x, y))) reinterpret_cast<QRgb*>(bits + y * stride)[x] = colour;
            });
            return;
        }
        LinePoints(p0.x(), p0.y(), dx, dy, [&](int x, int y) {
            if (Holds(area_, QPoint(x, y)) && InClip(QPoint(x, y) - pixShift_))
                reinterpret_cast<QRgb*>(bits + y * stride)[x] = colour;
        });
    }

    // Segment, with a line of one pixel at the start of its style (a dot
    // of a dotted line) written here and now: a dotted grid is thousands.
    void Stroke(const POINT& a, const POINT& b) {
        const long dx = (long)b.x - a.x, dy = (long)b.y - a.y;
        if (dotOn_ && step_ == 0 && std::max(std::labs(dx), std::labs(dy)) == 1) {
            step_ = 1;  // as Segment counts it; a solid pen has no style to count
            Dot(QPoint(a.x, a.y) + devShift_);
            return;
        }
        Segment(QPoint(a.x, a.y), QPoint(b.x, b.y));
    }

    // n two-point lines, each with its own style start, as PolyPolyline
    // draws them. A line of one pixel is a dot of a dotted line: with a copy
    // pen those are written here in a loop of their own, the picture's and
    // the clip's bounds at hand, for a dotted grid is thousands of them.
    void Pairs(const POINT* points, DWORD n) {
        if (!dotOn_) {
            for (DWORD i = 0; i < n; ++i, points += 2) Pair(points);
            return;
        }
        uchar* const bits = bits_;
        const qsizetype stride = stride_;
        const QRgb colour = pen_;
        const int sx = devShift_.x(), sy = devShift_.y(), px = pixShift_.x(), py = pixShift_.y();
        const unsigned width = static_cast<unsigned>(area_.width()), height = static_cast<unsigned>(area_.height());
        // The clip rectangle the last dot fell in (device pixels); none
        // when the clip bounds nothing.
        int left = INT_MIN, top = INT_MIN, right = INT_MAX, bottom = INT_MAX;
        if (bounded_) {
            const QRect hit = lastHit_ < static_cast<size_t>(clipRects_.size()) ? clipRects_[lastHit_] : QRect();
            left = hit.left(), top = hit.top(), right = hit.right(), bottom = hit.bottom();
        }
        const POINT* const end = points + 2 * static_cast<size_t>(n);
        for (; points != end; points += 2) {
            const int ax = points[0].x, ay = points[0].y;
            const unsigned long ux = static_cast<unsigned long>(static_cast<long>(points[1].x) - ax + 1),
                                uy = static_cast<unsigned long>(static_cast<long>(points[1].y) - ay + 1);
            if (ux > 2 || uy > 2 || (ux == 1 && uy == 1)) {
                Pair(points);  // longer than a pixel, or no length
                continue;
            }
            const int x = ax + sx, y = ay + sy;  // device
            if (static_cast<unsigned>(x + px) >= width || static_cast<unsigned>(y + py) >= height) continue;
            if (x < left || x > right || y < top || y > bottom) {
                if (!InClip(QPoint(x, y))) continue;
                const QRect& hit = clipRects_[lastHit_];
                left = hit.left(), top = hit.top(), right = hit.right(), bottom = hit.bottom();
            }
            reinterpret_cast<QRgb*>(bits + (y + py) * stride)[x + px] = colour;
        }
    }

    // Each LineTo of a batch starts its style pattern afresh, as it did
    // when drawn on its own.
    void RestartStyle() { step_ = 0; }

    // Whether Stamp may write: a copy pen on a 32-bit picture.
    bool CanStamp() const { return dotOn_; }

    // The pixels `offsets` from a (logical) point in the pen's colour, each
    // inside the picture and the clip.
    void Stamp(QPoint a, const QPoint* offsets, size_t n) {
        const QPoint dev = a + devShift_;
        for (size_t i = 0; i < n; ++i) Dot(dev + offsets[i]);
    }

private:
    // One two-point line of a PolyPolyline, with its own style start.
    __attribute__((noinline)) void Pair(const POINT* points) {
        RestartStyle();
        Segment(QPoint(points[0].x, points[0].y), QPoint(points[1].x, points[1].y));
    }

    // QRect::contains for a point or a box, inline, for the valid
    // rectangles here (picture, clip, segment boxes): a dotted grid asks it
    // for every dot, and the library call costs more than the dot.
    static bool Holds(const QRect& r, const QPoint& p) {
        return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
    }
    static bool Holds(const QRect& r, const QRect& box) {
        return box.left() >= r.left() && box.right() <= r.right() && box.top() >= r.top() && box.bottom() <= r.bottom();
    }

    // Whether one clip rectangle holds a point or a box, the last one that
    // did tried first.
    template <class Shape>
    bool InClip(const Shape& what) {
        if (lastHit_ < static_cast<size_t>(clipRects_.size()) && Holds(clipRects_[lastHit_], what)) return true;
        return InOtherClip(what);
    }
    template <class Shape>
    __attribute__((noinline)) bool InOtherClip(const Shape& what) {
        for (size_t i = 0; i < static_cast<size_t>(clipRects_.size()); ++i)
            if (Holds(clipRects_[i], what)) {
                lastHit_ = i;
                return true;
            }
        return false;
    }

    // A styled copy pen over a transparent background: the pixels Put
    // would set, its dashes written straight into the scan lines and the
    // style walked along the line rather than found anew at every pixel.
    void Styled(QPoint a, long dx, long dy) {
        // Where the style stands at the line's first pixel.
        int at = step_ % period_;
        size_t dash = 0;
        while (at >= pattern_[dash]) at -= pattern_[dash++];
        int left = pattern_[dash] - at;  // pixels to the end of this dash or gap
        step_ += static_cast<int>(std::max(std::labs(dx), std::labs(dy)));
        const QPoint dev = a + devShift_, end = dev + QPoint((int)dx, (int)dy);
        const QRect box(QPoint(std::min(dev.x(), end.x()), std::min(dev.y(), end.y())),
                        QPoint(std::max(dev.x(), end.x()), std::max(dev.y(), end.y())));
        const QPoint p0 = dev + pixShift_;
        const bool inside = Holds(area_, box.translated(pixShift_)) && (!bounded_ || InClip(box));
        uchar* const bits = bits_;
        const qsizetype stride = stride_;
        const QRgb colour = pen_;
        const size_t dashes = static_cast<size_t>(pattern_.size());
        LinePoints(p0.x(), p0.y(), dx, dy, [&](int x, int y) {
            if ((dash & 1) == 0 &&
                (inside || (Holds(area_, QPoint(x, y)) && (!bounded_ || InClip(QPoint(x, y) - pixShift_)))))
                reinterpret_cast<QRgb*>(bits + y * stride)[x] = colour;
            if (--left == 0) {
                if (++dash == dashes) dash = 0;
                left = pattern_[dash];
            }
        });
    }

    // One pixel in the pen's colour (solid copy pen), if drawing may touch it.
    void Dot(QPoint dev) {
        const QPoint pix = dev + pixShift_;
        if (Holds(area_, pix) && (!bounded_ || InClip(dev)))
            reinterpret_cast<QRgb*>(bits_ + pix.y() * stride_)[pix.x()] = pen_;
    }

    void Put(int x, int y) {
        bool on = true;
        if (period_) {
            int at = step_++ % period_, i = 0;
            while (at >= pattern_[(size_t)i]) at -= pattern_[(size_t)i++];
            on = (i % 2) == 0;
        }
        if (!on && !opaque_) return;
        const QPoint dev = QPoint(x, y) + devShift_;
        const QPoint pix = dev + pixShift_;
        if (!Holds(area_, pix) || (bounded_ && !InClip(dev))) return;
        // 32-bit pictures are written through the bits taken once.
        QRgb* slot = bits_ ? reinterpret_cast<QRgb*>(bits_ + pix.y() * stride_) + pix.x() : nullptr;
        const QRgb old = slot ? *slot : image_->pixel(pix);
        QRgb src = on ? pen_ : bk_, out;
        switch (on ? rop2_ : R2_COPYPEN) {
            case R2_XORPEN: out = old ^ (src & 0xFFFFFFu); break;
            case R2_NOTXORPEN: out = ~(old ^ src); break;
            case R2_NOT: out = ~old; break;
            case R2_BLACK: out = 0; break;
            case R2_WHITE: out = 0xFFFFFFu; break;
            case R2_NOP: return;
            default: out = src; break;
        }
        out |= 0xFF000000u;
        if (slot)
            *slot = out;
        else
            image_->setPixel(pix, out);
    }


    QImage* image_;
    QRect area_;
    bool bounded_;
    QVarLengthArray<QRect, 8> clipRects_;
    size_t lastHit_ = 0;
    QVarLengthArray<int, 6> pattern_;
    int period_ = 0;
    bool plain_ = false;  // solid copy pen on a 32-bit picture
    bool dotOn_ = false;  // copy pen of any style on a 32-bit picture
    int rop2_ = R2_COPYPEN;
    bool opaque_ = false;
    uchar* bits_ = nullptr;  // 32-bit pictures only
    qsizetype stride_ = 0;
    QPoint devShift_, pixShift_;
    int step_ = 0;
    QRgb pen_, bk_;
};

// A round pen up to 5 pixels wide draws the segments as separate lines: the
// round ends of two segments cover at their common point the pixels of a
// round join (the same disk, which Qt's curves round alike at these sizes;
// from 6 pixels up a few pixels differ), and Qt draws a batch of separate
// segments faster than a polyline with joins, by half on smooth traces and a
// third on noisy ones.
constexpr qreal kSegmentsUpTo = 5;

void StrokeSegments(QPainter& p, const QPoint* points, int count) {
    constexpr int kBatch = 1024;  // lines a call, kept on the stack
    QLine lines[kBatch];
    int n = 0;
    bool any = false;
    for (int i = 0; i + 1 < count; ++i) {
        if (points[i] == points[i + 1]) continue;
        lines[n++] = QLine(points[i], points[i + 1]);
        any = true;
        if (n == kBatch) {
            p.drawLines(lines, n);
            n = 0;
        }
    }
    if (n) p.drawLines(lines, n);
    // A line of one point all through is the dot of a line of no length.
    if (!any && count >= 2) p.drawPolyline(points, 2);
}

// A wider pen with round ends and joins draws the line as short runs: where
// two runs meet their round ends make the round join, and Qt fills each
// run's small outline quickly, where one outline of a long, noisy trace
// crossing itself thousands of times takes seconds. A run ends after 256
// pixels of length, which bounds the crossings of a noisy trace; a smooth
// one, dense in points, goes in few runs. A point repeating the one before
// adds nothing to the covered disks but a join for Qt to work out, so it is
// left out.
void StrokeRuns(QPainter& p, const QPoint* points, int count) {
    if (p.pen().widthF() <= kSegmentsUpTo) {
        StrokeSegments(p, points, count);
        return;
    }
    constexpr int kMaxPoints = 1024, kMaxLength = 256;
    QPoint run[kMaxPoints];
    int at = 0;  // the run starts where the one before ended
    while (at + 1 < count) {
        int n = 0, length = 0, last = at;
        run[n++] = points[at];
        for (int next = at + 1; next < count && n < kMaxPoints && length <= kMaxLength; ++next) {
            if (points[next] == run[n - 1]) continue;
            length += (points[next] - run[n - 1]).manhattanLength();
            run[n++] = points[next];
            last = next;
        }
        if (n == 1) {
            // Nothing but repeats left; a line of one point all through is
            // the dot of a line of no length.
            if (at == 0) p.drawPolyline(points, 2);
            return;
        }
        p.drawPolyline(run, n);
        at = last;
    }
}

// Short segments of a round pen up to kSegmentsUpTo wide, stamped: a
// plotted trace is mostly segments of a pixel or two, and Qt strokes each
// one's outline, round ends and all, and fills it, which costs a thousand
// times the few pixels it sets and ends in allocations and scattered
// memory that other programs' load on the machine slows down. Qt's own
// pixels for each short segment are taken once, by drawing it with the same
// pen on a small picture, and written where the segment lies: unantialiased
// drawing with integer points sets the same pixels wherever a segment lies,
// and the union of the segments' pixels is what drawing them all sets.
constexpr int kStampReach = 4;  // the longest stamped |dx| or |dy|

struct StampSet {
    // (2 kStampReach + 1)^2 segments from the origin, then the dot.
    std::vector<QPoint> offsets[(2 * kStampReach + 1) * (2 * kStampReach + 1) + 1];
};

const std::vector<QPoint>& StampOf(int width, int dx, int dy, bool dot) {
    thread_local std::unique_ptr<StampSet> sets[static_cast<int>(kSegmentsUpTo) + 1];
    std::unique_ptr<StampSet>& set = sets[width];
    if (!set) {
        set = std::make_unique<StampSet>();
        constexpr int kSide = 2 * (kStampReach + static_cast<int>(kSegmentsUpTo)) + 4, kAt = kSide / 2;
        const QPen pen(QColor(255, 255, 255), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        const QPoint at(kAt, kAt);
        auto take = [&](std::vector<QPoint>& out, auto&& draw) {
            QImage picture(kSide, kSide, QImage::Format_RGB32);
            picture.fill(0);
            {
                QPainter p(&picture);
                p.setRenderHint(QPainter::Antialiasing, false);
                p.setPen(pen);
                draw(p);
            }
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    if (picture.pixel(x, y) & 0xFFFFFFu) out.push_back(QPoint(x, y) - at);
        };
        for (int sy = -kStampReach; sy <= kStampReach; ++sy)
            for (int sx = -kStampReach; sx <= kStampReach; ++sx) {
                const QLine line(at, at + QPoint(sx, sy));
                take(set->offsets[(sy + kStampReach) * (2 * kStampReach + 1) + sx + kStampReach],
                     [&](QPainter& p) { p.drawLines(&line, 1); });
            }
        const QPoint same[2] = {at, at};
        take(set->offsets[(2 * kStampReach + 1) * (2 * kStampReach + 1)],
             [&](QPainter& p) { p.drawPolyline(same, 2); });
    }
    if (dot) return set->offsets[(2 * kStampReach + 1) * (2 * kStampReach + 1)];
    return set->offsets[(dy + kStampReach) * (2 * kStampReach + 1) + dx + kStampReach];
}

// StrokeSegments with the short segments stamped by `line`; the longer ones
// are left in `rest` for the painter.
void StampSegments(PixelLine& line, int width, const QPoint* points, int count, std::vector<QLine>& rest) {
    bool any = false;
    for (int i = 0; i + 1 < count; ++i) {
        const QPoint a = points[i], d = points[i + 1] - a;
        if (d.isNull()) continue;
        any = true;
        if (std::abs(d.x()) <= kStampReach && std::abs(d.y()) <= kStampReach) {
            const std::vector<QPoint>& px = StampOf(width, d.x(), d.y(), false);
            line.Stamp(a, px.data(), px.size());
        } else {
            rest.emplace_back(a, points[i + 1]);
        }
    }
    if (!any && count >= 2) {
        const std::vector<QPoint>& px = StampOf(width, 0, 0, true);
        line.Stamp(points[0], px.data(), px.size());
    }
}

bool RoundWidePen(const QPen& pen) {
    return pen.widthF() > 1 && pen.capStyle() == Qt::RoundCap && pen.joinStyle() == Qt::RoundJoin &&
           pen.style() == Qt::SolidLine;
}

// Calls visit(i, first) for each segment points[i] -> points[i + 1],
// leaving out the gaps before the breaks (sorted starts of runs, see Dc);
// first is set for the first segment of each run.
template <class Visit>
void ForEachSegment(int count, const std::vector<int>* breaks, Visit&& visit) {
    size_t next = 0;
    bool first = true;
    for (int i = 0; i + 1 < count; ++i) {
        if (breaks && next < breaks->size() && (*breaks)[next] == i + 1) {
            ++next;
            first = true;
            continue;
        }
        visit(i, first);
        first = false;
    }
}

// Calls visit(start, n) for each run of points between the breaks.
template <class Visit>
void ForEachRun(int count, const std::vector<int>* breaks, Visit&& visit) {
    int start = 0;
    if (breaks)
        for (int at : *breaks) {
            visit(start, at - start);
            start = at;
        }
    visit(start, count - start);
}

// Open lines through points, with the breaks' gaps left out. Each run
// between breaks is a polyline of its own with its own ends and, for
// styled pens, its own pattern start; `separate` makes each segment such a
// line (a LineTo batch), drawn with its own ends and pattern start.
void StrokeOpen(Dc& dc, const QPoint* points, int count, bool separate = false,
                const std::vector<int>* breaks = nullptr) {
    if ((dc.st.pen->log.lopnStyle & PS_STYLE_MASK) == PS_NULL) return;  // MakeQPen's no pen
    if (IsRasterTarget(dc) && dc.st.pen->log.lopnWidth.x <= 1) {
        PixelLine line(dc);
        ForEachSegment(count, breaks, [&](int i, bool first) {
            if (separate || first) line.RestartStyle();
            line.Segment(points[i], points[i + 1]);
        });
        return;
    }
    const QPen pen = MakeQPen(dc, *dc.st.pen, false);
    const bool runs = RoundWidePen(pen) && dc.st.rop2 == R2_COPYPEN && IsRasterTarget(dc);
    if (runs && pen.widthF() <= kSegmentsUpTo && pen.widthF() == static_cast<int>(pen.widthF())) {
        // The picture's bits are taken before a painter holds it.
        PixelLine line(dc);
        if (line.CanStamp()) {
            std::vector<QLine> rest;
            const int width = static_cast<int>(pen.widthF());
            ForEachRun(count, breaks, [&](int start, int n) { StampSegments(line, width, points + start, n, rest); });
            if (rest.empty()) return;
            PaintScope ps(dc);
            if (!ps.ok() || !ps.UseRop2()) return;
            ps->setBrush(Qt::NoBrush);
            ps->setPen(pen);
            ps->drawLines(rest.data(), static_cast<int>(rest.size()));
            return;
        }
    }
    PaintScope ps(dc);
    if (!ps.ok()) return;
    ps->setBrush(Qt::NoBrush);
    if (separate && !runs) {
        // Other ends and joins, or mixes: each LineTo as it was drawn alone.
        if (!ps.UseRop2()) return;
        ps->setPen(pen);
        ForEachSegment(count, breaks, [&](int i, bool) { ps->drawLine(points[i], points[i + 1]); });
        return;
    }
    if (runs) {
        if (!ps.UseRop2()) return;
        ps->setPen(pen);
        // Round ends of the segments meeting at a point are the round join
        // there: a LineTo batch's connected segments are drawn as runs too.
        ForEachRun(count, breaks, [&](int start, int n) { StrokeRuns(*ps, points + start, n); });
        return;
    }
    // Styled one-pixel lines fill their gaps with the background colour in
    // OPAQUE mode.
    if (pen.style() == Qt::CustomDashLine && dc.st.bkMode == OPAQUE && dc.st.rop2 == R2_COPYPEN) {
        QPen bg(pen);
        bg.setStyle(Qt::SolidLine);
        bg.setColor(ToQColor(dc.st.bkColor));
        ps->setPen(bg);
        ForEachRun(count, breaks, [&](int start, int n) { ps->drawPolyline(points + start, n); });
    }
    if (!ps.UseRop2()) return;
    ps->setPen(pen);
    ForEachRun(count, breaks, [&](int start, int n) { ps->drawPolyline(points + start, n); });
}

enum ShapeKind { kRect, kEllipse, kRoundRect };

// The box of a shape with its corners in order.
RECT Ordered(RECT b) {
    if (b.left > b.right) std::swap(b.left, b.right);
    if (b.top > b.bottom) std::swap(b.top, b.bottom);
    return b;
}

// A shape narrower or lower than two pixels draws nothing.
bool TooSmall(const RECT& b) { return b.right - b.left < 2 || b.bottom - b.top < 2; }

// Shapes of one kind in turn with the DC's pen and brush, each as it would
// be drawn alone, through one painter.
BOOL DrawShapes(HDC hdc, ShapeKind kind, const RECT* boxes, int count, int cw, int ch) {
    auto dc = FindDc(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (dc->emf) {
        for (int i = 0; i < count; ++i) {
            const RECT b = Ordered(boxes[i]);
            emf::Shape(*dc, kind, b.left, b.top, b.right, b.bottom, cw, ch);
        }
        return TRUE;
    }
    int first = 0;
    while (first < count && TooSmall(Ordered(boxes[first]))) ++first;
    if (first == count) return TRUE;
    const int w = dc->st.pen->log.lopnWidth.x;
    // The pixels a shape may set: its box and the pen's width around it, in
    // the clip's units. Clip rectangles apart from it have nothing to draw.
    const int grow = std::max(w, 1) + 2;
    auto reachOf = [&](const RECT& b) {
        return QRect(QPoint(b.left, b.top), QPoint(b.right, b.bottom))
            .adjusted(-grow, -grow, grow, grow)
            .translated(dc->st.viewportOrg.x, dc->st.viewportOrg.y);
    };
    QRect reach;
    for (int i = first; i < count; ++i) reach |= reachOf(Ordered(boxes[i]));
    PaintScope ps(*dc, &reach);
    if (!ps.ok()) return TRUE;
    QPen pen = MakeQPen(*dc, *dc->st.pen, true);
    QBrush brush = MakeQBrush(*dc, *dc->st.brush);
    const bool insideFrame = (dc->st.pen->log.lopnStyle & PS_STYLE_MASK) == PS_INSIDEFRAME && w > 1;
    if (!ps.UseRop2()) return TRUE;
    // A clip of a few rectangles (a frame around a plot area, a picture
    // less a legend): on a picture the shape is drawn in each rectangle in
    // turn. Its pixels are the same, each in one rectangle only, and a
    // rectangle clips a fill at the cost of a plain fill, where the region
    // has its rows worked out and filled piece by piece.
    QRegion clip;
    const bool parts =
        IsRasterTarget(*dc) && EffectiveClip(*dc, &clip) && clip.rectCount() > 1 && clip.rectCount() <= 8;
    const QPoint toLogical(-dc->st.viewportOrg.x, -dc->st.viewportOrg.y);
    for (int i = first; i < count; ++i) {
        const RECT b = Ordered(boxes[i]);
        if (TooSmall(b)) continue;
        // The outline runs through the first and last pixel of the box.
        QRectF box(b.left, b.top, b.right - b.left - 1, b.bottom - b.top - 1);
        if (insideFrame) box.adjust(w / 2, w / 2, -(w - 1) / 2, -(w - 1) / 2);
        auto draw = [&](const QRectF& rect) {
            if (kind == kRect)
                ps->drawRect(rect);
            else if (kind == kEllipse)
                ps->drawEllipse(rect);
            else
                ps->drawRoundedRect(rect, cw / 2.0, ch / 2.0, Qt::AbsoluteSize);
        };
        auto shape = [&] {
            if (brush.style() != Qt::NoBrush) {
                // Pixel centres inside the box fill; with a one-pixel outline the
                // fill stays inside it, so XOR drawing does not undo itself.
                QRectF inner = pen.style() != Qt::NoPen && w <= 1 ? box.adjusted(1, 1, 0, 0) : box;
                ps->setPen(Qt::NoPen);
                ps->setBrush(brush);
                if (inner.width() > 0 && inner.height() > 0) draw(inner);
            }
            if (pen.style() != Qt::NoPen) {
                ps->setBrush(Qt::NoBrush);
                ps->setPen(pen);
                draw(box);
            }
        };
        if (!parts) {
            shape();
            continue;
        }
        const QRect shapeReach = reachOf(b);
        for (const QRect& part : clip) {
            if (!part.intersects(shapeReach)) continue;
            ps->setClipRect(part.translated(toLogical));
            shape();
        }
    }
    return TRUE;
}

BOOL DrawShape(HDC hdc, ShapeKind kind, int l, int t, int r, int b, int cw, int ch) {
    const RECT box{l, t, r, b};
    return DrawShapes(hdc, kind, &box, 1, cw, ch);
}

QRect RectOf(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The DC's picture when it is a plain 32-bit one at one pixel per unit,
// whose pixels a copy or a solid fill can write row by row; else null, and
// the painter draws.
QImage* PlainPicture(Dc& dc) {
    QImage* to = dc.Target();
    if (!to || to->isNull() || !IsRasterTarget(dc) || to->devicePixelRatio() != 1.0) return nullptr;
    const QImage::Format format = to->format();
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied ? to : nullptr;
}

// The picture's pixels that a rectangle in device units (as the clip is)
// covers inside the clip; they lie past the DC's origin.
QRegion PixelsOf(const Dc& dc, const QRect& device, const QImage& picture) {
    QRegion area(device);
    QRegion clip;
    if (EffectiveClip(dc, &clip)) area &= clip;
    if (dc.kind == DcKind::Image) area.translate(dc.origin);
    return area & picture.rect();
}

// A plain copy between pictures of one 32-bit format at one pixel per unit
// is rows of pixels: the very ones drawImage would put, without making a
// painter for it (every double-buffered paint ends with one). False, having
// done nothing, when it is not that.
bool CopyRows(Dc& dst, int x, int y, const QImage& src, const QRect& from) {
    QImage* to = PlainPicture(dst);
    if (!to || to->format() != src.format() || src.devicePixelRatio() != 1.0) return false;
    const QRect target(x + dst.st.viewportOrg.x, y + dst.st.viewportOrg.y, from.width(), from.height());
    const QPoint origin = dst.kind == DcKind::Image ? dst.origin : QPoint(0, 0);
    const QPoint toSource = from.topLeft() - target.topLeft() - origin;
    const QRegion area = PixelsOf(dst, target, *to);
    if (area.isEmpty()) return true;
    // Row by row through each band of the region (its rectangles of one
    // height, left to right): the pixels of a row are read and written in
    // the order they lie in memory, where a rectangle at a time would go
    // down one narrow column after another of a picture not in the cache.
    uchar* const toBits = to->bits();
    const uchar* const srcBits = src.constBits();
    const qsizetype toStride = to->bytesPerLine(), srcStride = src.bytesPerLine();
    const QRect* const end = area.end();
    for (const QRect* band = area.begin(); band != end;) {
        const QRect* bandEnd = band + 1;
        while (bandEnd != end && bandEnd->top() == band->top() && bandEnd->bottom() == band->bottom()) ++bandEnd;
        for (int row = band->top(); row <= band->bottom(); ++row) {
            auto* toRow = reinterpret_cast<QRgb*>(toBits + row * toStride);
            const auto* srcRow = reinterpret_cast<const QRgb*>(srcBits + (row + toSource.y()) * srcStride) + toSource.x();
            for (const QRect* r = band; r != bandEnd; ++r)
                std::memcpy(toRow + r->left(), srcRow + r->left(), static_cast<size_t>(r->width()) * sizeof(QRgb));
        }
        band = bandEnd;
    }
    return true;
}

// Likewise an opaque solid fill is rows of one pixel value, the one
// fillRect would put (the background of nearly every control's paint).
bool FillRows(Dc& dc, const QRect& rect, const QBrush& brush) {
    QImage* to = PlainPicture(dc);
    if (!to || brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) return false;
    const QRgb pixel = brush.color().rgba();  // opaque: the same value in both formats
    for (const QRect& r : PixelsOf(dc, rect.translated(dc.st.viewportOrg.x, dc.st.viewportOrg.y), *to))
        for (int row = r.top(); row <= r.bottom(); ++row)
            std::fill_n(reinterpret_cast<QRgb*>(to->scanLine(row)) + r.left(), r.width(), pixel);
    return true;
}

}  // namespace

namespace {

// This thread's DCs with a LineTo batch.
struct Batched {
    Dc* dc;
    std::weak_ptr<Dc> keep;
};
thread_local std::vector<Batched> t_batched;

void DrawBatch(Dc& dc) {
    if (dc.pendingLine.size() < 2) {
        dc.pendingLine.clear();
        dc.pendingBreaks.clear();
        return;
    }
    std::vector<QPoint> points;
    std::vector<int> breaks;
    points.swap(dc.pendingLine);
    breaks.swap(dc.pendingBreaks);
    StrokeOpen(dc, points.data(), static_cast<int>(points.size()), true, &breaks);
    // Keeps the room for the next batch.
    points.clear();
    breaks.clear();
    if (dc.pendingLine.empty()) points.swap(dc.pendingLine);
    if (dc.pendingBreaks.empty()) breaks.swap(dc.pendingBreaks);
}

// The last DC this thread drew lines on: a plotting loop calls LineTo with
// the same HDC thousands of times, and the table lookup would cost more
// than the line. Any removal from the table makes it look again.
struct LineCache {
    HDC hdc = nullptr;
    uint64_t removals = 0;
    std::weak_ptr<Dc> keep;
    Dc* dc = nullptr;
};
thread_local LineCache t_line;

// The DC of a LineTo, without drawing its own batch (other DCs' batches go
// first, so two DCs on one picture keep their order).
Dc* LineDc(HDC hdc) {
    const uint64_t removals = Removals();
    if (hdc != t_line.hdc || removals != t_line.removals || t_line.keep.expired()) {
        auto o = FindWithoutFlush(hdc);
        if (!o || o->type != OBJ_DC) {
            t_line = LineCache{};
            return nullptr;
        }
        auto dc = std::static_pointer_cast<Dc>(o);
        t_line = LineCache{hdc, removals, dc, dc.get()};
    }
    FlushLines(t_line.dc);
    return t_line.dc;
}

}  // namespace

namespace plt_gdi {

void FlushLines(const Dc* except) {
    if (t_batched.empty() || (t_batched.size() == 1 && t_batched.front().dc == except)) return;
    std::vector<Batched> list;
    list.swap(t_batched);
    for (Batched& b : list) {
        auto dc = b.keep.lock();
        if (!dc) continue;
        if (dc.get() == except) {
            t_batched.push_back(b);
            continue;
        }
        DrawBatch(*dc);
    }
}

}  // namespace plt_gdi

BOOL GdiFlush() {
    FlushLines();
    return TRUE;
}

// A move changes nothing a pending batch is drawn with, so the DC's own
// batch goes on: dotted lines drawn dot by dot (a move and a short LineTo
// each) and grids of separate lines are drawn as one batch.
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    Dc* dc = LineDc(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->st.pos;
    dc->st.pos = POINT{x, y};
    if (dc->emf) emf::MoveTo(*dc, x, y);
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT pos) {
    auto dc = FindDcWithoutFlush(hdc);
    if (!dc || !pos) return FALSE;
    *pos = dc->st.pos;
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    Dc* dc = LineDc(hdc);
    if (!dc) return FALSE;
    POINT from = dc->st.pos;
    dc->st.pos = POINT{x, y};
    if (dc->emf) {
        emf::LineTo(*dc, x, y);
        return TRUE;
    }
    if (from.x == x && from.y == y) return TRUE;  // the end point alone is never drawn
    if (!IsRasterTarget(*dc)) {
        const QPoint line[2] = {QPoint(from.x, from.y), QPoint(x, y)};
        StrokeOpen(*dc, line, 2);
        return TRUE;
    }
    if (dc->pendingLine.empty()) {
        dc->pendingLine.emplace_back(from.x, from.y);
        if (std::none_of(t_batched.begin(), t_batched.end(), [dc](const Batched& b) { return b.dc == dc; }))
            t_batched.push_back(Batched{dc, t_line.keep});
    } else if (dc->pendingLine.back() != QPoint(from.x, from.y)) {
        // Moved since the last LineTo: a new run of the same batch.
        dc->pendingBreaks.push_back(static_cast<int>(dc->pendingLine.size()));
        dc->pendingLine.emplace_back(from.x, from.y);
    }
    dc->pendingLine.emplace_back(x, y);
    return TRUE;
}

BOOL LineDDA(int x1, int y1, int x2, int y2, LINEDDAPROC proc, LPARAM data) {
    if (!proc) return FALSE;
    LinePoints(x1, y1, (long)x2 - x1, (long)y2 - y1, [&](int x, int y) { proc(x, y, data); });
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    auto dc = FindDc(hdc);
    if (!dc || !points || count < 2) return FALSE;
    if (dc->emf) {
        emf::Poly(*dc, points, count, 0);
        return TRUE;
    }
    QPolygon poly(count);
    for (int i = 0; i < count; ++i) poly[i] = QPoint(points[i].x, points[i].y);
    StrokeOpen(*dc, poly.constData(), static_cast<int>(poly.size()));
    return TRUE;
}

// Many polylines in one call: on a picture they are drawn together, as
// one LineTo batch of several runs is.
BOOL PolyPolyline(HDC hdc, const POINT* points, const DWORD* counts, DWORD polylines) {
    auto dc = FindDc(hdc);
    if (!dc || (polylines && (!points || !counts))) return FALSE;
    size_t total = 0;
    for (DWORD i = 0; i < polylines; ++i) {
        if (counts[i] < 2) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        total += counts[i];
    }
    if (total > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dc->emf) {
        for (DWORD i = 0, at = 0; i < polylines; at += counts[i++]) emf::Poly(*dc, points + at, static_cast<int>(counts[i]), 0);
        return TRUE;
    }
    if (total == 0) return TRUE;
    if (IsRasterTarget(*dc) && dc->st.pen->log.lopnWidth.x <= 1) {
        // One-pixel lines go straight into the picture as StrokeOpen draws
        // them, each polyline with its own pattern start, without a copy of
        // the points: a dotted grid is thousands of one-pixel lines.
        if ((dc->st.pen->log.lopnStyle & PS_STYLE_MASK) == PS_NULL) return TRUE;
        PixelLine line(*dc);
        for (DWORD i = 0, at = 0; i < polylines;) {
            // Runs of two-point lines (the dots of dotted lines) together.
            DWORD pairs = 0;
            while (i + pairs < polylines && counts[i + pairs] == 2) ++pairs;
            if (pairs) {
                line.Pairs(points + at, pairs);
                i += pairs;
                at += 2 * pairs;
                continue;
            }
            line.RestartStyle();
            for (DWORD k = at + 1; k < at + counts[i]; ++k) line.Stroke(points[k - 1], points[k]);
            at += counts[i++];
        }
        return TRUE;
    }
    std::vector<QPoint> all;
    std::vector<int> breaks;
    all.reserve(total);
    breaks.reserve(polylines);
    for (DWORD i = 0, at = 0; i < polylines; at += counts[i++]) {
        if (i) breaks.push_back(static_cast<int>(at));
        for (DWORD k = 0; k < counts[i]; ++k) all.emplace_back(points[at + k].x, points[at + k].y);
    }
    StrokeOpen(*dc, all.data(), static_cast<int>(all.size()), false, &breaks);
    return TRUE;
}

BOOL PolylineTo(HDC hdc, const POINT* points, DWORD count) {
    auto dc = FindDc(hdc);
    if (!dc || !points || count < 1) return FALSE;
    std::vector<POINT> all;
    all.reserve(count + 1);
    all.push_back(dc->st.pos);
    all.insert(all.end(), points, points + count);
    BOOL ok = Polyline(hdc, all.data(), (int)all.size());
    dc->st.pos = points[count - 1];
    if (dc->emf) emf::MoveTo(*dc, dc->st.pos.x, dc->st.pos.y);
    return ok;
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
    auto dc = FindDc(hdc);
    if (!dc || !points || count < 2) return FALSE;
    if (dc->emf) {
        emf::Poly(*dc, points, count, 1);
        return TRUE;
    }
    PaintScope ps(*dc);
    if (!ps.ok() || !ps.UseRop2()) return TRUE;
    QPolygon poly(count);
    for (int i = 0; i < count; ++i) poly[i] = QPoint(points[i].x, points[i].y);
    Qt::FillRule rule = dc->st.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
    QBrush brush = MakeQBrush(*dc, *dc->st.brush);
    if (brush.style() != Qt::NoBrush) {
        ps->setPen(Qt::NoPen);
        ps->setBrush(brush);
        ps->drawPolygon(poly, rule);
    }
    QPen pen = MakeQPen(*dc, *dc->st.pen, true);
    if (pen.style() != Qt::NoPen) {
        ps->setPen(pen);
        ps->setBrush(Qt::NoBrush);
        ps->drawPolygon(poly, rule);
    }
    return TRUE;
}

BOOL PolyBezier(HDC hdc, const POINT* points, DWORD count) {
    auto dc = FindDc(hdc);
    if (!dc || !points || count < 4 || (count - 1) % 3 != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dc->emf) {
        emf::Poly(*dc, points, (int)count, 2);
        return TRUE;
    }
    PaintScope ps(*dc);
    if (!ps.ok()) return TRUE;
    QPen pen = MakeQPen(*dc, *dc->st.pen, false);
    if (pen.style() == Qt::NoPen || !ps.UseRop2()) return TRUE;
    QPainterPath path(QPointF(points[0].x, points[0].y));
    for (DWORD i = 1; i + 2 < count; i += 3)
        path.cubicTo(QPointF(points[i].x, points[i].y), QPointF(points[i + 1].x, points[i + 1].y),
                     QPointF(points[i + 2].x, points[i + 2].y));
    ps->setPen(pen);
    ps->setBrush(Qt::NoBrush);
    ps->drawPath(path);
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    return DrawShape(dc, kRect, left, top, right, bottom, 0, 0);
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
    return DrawShape(dc, kEllipse, left, top, right, bottom, 0, 0);
}

BOOL PLT_Ellipses(HDC dc, const RECT* boxes, int count) {
    if (count < 0 || (count > 0 && !boxes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DrawShapes(dc, kEllipse, boxes, count, 0, 0);
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
    return DrawShape(dc, kRoundRect, left, top, right, bottom, width, height);
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH hbrush) {
    auto dc = FindDc(hdc);
    auto brush = ResolveBrush(hbrush);
    if (!dc || !rect || !brush) return 0;
    if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
    if (dc->emf) {
        emf::FillSolid(*dc, *rect, *brush);
        return 1;
    }
    const QBrush fill = MakeQBrush(*dc, *brush);
    if (FillRows(*dc, RectOf(*rect), fill)) return 1;
    PaintScope ps(*dc);
    if (ps.ok()) ps->fillRect(RectOf(*rect), fill);
    return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH hbrush) {
    auto dc = FindDc(hdc);
    auto brush = ResolveBrush(hbrush);
    if (!dc || !rect || !brush) return 0;
    if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
    const RECT& r = *rect;
    RECT sides[4] = {{r.left, r.top, r.right, r.top + 1},
                     {r.left, r.bottom - 1, r.right, r.bottom},
                     {r.left, r.top, r.left + 1, r.bottom},
                     {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& s : sides) FillRect(hdc, &s, hbrush);
    return 1;
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH hbrush) {
    auto dc = FindDc(hdc);
    auto brush = ResolveBrush(hbrush);
    auto rgn = FindAs<Region>(region, OBJ_REGION);
    if (!dc || !brush || !rgn) return FALSE;
    if (dc->emf) {
        for (const QRect& q : rgn->rgn) {
            RECT r{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
            emf::FillSolid(*dc, r, *brush);
        }
        return TRUE;
    }
    PaintScope ps(*dc);
    if (!ps.ok()) return TRUE;
    QBrush b = MakeQBrush(*dc, *brush);
    for (const QRect& q : rgn->rgn) ps->fillRect(q, b);
    return TRUE;
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
    auto dc = FindDc(hdc);
    if (!dc || !rect) return FALSE;
    if (!IsRasterTarget(*dc)) return TRUE;  // only screen pictures invert
    PaintScope ps(*dc);
    if (!ps.ok()) return TRUE;
    ps->setCompositionMode(QPainter::RasterOp_NotDestination);
    ps->fillRect(RectOf(*rect), Qt::black);
    return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    auto dc = FindDc(hdc);
    if (!dc || !rect) return FALSE;
    if (!IsRasterTarget(*dc)) return TRUE;
    // Every other pixel of the frame, inverted: drawing it twice removes it.
    auto flip = [&](int x, int y) {
        QImage* img;
        QPoint at;
        if (((x + y) & 1) == 0 && VisiblePixel(*dc, x, y, &img, &at))
            img->setPixel(at, img->pixel(at) ^ 0x00FFFFFFu);
    };
    const RECT& r = *rect;
    if (r.right <= r.left || r.bottom <= r.top) return TRUE;
    for (int x = r.left; x < r.right; ++x) {
        flip(x, r.top);
        if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        flip(r.left, y);
        if (r.right - 1 > r.left) flip(r.right - 1, y);
    }
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    auto dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    color &= 0xFFFFFF;
    if (dc->emf) {
        emf::Pixel(*dc, x, y, color);
        return color;
    }
    if (IsRasterTarget(*dc)) {
        QImage* img;
        QPoint at;
        if (!VisiblePixel(*dc, x, y, &img, &at)) return CLR_INVALID;
        if (img->format() == QImage::Format_RGB32 || img->format() == QImage::Format_ARGB32 ||
            img->format() == QImage::Format_ARGB32_Premultiplied)
            reinterpret_cast<QRgb*>(img->scanLine(at.y()))[at.x()] = qRgb(GetRValue(color), GetGValue(color), GetBValue(color));
        else
            img->setPixel(at, qRgb(GetRValue(color), GetGValue(color), GetBValue(color)));
        return color;
    }
    PaintScope ps(*dc);
    if (ps.ok()) ps->fillRect(QRect(x, y, 1, 1), ToQColor(color));
    return color;
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color) { return SetPixel(hdc, x, y, color) != CLR_INVALID; }

COLORREF GetPixel(HDC hdc, int x, int y) {
    auto dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    QImage* img;
    QPoint at;
    if (!VisiblePixel(*dc, x, y, &img, &at)) return CLR_INVALID;
    return FromQRgb(img->pixel(at));
}

static bool SourceRop(DWORD rop, QPainter::CompositionMode* mode) {
    switch (rop) {
        case SRCCOPY: *mode = QPainter::CompositionMode_Source; return true;
        case SRCPAINT: *mode = QPainter::RasterOp_SourceOrDestination; return true;
        case SRCAND: *mode = QPainter::RasterOp_SourceAndDestination; return true;
        case SRCINVERT: *mode = QPainter::RasterOp_SourceXorDestination; return true;
        case NOTSRCCOPY: *mode = QPainter::RasterOp_NotSource; return true;
        default: return false;
    }
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    QRect r = QRect(x, y, width, height).normalized();
    if (r.isEmpty()) return TRUE;
    if (dc->emf) {
        RECT rr{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        if (rop == PATCOPY) emf::FillSolid(*dc, rr, *dc->st.brush);
        if (rop == BLACKNESS) emf::FillSolid(*dc, rr, *StockBrush(BLACK_BRUSH));
        if (rop == WHITENESS) emf::FillSolid(*dc, rr, *StockBrush(WHITE_BRUSH));
        return TRUE;
    }
    PaintScope ps(*dc);
    if (!ps.ok()) return TRUE;
    bool raster = IsRasterTarget(*dc);
    switch (rop) {
        case PATCOPY: ps->fillRect(r, MakeQBrush(*dc, *dc->st.brush)); break;
        case BLACKNESS: ps->fillRect(r, Qt::black); break;
        case WHITENESS: ps->fillRect(r, Qt::white); break;
        case PATINVERT:
            if (!raster) break;
            ps->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            ps->fillRect(r, MakeQBrush(*dc, *dc->st.brush));
            break;
        case DSTINVERT:
            if (!raster) break;
            ps->setCompositionMode(QPainter::RasterOp_NotDestination);
            ps->fillRect(r, Qt::black);
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    return TRUE;
}

BOOL StretchBlt(HDC hdst, int x, int y, int width, int height, HDC hsrc, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
    QPainter::CompositionMode mode;
    if (!SourceRop(rop, &mode)) return PatBlt(hdst, x, y, width, height, rop);
    auto dst = FindDc(hdst);
    auto src = FindDc(hsrc);
    if (!dst || !src) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    QImage* srcImage = src->Target();
    if (!srcImage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QRect from(srcX + src->st.viewportOrg.x, srcY + src->st.viewportOrg.y, srcWidth, srcHeight);
    if (src->kind == DcKind::Image) from.translate(src->origin);
    if (!dst->emf && srcWidth > 0 && srcHeight > 0 && width == srcWidth && height == srcHeight &&
        srcImage->rect().contains(from) && srcImage != dst->Target()) {
        // A plain copy from another picture, all of it inside it (a memory
        // bitmap onto a window, as every double-buffered paint ends): drawn
        // straight from the source.
        if (mode == QPainter::CompositionMode_Source && CopyRows(*dst, x, y, *srcImage, from)) return TRUE;
        PaintScope ps(*dst);
        if (!ps.ok()) return TRUE;
        if (IsRasterTarget(*dst)) ps->setCompositionMode(mode);
        ps->drawImage(QPoint(x, y), *srcImage, from);
        return TRUE;
    }
    // A copy: source and destination may be the same picture.
    QImage piece = srcImage->copy(from.normalized());
    if (srcWidth < 0) piece = piece.mirrored(true, false);
    if (srcHeight < 0) piece = piece.mirrored(false, true);
    QRect to = QRect(x, y, width, height);
    if (width < 0) piece = piece.mirrored(true, false);
    if (height < 0) piece = piece.mirrored(false, true);
    to = to.normalized();
    if (dst->emf) {
        if (rop == SRCCOPY) emf::Image(*dst, to.x(), to.y(), to.width(), to.height(), piece);
        return TRUE;
    }
    PaintScope ps(*dst);
    if (!ps.ok()) return TRUE;
    if (IsRasterTarget(*dst)) ps->setCompositionMode(mode);
    if (to.size() == piece.size())
        ps->drawImage(to.topLeft(), piece);
    else
        ps->drawImage(to, piece);
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    QPainter::CompositionMode mode;
    if (!SourceRop(rop, &mode)) return PatBlt(dst, x, y, width, height, rop);
    return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}
