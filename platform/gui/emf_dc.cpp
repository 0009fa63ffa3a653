// Enhanced metafile DCs: every drawing call is forwarded to libEMF through
// the bridge; our pens, brushes and fonts are re-made as libEMF objects when
// they are selected.
#include <QFile>
#include <QImage>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/plt_files.h"
#include "platform/gui/emf_writer.h"
#include "platform/gui/gdi_internal.h"

namespace bridge = plt_emf_bridge;

namespace plt_gdi {

EmfWriter::~EmfWriter() {
    if (!closed && dc) bridge::End(dc);
    if (file) fclose(file);
}

namespace {

std::u16string Utf16(const wchar_t* s, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = (uint32_t)s[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back((char16_t)(0xD800 + (c >> 10)));
            out.push_back((char16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back((char16_t)(c > 0x10FFFF ? 0xFFFD : c));
        }
    }
    return out;
}

// The result for a write of the picture that failed with errno err: the
// system's error for it (the reason a box tells), a write fault where the
// table has none.
DWORD WriteError(int err) {
    if (err == ENOSPC || err == EDQUOT) return ERROR_DISK_FULL;
    const DWORD error = PLT_ErrnoToWin32(err);
    return error == ERROR_GEN_FAILURE || error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
}

// A stream onto the temporary file of a replacement of path begun in
// target, opened by the name of its descriptor, which also reads (a closed
// picture is read back); null with the last error set.
// whole-file test: platform/gui/emf_files_test.cpp MetafileFiles.APictureIsSavedWholeOrNotAtAll
//     through CreateEnhMetaFileW
// whole-file: the open temporary of its own replacement, by its descriptor's name
FILE* OpenReplacement(PltReplaceFile& target, LPCWSTR path, const char* mode) {
    const int rc = target.Begin(path);
    if (rc != 0) {
        SetLastError(rc);
        return nullptr;
    }
    FILE* file = fopen(target.work().c_str(), mode);
    if (!file) SetLastError(PLT_ErrnoToWin32(errno));
    return file;
}

// Attribute records are written only when a value changes.
struct Sent {
    COLORREF text = CLR_INVALID, bk = CLR_INVALID;
    int bkMode = -1, fill = -1;
    UINT align = 0xFFFFFFFF;
};

}  // namespace

namespace emf {

static Sent& SentOf(Dc& dc) {
    // One per writer; kept beside it so a restored DC re-sends as needed.
    static_assert(sizeof(Sent) <= 64, "");
    thread_local std::vector<std::pair<EmfWriter*, Sent>> table;
    for (auto& e : table)
        if (e.first == dc.emf.get()) return e.second;
    if (table.size() > 64) table.erase(table.begin());
    table.emplace_back(dc.emf.get(), Sent{});
    return table.back().second;
}

void Select(Dc& dc, Object& object) {
    EmfWriter& w = *dc.emf;
    if (w.closed) return;
    switch (object.type) {
        case OBJ_PEN: {
            auto& p = static_cast<Pen&>(object);
            bridge::Handle h = (p.log.lopnStyle & PS_STYLE_MASK) == PS_NULL
                                   ? 0
                                   : bridge::CreatePen((int)p.log.lopnStyle, p.log.lopnWidth.x, p.log.lopnColor);
            bridge::Select(w.dc, h ? h : bridge::Stock(NULL_PEN));
            if (w.pen) bridge::Delete(w.pen);
            w.pen = h;
            break;
        }
        case OBJ_BRUSH: {
            auto& b = static_cast<Brush&>(object);
            bridge::Handle h = 0;
            if (b.log.lbStyle == BS_SOLID || b.log.lbStyle == BS_HATCHED)
                h = bridge::CreateBrush(b.log.lbStyle, b.log.lbColor, (unsigned)b.log.lbHatch);
            else if (b.log.lbStyle == BS_PATTERN && b.pattern)  // a picture brush becomes its mean colour
                h = bridge::CreateBrush(BS_SOLID, FromQRgb(b.pattern->image.scaled(1, 1).pixel(0, 0)), 0);
            bridge::Select(w.dc, h ? h : bridge::Stock(NULL_BRUSH));
            if (w.brush) bridge::Delete(w.brush);
            w.brush = h;
            break;
        }
        case OBJ_FONT: {
            const LOGFONTW& lf = static_cast<Font&>(object).log;
            bridge::FontSpec s{lf.lfHeight,      lf.lfWidth,         lf.lfEscapement,  lf.lfOrientation,
                               lf.lfWeight,      lf.lfItalic,        lf.lfUnderline,   lf.lfStrikeOut,
                               lf.lfCharSet,     lf.lfOutPrecision,  lf.lfClipPrecision, lf.lfQuality,
                               lf.lfPitchAndFamily, Utf16(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE))};
            bridge::Handle h = bridge::MakeFont(s);
            bridge::Select(w.dc, h);
            if (w.font) bridge::Delete(w.font);
            w.font = h;
            break;
        }
        default: break;
    }
}

void Attributes(Dc& dc) {
    EmfWriter& w = *dc.emf;
    if (w.closed) return;
    Sent& s = SentOf(dc);
    if (s.text != dc.st.textColor) bridge::SetTextColor(w.dc, s.text = dc.st.textColor);
    if (s.bk != dc.st.bkColor) bridge::SetBkColor(w.dc, s.bk = dc.st.bkColor);
    if (s.bkMode != dc.st.bkMode) bridge::SetBkMode(w.dc, s.bkMode = dc.st.bkMode);
    if (s.align != dc.st.textAlign) bridge::SetTextAlign(w.dc, s.align = dc.st.textAlign);
    if (s.fill != dc.st.polyFillMode) bridge::SetPolyFillMode(w.dc, s.fill = dc.st.polyFillMode);
}

void MoveTo(Dc& dc, int x, int y) {
    if (!dc.emf->closed) bridge::MoveTo(dc.emf->dc, x, y);
}

void LineTo(Dc& dc, int x, int y) {
    if (!dc.emf->closed) bridge::LineTo(dc.emf->dc, x, y);
}

void Poly(Dc& dc, const POINT* pts, int n, int what) {
    if (dc.emf->closed) return;
    std::vector<int32_t> xy((size_t)n * 2);
    for (int i = 0; i < n; ++i) {
        xy[2 * (size_t)i] = pts[i].x;
        xy[2 * (size_t)i + 1] = pts[i].y;
    }
    if (what == 0)
        bridge::Polyline(dc.emf->dc, xy.data(), n);
    else if (what == 1)
        bridge::Polygon(dc.emf->dc, xy.data(), n);
    else
        bridge::PolyBezier(dc.emf->dc, xy.data(), n);
}

void Shape(Dc& dc, int what, int l, int t, int r, int b, int w, int h) {
    if (dc.emf->closed) return;
    if (what == 0)
        bridge::Rectangle(dc.emf->dc, l, t, r, b);
    else if (what == 1)
        bridge::Ellipse(dc.emf->dc, l, t, r, b);
    else
        bridge::RoundRect(dc.emf->dc, l, t, r, b, w, h);
}

void FillSolid(Dc& dc, const RECT& r, const Brush& brush) {
    EmfWriter& w = *dc.emf;
    if (w.closed || brush.log.lbStyle == BS_NULL) return;
    // A rectangle without an outline, which fills one pixel less to the
    // right and bottom: hence the wider rectangle.
    bridge::Handle b = bridge::CreateBrush(brush.log.lbStyle == BS_HATCHED ? BS_HATCHED : BS_SOLID, brush.log.lbColor,
                                           (unsigned)brush.log.lbHatch);
    bridge::Select(w.dc, b);
    bridge::Select(w.dc, bridge::Stock(NULL_PEN));
    bridge::Rectangle(w.dc, r.left, r.top, r.right + 1, r.bottom + 1);
    Select(dc, *dc.st.pen);
    Select(dc, *dc.st.brush);
    bridge::Delete(b);
}

void Pixel(Dc& dc, int x, int y, COLORREF c) {
    if (!dc.emf->closed) bridge::SetPixel(dc.emf->dc, x, y, c);
}

void Text(Dc& dc, int x, int y, UINT options, const RECT* rect, const std::wstring& text) {
    if (dc.emf->closed) return;
    Attributes(dc);
    int32_t r[4];
    if (rect) {
        r[0] = rect->left;
        r[1] = rect->top;
        r[2] = rect->right;
        r[3] = rect->bottom;
    }
    bridge::WriteText(dc.emf->dc, x, y, options, rect ? r : nullptr, Utf16(text.data(), text.size()));
}

void Image(Dc& dc, int x, int y, int w, int h, const QImage& image) {
    if (dc.emf->closed || image.isNull()) return;
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    std::vector<unsigned char> bits((size_t)img.width() * img.height() * 4);
    for (int row = 0; row < img.height(); ++row)
        memcpy(&bits[(size_t)row * img.width() * 4], img.constScanLine(row), (size_t)img.width() * 4);
    bridge::StretchPicture(dc.emf->dc, x, y, w, h, bits.data(), img.width(), img.height());
}

int Caps(Dc& dc, int index) { return dc.emf->closed ? 0 : bridge::DeviceCaps(dc.emf->dc, index); }

}  // namespace emf
}  // namespace plt_gdi

