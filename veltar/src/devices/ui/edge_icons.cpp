/*
 * Draws three 16 by 16 arrow icons in memory and keeps them in one image list for the whole
 * program. DUI_InitFramework runs the headless start-up and, on the first call that has a window,
 * builds the list. The two getters read the same shared g_edges and give null until then.
 */
#include "devices/ui/edge_icons.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "devices/device_log.h"
#include "platform/gui/wingdi.h"

namespace {

constexpr int kSize = 16;

struct EdgeIcons {
    HIMAGELIST list = nullptr;
    HICON icons[3] = {};
};
EdgeIcons g_edges;
std::once_flag g_once;

// The program's own drawings of the edges: a shaft with an arrow head at
// the end the level moves to (down, up, both), dark on a clear ground.
bool Opaque(int id, int x, int y) {
    const bool shaft = (x == 7 || x == 8) && y >= 2 && y <= 13;
    // The head narrows towards its tip: at y = 13 it covers columns 7 to 8, at y = 9 columns 3 to
    // 12.
    auto headDown = [&] { return y >= 9 && y <= 13 && x >= 7 - (13 - y) && x <= 8 + (13 - y); };
    auto headUp = [&] { return y >= 2 && y <= 6 && x >= 7 - (y - 2) && x <= 8 + (y - 2); };
    switch (id) {
        case DUI_ICON_EDGE_DOWN: return shaft || headDown();
        case DUI_ICON_EDGE_UP: return shaft || headUp();
        default: return shaft || headDown() || headUp();
    }
}

HICON MakeEdgeIcon(int id) {
    uint32_t color[kSize * kSize];
    uint8_t mask[kSize * 2];  // one bit a pixel, rows of two bytes; 1 = clear
    std::memset(mask, 0, sizeof mask);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const bool on = Opaque(id, x, y);
            color[y * kSize + x] = on ? 0xFF202060u : 0u;
            // The leftmost pixel is the highest bit of its byte: x = 10, y = 3 sets 0x20 in byte
            // 7.
            if (!on) mask[y * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = CreateBitmap(kSize, kSize, 1, 32, color);
    info.hbmMask = CreateBitmap(kSize, kSize, 1, 1, mask);
    HICON icon = info.hbmColor && info.hbmMask ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not an icon came out.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return icon;
}

void BuildList() {
    g_edges.list = ImageList_Create(kSize, kSize, ILC_COLORDDB | ILC_MASK, 1, 0);
    if (!g_edges.list) return;
    const int ids[3] = {DUI_ICON_EDGE_DOWN, DUI_ICON_EDGE_UP, DUI_ICON_EDGE_BOTH};
    for (int k = 0; k < 3; ++k) {
        HICON icon = MakeEdgeIcon(ids[k]);
        if (!icon) continue;
        ImageList_AddIcon(g_edges.list, icon);
        DestroyIcon(icon);
    }
    for (int k = 0; k < 3; ++k) g_edges.icons[k] = ImageList_GetIcon(g_edges.list, k, 0);
}

}  // namespace

int DUI_InitFramework(HWND mainWindow) {
    const int r = DEV_InitFramework(mainWindow);
    // A call without a window does not use up g_once, so a later call with one still builds the
    // list.
    if (mainWindow) std::call_once(g_once, BuildList);
    return r;
}

HIMAGELIST DUI_GetEdgeImageList() { return g_edges.list; }

HICON DUI_GetEdgeIcon(int entry) { return entry >= 0 && entry < 3 ? g_edges.icons[entry] : nullptr; }
