// The graph on other devices: a printer page or an enhanced metafile gets a
// temporary copy of the state painted onto it, so the window's picture,
// bitmap and settings stay as they are. Zoom frame and read-out are never
// output; the caller's overlay is.
#include "vistrel_dll/src/graph_internal.h"

namespace {

// Lends the window's objects to the copy for one paint and gives them back
// with their drawn counts, so the window's own incremental drawing goes on
// where it was.
class BorrowedObjects {
public:
    BorrowedObjects(GraphState* window, GraphState* copy)
        : window_(window), copy_(copy), drawn_(GRAPH_TakeDrawn(window)) {
        Swap();
    }
    ~BorrowedObjects() {
        Swap();
        GRAPH_PutDrawn(window_, drawn_);
    }
    BorrowedObjects(const BorrowedObjects&) = delete;
    BorrowedObjects& operator=(const BorrowedObjects&) = delete;

private:
    void Swap() {
        window_->plots.swap(copy_->plots);
        window_->texts.swap(copy_->texts);
        window_->lines.swap(copy_->lines);
        window_->marks.swap(copy_->marks);
        window_->areas.swap(copy_->areas);
    }
    GraphState* window_;
    GraphState* copy_;
    GraphDrawn drawn_;
};

}  // namespace

void GRAPH_SetPrintColours(GraphState* s, uint32_t bits) {
    if (bits & 0x1) {
        s->bkColor = s->areaColor = s->legendBkColor = 0xFFFFFF;
        s->titleColor = s->legendColor = 0;
        for (GraphAxis* a : {&s->x, &s->y}) a->labelColor = a->color = a->gridColor = 0;
    }
    if (bits & 0x2)
        for (const auto& p : s->plots) p->lineColor = p->markerLine = p->markerFill = 0;
    if (bits & 0x4)
        for (const auto& t : s->texts) t->color = t->lineColor = 0;
    if (bits & 0x8)
        for (const auto& l : s->lines) l->hColor = 0;
    s->update |= VSLGU_ALL;
}

int GRAPH_PaintToDC(HDC dc, GraphState* s, const GraphInfo* info, int printColours, int freshTicks) {
    if (!dc || !s) return ERROR_INVALID_HANDLE;
    GraphState* copy = new (std::nothrow) GraphState;
    if (!copy) return ERROR_OUTOFMEMORY;
    try {
        *copy = *s;  // tick lists and texts copied, objects not
    } catch (const std::bad_alloc&) {
        delete copy;
        return ERROR_OUTOFMEMORY;
    }
    int result;
    {
        BorrowedObjects borrowed(s, copy);
        // The screen's ticks first, so that the output can keep them.
        if ((copy->update & VSLGU_LAYOUT) && copy->memDC) {
            copy->layoutResult = GRAPH_Layout(copy->memDC, copy);
            copy->update &= ~static_cast<uint32_t>(VSLGU_LAYOUT);
        }
        if (info) GRAPH_ApplyInfo(copy, info);
        copy->x.tickMode = copy->y.tickMode = freshTicks ? 0 : 2;
        copy->update |= VSLGU_ALL;
        if (printColours) GRAPH_SetPrintColours(copy, 1);
        result = GRAPH_Paint(dc, copy, copy->left, copy->top, copy->width, copy->height);
        if (copy->overlay.proc) {
            const GraphOverlayInfo overlay = GRAPH_OverlayInfo(copy);
            copy->overlay.proc(s->hwnd, dc, &overlay, copy->overlay.value1, copy->overlay.value2);
        }
    }
    delete copy;
    return result;
}

// whole-file test: vistrel_dll/graph_export_files_test.cpp GraphExportFiles.ThePictureFileIsWrittenWholeOrTheSaveFails
//     through VSLM_GRAPH_EXPORTEMF
int GRAPH_ExportEmf(GraphState* s, const wchar_t* fileName, const wchar_t* description, int printColours,
                    int freshTicks, const GraphInfo* info, HENHMETAFILE* result) {
    if (!s) return ERROR_INVALID_HANDLE;
    HDC ref = GetDC(s->hwnd);
    int left = s->left, top = s->top, width = s->width, height = s->height;
    if (info && (info->mask & VSLGI_RECT)) {
        left = info->left;
        top = info->top;
        width = info->width;
        height = info->height;
    }
    auto hundredthsX = [ref](int v) {
        return MulDiv(v, GetDeviceCaps(ref, HORZSIZE) * 100, std::max(1, GetDeviceCaps(ref, HORZRES)));
    };
    auto hundredthsY = [ref](int v) {
        return MulDiv(v, GetDeviceCaps(ref, VERTSIZE) * 100, std::max(1, GetDeviceCaps(ref, VERTRES)));
    };
    const RECT frame{hundredthsX(left), hundredthsY(top), hundredthsX(width), hundredthsY(height)};
    // The description is one string here; the metafile wants it ended twice.
    std::wstring text = description ? description : L"vistrel_dll";
    text.push_back(L'\0');
    HDC emf = CreateEnhMetaFileW(ref, fileName, &frame, text.c_str());
    if (!emf) {
        ReleaseDC(s->hwnd, ref);
        return ERROR_INVALID_HANDLE;
    }
    const int painted = GRAPH_PaintToDC(emf, s, info, printColours, freshTicks);
    ReleaseDC(s->hwnd, ref);
    // The close writes the picture: a full disk shows here, and a picture
    // that was not saved is no success whatever the painting gave.
    HENHMETAFILE handle = CloseEnhMetaFile(emf);
    if (!handle) {
        const DWORD saved = GetLastError();
        return saved ? static_cast<int>(saved) : ERROR_WRITE_FAULT;
    }
    if (fileName || !result) {
        DeleteEnhMetaFile(handle);
    } else {
        *result = handle;
    }
    return painted;
}