using namespace plt_gdi;

// whole-file test: platform/gui/emf_files_test.cpp MetafileFiles.APictureIsSavedWholeOrNotAtAll
HDC CreateEnhMetaFileW(HDC, LPCWSTR fileName, const RECT* frame, LPCWSTR description) {
    auto w = std::make_unique<EmfWriter>();
    if (fileName) {
        // The named file is replaced only by a whole picture: a disk that
        // fills while the picture is written leaves the older one, and a
        // link at the name is not written through.
        w->file = OpenReplacement(w->target, fileName, "w+be");
        if (!w->file) return nullptr;
    } else {
        w->file = tmpfile();
        w->inMemory = true;
        if (!w->file) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    std::u16string desc;
    if (description) {
        // "program\0picture\0\0": two strings, each with its 0, then a final 0.
        const wchar_t* p = description;
        size_t n = 0;
        while (p[n] || p[n + 1]) ++n;
        desc = Utf16(description, n + 1);
        desc.push_back(0);
    }
    int32_t f[4];
    if (frame) {
        f[0] = frame->left;
        f[1] = frame->top;
        f[2] = frame->right;
        f[3] = frame->bottom;
    }
    w->dc = plt_emf_bridge::Begin(w->file, frame ? f : nullptr, desc);
    if (!w->dc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HDC dc = PLT_NewMetafileDc(std::move(w));
    auto d = FindDc(dc);
    emf::Select(*d, *d->st.pen);
    emf::Select(*d, *d->st.brush);
    emf::Attributes(*d);
    return dc;
}

HENHMETAFILE CloseEnhMetaFile(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc || dc->kind != DcKind::Metafile || dc->emf->closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    EmfWriter& w = *dc->emf;
    // Back to stock objects before ours go, so no record names a deleted one.
    plt_emf_bridge::Select(w.dc, plt_emf_bridge::Stock(BLACK_PEN));
    plt_emf_bridge::Select(w.dc, plt_emf_bridge::Stock(WHITE_BRUSH));
    if (w.pen) plt_emf_bridge::Delete(w.pen);
    if (w.brush) plt_emf_bridge::Delete(w.brush);
    if (w.font) plt_emf_bridge::Delete(w.font);
    w.pen = w.brush = w.font = 0;
    bool ok = plt_emf_bridge::End(w.dc);
    int err = ok ? 0 : errno;
    w.closed = true;
    // A write the stream still held shows its failure at the flush.
    if (ok && (fflush(w.file) != 0 || ferror(w.file))) ok = false, err = errno;
    auto mf = std::make_shared<EnhMetaFile>();
    if (ok) {
        fseek(w.file, 0, SEEK_END);
        long size = ftell(w.file);
        rewind(w.file);
        mf->bytes.resize(size > 0 ? (size_t)size : 0);
        if (size > 0 && fread(mf->bytes.data(), 1, (size_t)size, w.file) != (size_t)size) ok = false, err = EIO;
    }
    if (fclose(w.file) != 0 && ok) ok = false, err = errno;
    w.file = nullptr;
    DWORD rc = ok ? 0 : WriteError(err);
    if (rc == 0 && !w.inMemory) rc = (DWORD)w.target.Commit();
    // The writer goes with the DC; a replacement not committed takes its
    // temporary file with it.
    Remove(hdc);
    if (rc != 0) {
        SetLastError(rc);
        return nullptr;
    }
    return (HENHMETAFILE)Add(mf);
}

BOOL DeleteEnhMetaFile(HENHMETAFILE metafile) {
    if (!FindAs<EnhMetaFile>(metafile, OBJ_ENHMETAFILE)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Remove(metafile);
    return TRUE;
}

UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, LPBYTE buffer) {
    auto mf = FindAs<EnhMetaFile>(metafile, OBJ_ENHMETAFILE);
    if (!mf) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!buffer) return (UINT)mf->bytes.size();
    if (size < mf->bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(buffer, mf->bytes.data(), mf->bytes.size());
    return (UINT)mf->bytes.size();
}

// whole-file test: platform/gui/emf_files_test.cpp MetafileFiles.ACopyIsSavedWholeOrNotAtAll
HENHMETAFILE CopyEnhMetaFileW(HENHMETAFILE metafile, LPCWSTR fileName) {
    auto mf = FindAs<EnhMetaFile>(metafile, OBJ_ENHMETAFILE);
    if (!mf) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (fileName) {
        PltReplaceFile target;
        FILE* f = OpenReplacement(target, fileName, "wbe");
        if (!f) return nullptr;
        bool ok = fwrite(mf->bytes.data(), 1, mf->bytes.size(), f) == mf->bytes.size();
        int err = ok ? 0 : errno;
        if (fclose(f) != 0 && ok) ok = false, err = errno;
        const DWORD rc = ok ? (DWORD)target.Commit() : WriteError(err);
        if (rc != 0) {
            SetLastError(rc);
            return nullptr;
        }
    }
    auto copy = std::make_shared<EnhMetaFile>();
    copy->bytes = mf->bytes;
    return (HENHMETAFILE)Add(copy);
}
