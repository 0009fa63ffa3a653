// The only door to libEMF. Its headers declare the Windows GDI names in C
// with 16-bit characters, which clash with ours, so they are included in
// emf_bridge.cpp alone; this interface speaks in plain integers, UTF-16
// strings and the standard library. The library is opened by its
// shared-object name on the first Begin and its functions are looked up by
// name, so its C symbols never meet our GDI functions of the same names;
// Begin returns 0 when it cannot be opened. No exception of the library
// leaves these calls: a call that threw answers as one that failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plt_emf_bridge {

typedef uint64_t Handle;  // a libEMF DC or object; 0 = none

// Starts a metafile written into file (left open: the caller closes it
// after End). frame: left, top, right, bottom in 0.01 mm, or nullptr.
Handle Begin(FILE* file, const int32_t* frame, const std::u16string& description);
// Writes the picture into the file and frees the DC. false when the writing
// failed (errno tells why) or a record of the picture was lost before.
bool End(Handle dc);
int DeviceCaps(Handle dc, int index);

Handle CreatePen(int style, int width, uint32_t color);
Handle CreateBrush(unsigned style, uint32_t color, unsigned hatch);
struct FontSpec {
    int32_t height, width, escapement, orientation, weight;
    uint8_t italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily;
    std::u16string face;
};
Handle MakeFont(const FontSpec& spec);
Handle Stock(int index);
Handle Select(Handle dc, Handle object);
void Delete(Handle object);

void MoveTo(Handle dc, int x, int y);
void LineTo(Handle dc, int x, int y);
// xy holds count x, y pairs.
void Polyline(Handle dc, const int32_t* xy, int count);
void Polygon(Handle dc, const int32_t* xy, int count);
void PolyBezier(Handle dc, const int32_t* xy, int count);
void Rectangle(Handle dc, int l, int t, int r, int b);
void Ellipse(Handle dc, int l, int t, int r, int b);
// A rounded rectangle as a path (libEMF has no RoundRect).
void RoundRect(Handle dc, int l, int t, int r, int b, int w, int h);
void SetPixel(Handle dc, int x, int y, uint32_t color);
void SetTextColor(Handle dc, uint32_t color);
void SetBkColor(Handle dc, uint32_t color);
void SetBkMode(Handle dc, int mode);
void SetTextAlign(Handle dc, unsigned align);
void SetPolyFillMode(Handle dc, int mode);
// rect: left, top, right, bottom or nullptr.
void WriteText(Handle dc, int x, int y, unsigned options, const int32_t* rect, const std::u16string& text);
// A top-down 32-bit BGRX picture of w × h pixels stretched to the rectangle.
void StretchPicture(Handle dc, int x, int y, int w, int h, const void* bgrx, int pw, int ph);

}  // namespace plt_emf_bridge
