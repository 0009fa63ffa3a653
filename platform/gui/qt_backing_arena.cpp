// Memory for the backing images of the first windows a program shows.
//
// A station's main window and its children need a few megabytes of backing
// images and bitmaps the moment they are shown, and fresh memory costs the
// first touch of every page, which is dear on a virtual machine (about 11 us
// a page on the one this was measured on: 22 ms for 8 MB, on the thread
// that shows the window). A thread started with the GUI maps the arena in
// huge pages, which cost their first touch once for 512 small ones (the
// same 8 MB in about a millisecond, more while the kernel still gathers
// free huge pages, on its own thread), and fills it with the colour a new
// backing starts with while the program still builds its windows; the
// images of the first shows are cut from it. What the thread has not
// filled yet is not used, so nobody waits for it. Pieces go back to the
// system when their image ends, and a second after the first piece was
// taken the rest goes back too: later images are allocated as they always
// were, where the allocator reuses the memory of the images before them.
#include <sys/mman.h>

#include <QTimer>

#include <algorithm>
#include <system_error>

#include "platform/core/win32.h"
#include "platform/gui/qt_windows.h"

namespace plt_gui {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kMostBytes = 32u << 20;
constexpr int kCloseAfterMs = 1000;

struct Piece {
    uint8_t* at;
    size_t bytes;
};

void GiveBack(void* info) {
    auto* piece = static_cast<Piece*>(info);
    madvise(piece->at, piece->bytes, MADV_DONTNEED);
    delete piece;
}

// Whole huge pages (bytes a multiple of one), aligned so that the kernel
// can back them so: a huge page costs its first touch once, where its 512
// small pages would cost it each.
uint8_t* MapHuge(size_t bytes) {
    void* p = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* raw = static_cast<uint8_t*>(p);
    const size_t lead = (kHugePage - reinterpret_cast<uintptr_t>(raw) % kHugePage) % kHugePage;
    if (lead) munmap(raw, lead);
    munmap(raw + lead + bytes, kHugePage - lead);
    madvise(raw + lead, bytes, MADV_HUGEPAGE);
    return raw + lead;
}

BackingArena* g_arena = nullptr;

}  // namespace

BackingArena::BackingArena(size_t bytes) {
    size_ = std::min((bytes + kHugePage - 1) / kHugePage * kHugePage, kMostBytes);
    if (size_ == 0) return;
    filling_ = true;
    try {
        filler_ = std::thread([this] { Fill(); });
    } catch (const std::system_error&) {
        filling_ = false;
        Close();
    }
}

BackingArena::~BackingArena() {
    Close();
    if (filler_.joinable()) filler_.join();
    if (base_) munmap(base_, size_);
}

void BackingArena::Fill() {
    // Below the program's own threads: on a single core the fill waits
    // for the window, which then simply allocates its own images.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    uint8_t* base = MapHuge(size_);
    {
        std::lock_guard<std::mutex> hold(lock_);
        base_ = base;
        if (!base_) size_ = 0;
    }
    for (size_t at = 0; at < size_; at += kChunk) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (closed_) break;
        }
        const size_t n = std::min(kChunk, size_ - at);
        std::fill_n(reinterpret_cast<uint32_t*>(base_ + at), n / 4, kBackingBlank);
        filled_.store(at + n, std::memory_order_release);
    }
    std::lock_guard<std::mutex> hold(lock_);
    filling_ = false;
    if (closed_) ReleaseRest();
}

void BackingArena::ReleaseRest() {
    if (!base_ || used_ >= size_) return;
    madvise(base_ + used_, size_ - used_, MADV_DONTNEED);
    used_ = size_;
}

void BackingArena::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    if (!filling_) ReleaseRest();
}

size_t BackingArena::Filled() const { return filled_.load(std::memory_order_acquire); }

QImage BackingArena::Take(const QSize& pixels, bool* first) {
    if (first) *first = false;
    if (pixels.isEmpty()) return QImage();
    const size_t line = static_cast<size_t>(pixels.width()) * 4;
    const size_t bytes = (line * static_cast<size_t>(pixels.height()) + kPage - 1) / kPage * kPage;
    uint8_t* at = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!base_ || closed_ || used_ + bytes > Filled()) return QImage();
        at = base_ + used_;
        used_ += bytes;
        if (first) *first = !taken_;
        taken_ = true;
    }
    return QImage(at, pixels.width(), pixels.height(), static_cast<qsizetype>(line), QImage::Format_RGB32, GiveBack,
                  new Piece{at, bytes});
}

void StartBackingArena(size_t bytes) {
    if (!g_arena) g_arena = new BackingArena(bytes);  // lives as long as the process
}

QImage BlankImage(const QSize& pixels, uint32_t colour) {
    if (pixels.isEmpty()) return QImage();
    if (g_arena && OnGuiThread()) {
        bool first = false;
        QImage image = g_arena->Take(pixels, &first);
        if (first) QTimer::singleShot(kCloseAfterMs, [] { g_arena->Close(); });
        if (!image.isNull()) {
            if (colour != kBackingBlank) image.fill(colour);
            return image;
        }
    }
    QImage image(pixels, QImage::Format_RGB32);
    if (!image.isNull()) image.fill(colour);
    return image;
}

}  // namespace plt_gui
