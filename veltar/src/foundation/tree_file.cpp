#include "foundation/tree_file.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/big_blocks.h"
#include "foundation/crc32.h"
#include "foundation/text_conv.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/win32.h"

namespace {

// Deeper nesting than any record of the program needs; it keeps a hostile
// file from exhausting the stack of the recursive reader, writer and free.
constexpr uint32_t kMaxDepth = 200;

// Element bytes per type code 0..11.
constexpr uint32_t kElementSize[12] = {1, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};

int ItemType(const TreeItem* item) { return item->tag & 0x0F; }
int ItemKind(const TreeItem* item) { return (item->tag >> 4) & 0x0F; }
bool HasId(const TreeItem* item) { return ItemKind(item) == TTCK_ID; }
bool IsNamed(const TreeItem* item) { return ItemKind(item) == TTCK_NAME; }
size_t NameLength(const TreeItem* item) { return strnlen(item->name, TTC_NAME_MAX - 1); }

uint64_t DataSize64(int type, uint64_t n) {
    if (type < 0 || type > TTCT_DOUBLE) return 0;
    if (type == TTCT_CHAR || type == TTCT_UTF8CHAR) ++n;
    return n * kElementSize[type];
}

void PutU16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The container's header as it lies at the start of the file.
void PutHeader(unsigned char (&raw)[TTC_HEADER_SIZE], const TreeFile* header) {
    memcpy(raw, header->text, TTC_HEADER_TEXT);
    PutU16(raw + 116, header->kind);
    PutU16(raw + 118, header->version);
    PutU32(raw + 120, header->cpartSize);
    PutU32(raw + 124, header->crc);
}

uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// ---- Item serialisation shared by the writer and the CRC -----------------
// The writer and the checksum must see exactly the same bytes, so both walk
// the tree through this one routine with a different sink.
template <typename Sink>
int EmitItem(const TreeItem* item, Sink& sink, uint32_t depth) {
    if (depth > kMaxDepth) return ERROR_BAD_FORMAT;
    unsigned char head[1 + TTC_NAME_MAX + 4];
    size_t n = 0;
    head[n++] = item->tag;
    if (HasId(item)) {
        PutU32(head + n, item->id);
        n += 4;
    } else {
        const size_t len = NameLength(item);
        memcpy(head + n, item->name, len);
        n += len;
        head[n++] = 0;
    }
    PutU32(head + n, item->size);
    n += 4;
    if (ItemType(item) != TTCT_PARENT && item->size && !item->data) {
        // An item loaded without its data (or whose text was taken) would
        // announce bytes that are not there and shift everything after it.
        return ERROR_INVALID_DATA;
    }
    if (int rc = sink(head, n)) return rc;
    if (ItemType(item) == TTCT_PARENT) {
        for (const TreeItem* c = item->children.first; c; c = c->next)
            if (int rc = EmitItem(c, sink, depth + 1)) return rc;
    } else if (item->size && item->data) {
        if (int rc = sink(item->data, item->size)) return rc;
    }
    return 0;
}

template <typename Sink>
int EmitList(const TreeItemList* list, Sink& sink, uint32_t depth) {
    for (const TreeItem* it = list->first; it; it = it->next)
        if (int rc = EmitItem(it, sink, depth)) return rc;
    return 0;
}

struct FileSink {
    FILE* fp;
    int operator()(const void* p, size_t n) {
        return fwrite(p, 1, n, fp) == n ? 0 : ERROR_WRITE_FAULT;
    }
};

// Large blocks are checksummed and written, or read and checksummed, in
// pieces that are still in the cache for the second pass over them.
constexpr size_t kCachePiece = 256 * 1024;

// From this size on a block is read by position, past the stream's buffer.
constexpr size_t kDirectRead = 64 * 1024;

// The file written through its descriptor with positions of its own: the
// small fields gathered in a buffer, large blocks written from their own
// memory. Every write but the last starts and ends at a multiple of the
// buffer's size in the file, and large blocks go in pieces that end at
// multiples of kCachePiece: a write that starts or ends inside a block of
// the page cache leaves the kernel small blocks to fill, write back and drop
// where a few large ones would do (256 KiB pieces at odd offsets cost a
// quarter more CPU than the same bytes at aligned ones). A checksummed block
// is folded in piece by piece just after the piece is written: the copy into
// the page cache reads the block from memory anyway, and the checksum then
// reads it from the cache (the other way round, the checksum waits for the
// memory and the copy gains less: 2 ms more of CPU for 64 MB).
class PlacedFileWriter {
public:
    static constexpr size_t kGather = 64 * 1024;

    explicit PlacedFileWriter(int fd) : fd_(fd), buf_(new (std::nothrow) unsigned char[kGather]) {}
    bool ready() const { return fd_ >= 0 && buf_ != nullptr; }

    // crc: the checksum to fold the bytes into, or null.
    int Put(const void* p, size_t n, uint32_t* crc) {
        const auto* at = static_cast<const unsigned char*>(p);
        while (n > 0) {
            size_t k;
            if (used_ == 0 && n >= kGather) {
                // start_ and kCachePiece are multiples of kGather: k is too.
                k = std::min(kCachePiece - static_cast<size_t>(start_ % kCachePiece), n - n % kGather);
                if (int rc = WriteAt(start_, at, k)) return rc;
                if (crc) CRC_Update(crc, at, static_cast<uint32_t>(k));
                start_ += static_cast<int64_t>(k);
            } else {
                k = std::min(kGather - used_, n);
                if (crc) CRC_Update(crc, at, static_cast<uint32_t>(k));
                memcpy(buf_.get() + used_, at, k);
                used_ += k;
                if (used_ == kGather)
                    if (int rc = Flush()) return rc;
            }
            at += k;
            n -= k;
        }
        return 0;
    }

    int Flush() {
        if (int rc = WriteAt(start_, buf_.get(), used_)) return rc;
        start_ += static_cast<int64_t>(used_);
        used_ = 0;
        return 0;
    }

    int WriteAt(int64_t pos, const void* p, size_t n) {
        const auto* at = static_cast<const unsigned char*>(p);
        while (n > 0) {
            const ssize_t done = pwrite(fd_, at, n, static_cast<off_t>(pos));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return ERROR_WRITE_FAULT;
            at += done;
            pos += done;
            n -= static_cast<size_t>(done);
        }
        if (pos - started_ >= kWriteBehind) {
            // The disk starts on what is complete while the rest is made, so
            // that the flush at the end has less left to wait for. Only
            // starts the writing (a device refuses, harmlessly): what fails
            // shows at the flush.
            sync_file_range(fd_, started_, pos - started_, SYNC_FILE_RANGE_WRITE);
            started_ = pos;
        }
        return 0;
    }

private:
    int fd_;
    std::unique_ptr<unsigned char[]> buf_;
    size_t used_ = 0;
    int64_t start_ = 0;    // where buf_[0] goes in the file
    int64_t started_ = 0;  // the disk was started on the bytes before this
    static constexpr int64_t kWriteBehind = int64_t{4} << 20;
};

struct PlacedSink {
    PlacedFileWriter* out;
    uint32_t* reg;
    int operator()(const void* p, size_t n) { return out->Put(p, n, reg); }
};

struct CrcSink {
    uint32_t* reg;
    int operator()(const void* p, size_t n) {
        CRC_Update(reg, p, static_cast<uint32_t>(n));
        return 0;
    }
};

// Checks a tree before anything is written, so that a tree the writer would
// refuse never leaves a half-written file behind.
int CheckItem(const TreeItem* item, uint32_t depth) {
    if (depth > kMaxDepth) return ERROR_BAD_FORMAT;
    if (ItemType(item) == TTCT_PARENT) {
        for (const TreeItem* c = item->children.first; c; c = c->next)
            if (int rc = CheckItem(c, depth + 1)) return rc;
        return 0;
    }
    return (item->size && !item->data) ? ERROR_INVALID_DATA : 0;
}

int CheckList(const TreeItemList* list) {
    for (const TreeItem* it = list->first; it; it = it->next)
        if (int rc = CheckItem(it, 0)) return rc;
    return 0;
}

void FreeList(TreeItemList* list) {
    TreeItem* it = list->first;
    while (it) {
        TreeItem* next = it->next;
        TTC_FreeItem(it);
        it = next;
    }
    list->count = 0;
    list->first = list->last = nullptr;
}

// Length of a file and the current position, both as the reader tracks them.
bool FileBounds(FILE* fp, int64_t& pos, int64_t& end) {
    const long cur = ftell(fp);
    if (cur < 0 || fseek(fp, 0, SEEK_END) != 0) return false;
    const long e = ftell(fp);
    if (e < 0 || fseek(fp, cur, SEEK_SET) != 0) return false;
    pos = cur;
    end = e;
    return true;
}

// ---- Checksum on a second core ------------------------------------------
// The copy of a large block from the page cache and its checksum take about
// as long as each other, so on one core the check nearly doubles a large
// file's read. Where the process may run on two CPUs, a large block's pieces
// are checksummed by a thread of the read's own while the reader copies the
// next ones. Each block is folded there from a zero register; the reader's
// own register passes over the block as if it were zeros, and the two are
// joined at the end (the register is linear in what was folded: see
// CRC_Shift).
class SideChecker {
public:
    SideChecker() = default;
    SideChecker(const SideChecker&) = delete;
    SideChecker& operator=(const SideChecker&) = delete;
    ~SideChecker() { Stop(true); }

    // Whether blocks can go to the thread; starts it the first time.
    bool Ready() {
        if (started_) return !stopping_;
        if (unusable_) return false;
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        unusable_ = sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2;
        if (unusable_) return false;
        try {
            thread_ = std::thread([this] { Run(); });
            started_ = true;
        } catch (const std::system_error&) {
            unusable_ = true;
        }
        return started_;
    }

    // A block that ends at `end` in the file; its pieces follow with Add.
    void BeginBlock(int64_t end) {
        std::lock_guard<std::mutex> hold(lock_);
        regs_.push_back(0);
        ends_.push_back(end);
    }

    // The next piece of the last block begun, in the block's own memory:
    // the memory must stay until Stop.
    void Add(const unsigned char* p, size_t n) {
        bool asleep;
        {
            std::lock_guard<std::mutex> hold(lock_);
            todo_.push_back({p, n, regs_.size() - 1});
            asleep = asleep_;
        }
        if (asleep) wake_.notify_one();
    }

    // Waits until every piece is folded, or with `abandon` until the piece
    // being folded is done (the rest dropped), and ends the thread. After it
    // the blocks' memory may go.
    void Stop(bool abandon) {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            if (abandon) todo_.clear();
        }
        wake_.notify_one();
        thread_.join();
    }

    // After Stop(false): `reg`, the reader's register at `crcEnd`, with every
    // block's register joined in.
    uint32_t Join(uint32_t reg, int64_t crcEnd) const {
        for (size_t k = 0; k < regs_.size(); ++k) reg ^= CRC_Shift(regs_[k], static_cast<uint64_t>(crcEnd - ends_[k]));
        return reg;
    }

private:
    struct Piece {
        const unsigned char* at;
        size_t n;
        size_t block;
    };

    // The thread sleeps until a piece or the stop arrives. Waking it costs
    // the reader a system call for a piece that finds it asleep, a few
    // microseconds beside the piece's copy of a few hundred; watching for
    // the next piece instead cost the check thread a tenth of a read's CPU.
    void Run() {
        uint32_t reg = 0;
        size_t block = SIZE_MAX;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            asleep_ = true;
            wake_.wait(hold, [this] { return !todo_.empty() || stopping_; });
            asleep_ = false;
            if (todo_.empty()) break;
            const Piece piece = todo_.front();
            todo_.pop_front();
            if (piece.block != block) {
                if (block != SIZE_MAX) regs_[block] = reg;
                block = piece.block;
                reg = 0;
            }
            hold.unlock();
            CRC_Update(&reg, piece.at, static_cast<uint32_t>(piece.n));
            hold.lock();
        }
        if (block != SIZE_MAX) regs_[block] = reg;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool asleep_ = false;
    std::deque<Piece> todo_;
    std::vector<uint32_t> regs_;  // a block's register, folded from zero; the thread's until Stop
    std::vector<int64_t> ends_;
    bool stopping_ = false;  // set once, by the reader: no blocks after it
    bool started_ = false;
    bool unusable_ = false;
    std::thread thread_;
};

// From this size on a block of the checksummed part is checked on the
// second core, and read in pieces of kSidePiece: the thread folds faster
// than the reader copies and sleeps between pieces, and each piece costs a
// read and a wake on another CPU (some microseconds each, more under a
// hypervisor: at 256 KiB they cost more than the check saves); the thread
// still finds a piece of this size in the shared cache.
constexpr size_t kSideMin = BLK_BIG;
constexpr size_t kSidePiece = 2 * 1024 * 1024;

// ---- Reader -------------------------------------------------------------
// Keeps the position and the file length itself, so that the per-item size
// checks cost no seeks.
struct Reader {
    FILE* fp;
    int64_t pos;
    int64_t end;
    int skipData;
    // When set, bytes read below crcEnd are folded into *crc as they pass,
    // so the main part's checksum costs no second read of the file.
    uint32_t* crc = nullptr;
    int64_t crcEnd = 0;
    SideChecker* side = nullptr;  // checks large blocks on a second core, when set
    int64_t Left() const { return end > pos ? end - pos : 0; }

    void Fold(const void* p, size_t n) {
        if (!crc || pos >= crcEnd) return;
        const int64_t room = crcEnd - pos;
        CRC_Update(crc, p, static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(n), room)));
    }

    // Large blocks are read and folded a cache-sized piece at a time, each
    // piece folded while it is still in the cache.
    bool Read(void* p, size_t n) {
        if (n >= kDirectRead && fileno(fp) >= 0) return ReadByPosition(p, n);
        auto* at = static_cast<unsigned char*>(p);
        while (n > 0) {
            const size_t want = std::min(n, kCachePiece);
            const size_t got = fread(at, 1, want, fp);
            Fold(at, got);
            pos += static_cast<int64_t>(got);
            if (got != want) return false;
            at += got;
            n -= got;
        }
        return true;
    }

    // Straight from the file into the block: the stream's small buffer would
    // split every piece into two reads and copy a part of it twice. The
    // stream then goes on from behind the block.
    bool ReadByPosition(void* p, size_t n) {
        auto* at = static_cast<unsigned char*>(p);
        const bool aside = crc && side && n >= kSideMin && pos + static_cast<int64_t>(n) <= crcEnd && side->Ready();
        if (aside) {
            side->BeginBlock(pos + static_cast<int64_t>(n));
            *crc = CRC_Shift(*crc, n);
        }
        const size_t piece = aside ? kSidePiece : kCachePiece;
        bool ok = true;
        while (n > 0) {
            const ssize_t got = pread(fileno(fp), at, std::min(n, piece), static_cast<off_t>(pos));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = false;
                break;
            }
            if (aside) {
                side->Add(at, static_cast<size_t>(got));
            } else {
                Fold(at, static_cast<size_t>(got));
            }
            pos += got;
            at += got;
            n -= static_cast<size_t>(got);
        }
        // The block is freed when its read fails: the thread must be done with it.
        if (!ok && aside) side->Stop(true);
        return fseeko(fp, static_cast<off_t>(pos), SEEK_SET) == 0 && ok;
    }

    int Byte() {
        const int c = fgetc(fp);
        if (c == EOF) return c;
        const unsigned char b = static_cast<unsigned char>(c);
        Fold(&b, 1);
        ++pos;
        return c;
    }

    bool Skip(uint32_t n) {
        // Skipped bytes must still be checked: read them through.
        if (crc && pos < crcEnd) {
            unsigned char block[4096];
            while (n > 0) {
                const size_t want = n < sizeof block ? n : sizeof block;
                if (!Read(block, want)) return false;
                n -= static_cast<uint32_t>(want);
            }
            return true;
        }
        if (fseek(fp, static_cast<long>(n), SEEK_CUR) != 0) return false;
        pos += n;
        return true;
    }
};

int ReadItemAt(Reader& r, TreeItem* item, uint32_t depth);

int ReadListAt(Reader& r, uint32_t byteCount, TreeItemList* list, uint32_t depth) {
    list->count = 0;
    list->first = list->last = nullptr;
    const bool bounded = byteCount != TTC_TO_END;
    if (bounded && r.Left() < static_cast<int64_t>(byteCount)) return ERROR_BAD_FORMAT;
    if (r.Left() <= 5 || byteCount == 0) return 0;
    const int64_t start = r.pos;
    for (;;) {
        TreeItem* item = static_cast<TreeItem*>(calloc(1, sizeof(TreeItem)));
        if (!item) return ERROR_OUTOFMEMORY;
        if (int rc = ReadItemAt(r, item, depth)) {
            TTC_FreeItem(item);
            return rc;
        }
        TTC_ListAppend(list, item);
        if (bounded) {
            const int64_t used = r.pos - start;
            // An item that runs past the end of its parent (or of the CPART)
            // would make every following item be read from the wrong place.
            if (used > static_cast<int64_t>(byteCount)) return ERROR_BAD_FORMAT;
            if (used == static_cast<int64_t>(byteCount)) break;
        }
        if (r.Left() <= 5) break;
    }
    return 0;
}

int ReadItemAt(Reader& r, TreeItem* item, uint32_t depth) {
    unsigned char b[4];
    if (!r.Read(b, 1)) return ERROR_READ_FAULT;
    item->tag = b[0];
    if (HasId(item)) {
        if (!r.Read(b, 4)) return ERROR_READ_FAULT;
        item->id = GetU32(b);
    } else {
        uint32_t i = 0;
        for (;; ++i) {
            if (i == TTC_NAME_MAX) return ERROR_BAD_FORMAT;
            const int c = r.Byte();
            if (c == EOF) return ERROR_READ_FAULT;
            item->name[i] = static_cast<char>(c);
            if (c == 0) break;
        }
    }
    if (!r.Read(b, 4)) return ERROR_READ_FAULT;
    item->size = GetU32(b);
    if (static_cast<int64_t>(item->size) > r.Left()) return ERROR_BAD_FORMAT;

    if (ItemType(item) == TTCT_PARENT) {
        item->data = nullptr;
        if (depth >= kMaxDepth) return ERROR_BAD_FORMAT;
        return ReadListAt(r, item->size, &item->children, depth + 1);
    }
    item->dataOffset = static_cast<uint32_t>(r.pos);
    if (item->size == 0) return 0;
    if (r.skipData) {
        return r.Skip(item->size) ? 0 : ERROR_READ_FAULT;
    }
    // A measured plot of millions of points: in huge pages, warm when a
    // freed block's pages are kept for it.
    void* data = BLK_Alloc(item->size);
    if (!data) return ERROR_OUTOFMEMORY;
    if (!r.Read(data, item->size)) {
        free(data);
        return ERROR_READ_FAULT;
    }
    item->data = data;
    item->ownsData = 1;
    return 0;
}

// Header steps shared by the loader and the CRC update: everything up to, not
// including, the CRC comparison.
int ReadHeaderFields(FILE* fp, TreeFile* header, uint16_t kind) {
    if (fseek(fp, 0, SEEK_SET) != 0) return ERROR_BAD_FORMAT;
    int64_t pos = 0, end = 0;
    if (!FileBounds(fp, pos, end)) return ERROR_BAD_FORMAT;
    if (end < static_cast<int64_t>(TTC_HEADER_SIZE)) return ERROR_BAD_FORMAT;
    unsigned char raw[TTC_HEADER_SIZE];
    if (fread(raw, 1, sizeof raw, fp) != sizeof raw) return ERROR_BAD_FORMAT;
    memcpy(header->text, raw, TTC_HEADER_TEXT);
    header->kind = GetU16(raw + 116);
    if (header->kind != kind) return ERROR_BAD_FORMAT;
    header->version = GetU16(raw + 118);
    header->cpartSize = GetU32(raw + 120);
    header->crc = GetU32(raw + 124);
    if (end - static_cast<int64_t>(TTC_HEADER_SIZE) < static_cast<int64_t>(header->cpartSize))
        return ERROR_BAD_FORMAT;
    return 0;
}

// Opens with the platform's path rules: a wide path that does not convert to
// a file name gives 123, any other failure `otherwise`.
// whole-file: appends items to an existing container (and reads)
FILE* OpenPath(const wchar_t* path, const wchar_t* mode, int& rc) {
    FILE* fp = PLT_wfopen(path, mode);
    if (!fp) rc = GetLastError() == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_FILE_NOT_FOUND;
    return fp;
}

int CloseChecked(FILE* fp, int rc) {
    const int closed = fclose(fp);
    return rc ? rc : (closed != 0 ? ERROR_WRITE_FAULT : 0);
}

// Text bytes of a CHAR or UTF8CHAR item up to its first zero byte, never past
// its size: a file may hold a text item without a terminator.
std::string BoundedText(const TreeItem* item) {
    const char* p = static_cast<const char*>(item->data);
    return std::string(p, strnlen(p, item->size));
}

bool HasText(const TreeItem* item) { return item->data && item->size; }

// The counted block of a UTF-8 item with a terminator added when the block
// lacks one, so every result is a terminated string.
std::string CountedBlock(const TreeItem* item) {
    std::string s(static_cast<const char*>(item->data), item->size);
    if (s.back() != '\0') s.push_back('\0');
    return s;
}

bool IsUtf8Block(const TreeItem* item) {
    return ItemType(item) == TTCT_UTF8CHAR || ItemType(item) == TTCT_UINT8;
}

const char* TypeName(int type) {
    static const char* const names[] = {"CHAR",   "UTF8CHAR", "INT8",  "UINT8",  "INT16",
                                        "UINT16", "INT32",    "UINT32", "INT64", "UINT64",
                                        "FLOAT",  "DOUBLE",   "PARENT"};
    return (type >= 0 && type <= TTCT_PARENT) ? names[type] : "?";
}

TreeItem* NewTextItem(int kind, const void* nameOrId, void* utf8, int bytes) {
    if (bytes <= 0) {
        free(utf8);
        utf8 = nullptr;
        bytes = 0;
    }
    TreeItem* item = TTC_NewItem(TTCT_UTF8CHAR, kind, nameOrId, 0, nullptr, 0);
    if (!item) {
        free(utf8);
        return nullptr;
    }
    if (utf8) {
        item->data = utf8;
        item->size = static_cast<uint32_t>(bytes);
        item->ownsData = 1;
    }
    return item;
}

}  // namespace

// ---- Building and freeing ----------------------------------------------

TreeFile* TTC_NewFile() {
    auto* file = static_cast<TreeFile*>(calloc(1, sizeof(TreeFile)));
    if (!file) SetLastError(ERROR_OUTOFMEMORY);
    return file;
}

int TTC_FreeFile(TreeFile* file) {
    if (!file) return ERROR_INVALID_HANDLE;
    FreeList(&file->cpart);
    FreeList(&file->fpart);
    free(file);
    return 0;
}

void TTC_FreeItem(TreeItem* item) {
    if (!item) return;
    FreeList(&item->children);
    if (item->ownsData) {
        // The next file read may want blocks of the same size.
        BLK_Free(item->data);
    }
    free(item);
}

int TTC_InitHeader(uint16_t kind, uint16_t version, const char* description, const char* extraText,
                   TreeFile* file) {
    if (!file) return ERROR_INVALID_HANDLE;
    memset(file->text, 0, sizeof file->text);
    char when[32] = "";
    const time_t now = time(nullptr);
    if (ctime_r(&now, when)) {
        if (char* nl = strchr(when, '\n')) *nl = '\0';
    }
    char text[TTC_HEADER_TEXT + 64];
    // "WIN32" stays: readers ignore it and files must match those of the
    // Windows program byte for byte apart from the date.
    int len = snprintf(text, sizeof text, "%.60s, Platform: WIN32, Created on: %.24s",
                       description ? description : "Undefine description", when);
    if (len < 0) len = 0;
    size_t used = static_cast<size_t>(len) < TTC_HEADER_TEXT ? static_cast<size_t>(len) : TTC_HEADER_TEXT;
    memcpy(file->text, text, used);
    if (extraText && used < TTC_HEADER_TEXT) {
        const size_t room = TTC_HEADER_TEXT - used;
        memcpy(file->text + used, extraText, strnlen(extraText, room));
    }
    file->kind = kind;
    file->version = version;
    file->cpartSize = 0;
    file->crc = 0xFFFFFFFFu;
    return 0;
}

uint32_t TTC_DataSize(int type, uint32_t n) {
    const uint64_t size = DataSize64(type, n);
    return size > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(size);
}

TreeItem* TTC_NewItem(int type, int kind, const void* nameOrId, uint32_t count, void* data, int ownsData) {
    const bool takesData = count && data && type != TTCT_PARENT;
    const uint64_t size = takesData ? DataSize64(type, count) : 0;
    if (size > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* item = static_cast<TreeItem*>(calloc(1, sizeof(TreeItem)));
    if (!item) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    item->tag = static_cast<uint8_t>(((kind & 0x0F) << 4) | (type & 0x0F));
    if (HasId(item)) {
        if (nameOrId) memcpy(&item->id, nameOrId, sizeof item->id);
    } else if (nameOrId) {
        const char* name = static_cast<const char*>(nameOrId);
        memcpy(item->name, name, strnlen(name, TTC_NAME_MAX - 1));
    }
    if (takesData) {
        item->size = static_cast<uint32_t>(size);
        item->data = data;
        item->ownsData = ownsData ? 1 : 0;
    }
    return item;
}

TreeItem* TTC_NewParent(int kind, const void* nameOrId) {
    return TTC_NewItem(TTCT_PARENT, kind, nameOrId, 0, nullptr, 0);
}

TreeItem* TTC_NewScalar(int type, int kind, const void* nameOrId, const void* value) {
    return TTC_NewItem(type, kind, nameOrId, 1, const_cast<void*>(value), 0);
}

TreeItem* TTC_NewTextA(int kind, const void* nameOrId, const char* text) {
    char* utf8 = nullptr;
    const int bytes = (text && *text) ? ICV_Cp1250ToUtf8Alloc(text, &utf8) : 0;
    return NewTextItem(kind, nameOrId, utf8, bytes);
}

TreeItem* TTC_NewTextW(int kind, const void* nameOrId, const wchar_t* text) {
    char* utf8 = nullptr;
    const int bytes = (text && *text) ? ICV_WideToUtf8Alloc(text, &utf8) : 0;
    return NewTextItem(kind, nameOrId, utf8, bytes);
}

TreeItem* TTC_NewTextNA(int kind, const void* nameOrId, const char* bytes, uint32_t n) {
    void* utf8 = nullptr;
    const int len = (bytes && n) ? ICV_ConvertAlloc(ICV_ENC_CP1250, ICV_ENC_UTF8, bytes, n, &utf8) : 0;
    return NewTextItem(kind, nameOrId, utf8, len);
}

TreeItem* TTC_NewTextNW(int kind, const void* nameOrId, const wchar_t* chars, uint32_t n) {
    void* utf8 = nullptr;
    int len = (chars && n) ? ICV_ConvertAlloc(ICV_ENC_WIDE, ICV_ENC_UTF8, chars,
                                               static_cast<size_t>(n) * sizeof(wchar_t), &utf8)
                           : 0;
    if (len > 0) {
        // The counted conversion carries no terminator of its own.
        void* grown = realloc(utf8, static_cast<size_t>(len) + 1);
        if (!grown) {
            free(utf8);
            return nullptr;
        }
        utf8 = grown;
        static_cast<char*>(utf8)[len++] = '\0';
    }
    return NewTextItem(kind, nameOrId, utf8, len);
}

int TTC_AddTopItem(TreeFile* file, int toCpart, TreeItem* item) {
    if (!file || !item) return ERROR_INVALID_HANDLE;
    return TTC_ListAppend(toCpart ? &file->cpart : &file->fpart, item);
}

int TTC_AddChild(TreeItem* parent, TreeItem* child) {
    if (!parent || !child || ItemType(parent) != TTCT_PARENT) return ERROR_INVALID_HANDLE;
    if (int rc = TTC_ListAppend(&parent->children, child)) return rc;
    parent->size += TTC_ItemDiskSize(child);
    return 0;
}

int TTC_ListAppend(TreeItemList* list, TreeItem* item) {
    if (list->count && !list->last) return ERROR_INVALID_HANDLE;
    item->next = nullptr;
    if (list->last)
        list->last->next = item;
    else
        list->first = item;
    list->last = item;
    ++list->count;
    return 0;
}

int TTC_AppendToList(TreeItemList* list, TreeItem* item) {
    if (!list || !item) return ERROR_INVALID_HANDLE;
    return TTC_ListAppend(list, item);
}

// ---- Sizes and checksum ------------------------------------------------

uint32_t TTC_ItemDiskSize(const TreeItem* item) {
    if (!item) return 0;
    const uint32_t label = HasId(item) ? 4u : static_cast<uint32_t>(NameLength(item) + 1);
    return 1 + label + 4 + item->size;
}

uint32_t TTC_ItemSizeRefresh(TreeItem* item) {
    if (!item) return 0;
    if (ItemType(item) == TTCT_PARENT) {
        uint32_t sum = 0;
        for (TreeItem* c = item->children.first; c; c = c->next) sum += TTC_ItemSizeRefresh(c);
        item->size = sum;
    }
    return TTC_ItemDiskSize(item);
}

uint32_t TTC_ListDiskSize(TreeItemList* list) {
    if (!list) return 0;
    uint32_t sum = 0;
    for (TreeItem* it = list->first; it; it = it->next) sum += TTC_ItemSizeRefresh(it);
    return sum;
}

uint32_t TTC_ComputeSizes(TreeFile* file) {
    if (!file) return 0;
    file->cpartSize = TTC_ListDiskSize(&file->cpart);
    return TTC_HEADER_SIZE + file->cpartSize + TTC_ListDiskSize(&file->fpart);
}

int TTC_CrcItem(uint32_t* crc, const TreeItem* item) {
    if (!crc || !item) return ERROR_INVALID_HANDLE;
    CrcSink sink{crc};
    return EmitItem(item, sink, 0);
}

int TTC_CrcList(uint32_t* crc, const TreeItemList* list) {
    CrcSink sink{crc};
    return EmitList(list, sink, 0);
}

int TTC_CrcListChecked(uint32_t* crc, const TreeItemList* list) {
    if (!crc || !list) return ERROR_INVALID_HANDLE;
    return TTC_CrcList(crc, list);
}

// ---- Writing -----------------------------------------------------------

// whole-file test: foundation/whole_file_test.cpp WholeFile.TheRoutineAndTheFoundationsSavesAreWrittenWhole
int TTC_SaveFile(const wchar_t* path, TreeFile* file) {
    if (!path || !file) return ERROR_INVALID_HANDLE;
    if (int rc = CheckList(&file->cpart)) return rc;
    if (int rc = CheckList(&file->fpart)) return rc;
    TTC_ComputeSizes(file);

    int rc = 0;
    const int saved = UTL_SaveWholeFile(path, false, [&](FILE* fp) {
        if (fflush(fp) != 0) {
            rc = ERROR_WRITE_FAULT;
            return false;
        }
        PlacedFileWriter out(fileno(fp));
        if (!out.ready()) {
            rc = fileno(fp) < 0 ? ERROR_WRITE_FAULT : ERROR_OUTOFMEMORY;
            return false;
        }
        // The main part is checksummed as it is written, one pass over data
        // that can be hundreds of megabytes; the header goes first as it
        // stands and again once its checksum is known.
        unsigned char head[TTC_HEADER_SIZE];
        PutHeader(head, file);
        rc = out.Put(head, sizeof head, nullptr);
        uint32_t crc = 0xFFFFFFFFu;
        if (!rc) {
            PlacedSink sink{&out, &crc};
            rc = EmitList(&file->cpart, sink, 0);
        }
        if (!rc) {
            file->crc = ~crc;
            PlacedSink sink{&out, nullptr};
            rc = EmitList(&file->fpart, sink, 0);
        }
        if (!rc) rc = out.Flush();
        if (!rc) {
            PutHeader(head, file);
            rc = out.WriteAt(0, head, sizeof head);
        }
        return rc == 0;
    });
    if (rc) return rc;
    if (saved == ERROR_INVALID_NAME || saved == ERROR_FILE_NOT_FOUND) return saved;
    return saved == 0 ? 0 : ERROR_WRITE_FAULT;
}

int TTC_WriteHeaderRaw(FILE* fp, const TreeFile* header) {
    if (fseek(fp, 0, SEEK_SET) != 0) return ERROR_WRITE_FAULT;
    unsigned char raw[TTC_HEADER_SIZE];
    PutHeader(raw, header);
    return fwrite(raw, 1, sizeof raw, fp) == sizeof raw ? 0 : ERROR_WRITE_FAULT;
}

int TTC_WriteHeader(FILE* fp, const TreeFile* header) {
    if (!fp || !header) return ERROR_INVALID_HANDLE;
    return TTC_WriteHeaderRaw(fp, header);
}

int TTC_WriteItemRaw(FILE* fp, const TreeItem* item) {
    FileSink sink{fp};
    return EmitItem(item, sink, 0);
}

int TTC_WriteItem(FILE* fp, const TreeItem* item) {
    if (!fp || !item) return ERROR_INVALID_HANDLE;
    return TTC_WriteItemRaw(fp, item);
}

int TTC_WriteList(FILE* fp, const TreeItemList* list) {
    if (!fp || !list) return ERROR_INVALID_HANDLE;
    FileSink sink{fp};
    return EmitList(list, sink, 0);
}

int TTC_AppendItems(const wchar_t* path, uint32_t n, TreeItem* const* items) {
    if (!path) return ERROR_INVALID_HANDLE;
    if (n == 0 || !items) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!items[i]) continue;
        TTC_ItemSizeRefresh(items[i]);
        if (int rc = CheckItem(items[i], 0)) return rc;
    }
    // "r+b" rather than "ab": appending must not create a file that holds
    // items without a container header when the container has gone.
    int rc = 0;
    FILE* fp = OpenPath(path, L"r+b", rc);
    if (!fp) return rc;
    if (fseek(fp, 0, SEEK_END) != 0) rc = ERROR_WRITE_FAULT;
    for (uint32_t i = 0; i < n && !rc; ++i)
        if (items[i]) rc = TTC_WriteItemRaw(fp, items[i]);
    return CloseChecked(fp, rc);
}

// ---- Reading -----------------------------------------------------------

int TTC_ReadChecked(FILE* fp, TreeFile* file, uint16_t kind, int skipData, int* tailResult) {
    if (tailResult) *tailResult = 0;
    if (!fp || !file) return ERROR_INVALID_HANDLE;
    if (int rc = ReadHeaderFields(fp, file, kind)) return rc;
    // Large reads go straight into the items' own buffers; the stream's
    // buffer only serves the small fields between them.
    uint32_t crc = 0;
    CRC_Init(&crc);
    SideChecker side;
    Reader r{fp, TTC_HEADER_SIZE, 0, skipData, &crc, static_cast<int64_t>(TTC_HEADER_SIZE) + file->cpartSize, &side};
    int64_t pos = 0;
    if (!FileBounds(fp, pos, r.end) || pos != TTC_HEADER_SIZE) return ERROR_BAD_FORMAT;
    int rc = ReadListAt(r, file->cpartSize, &file->cpart, 0);
    if (!rc && r.pos < r.crcEnd) {
        // An empty or short main part: what the items did not cover still counts.
        unsigned char block[4096];
        while (r.pos < r.crcEnd) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(r.crcEnd - r.pos, sizeof block));
            if (!r.Read(block, want)) {
                rc = ERROR_BAD_FORMAT;
                break;
            }
        }
    }
    // The blocks' memory may go only once the second core is done with it.
    side.Stop(rc != 0);
    if (rc) {
        // A damaged main part is reported as a CRC error when its checksum
        // is wrong, as a check before parsing would have found.
        FreeList(&file->cpart);
        if (fseek(fp, TTC_HEADER_SIZE, SEEK_SET) == 0 && CRC_FileRange(fp, file->cpartSize) != file->crc)
            return ERROR_CRC;
        return rc;
    }
    crc = side.Join(crc, r.crcEnd);
    CRC_Final(&crc);
    if (crc != file->crc) {
        FreeList(&file->cpart);
        return ERROR_CRC;
    }
    r.crc = nullptr;
    const int tail = ReadListAt(r, TTC_TO_END, &file->fpart, 0);
    if (tailResult) *tailResult = tail;
    return 0;
}

int TTC_LoadFile(const wchar_t* path, TreeFile* file, uint16_t kind, int skipData) {
    if (!path || !file) return ERROR_INVALID_HANDLE;
    int rc = 0;
    FILE* fp = OpenPath(path, L"rb", rc);
    if (!fp) return rc;
    // The file owns its lists: a reload replaces what an earlier one left.
    FreeList(&file->cpart);
    FreeList(&file->fpart);
    int tail = 0;
    rc = TTC_ReadChecked(fp, file, kind, skipData, &tail);
    if (!rc) rc = tail;
    fclose(fp);
    return rc;
}

int TTC_ReadHeaderRaw(FILE* fp, TreeFile* header, uint16_t kind) {
    if (int rc = ReadHeaderFields(fp, header, kind)) return rc;
    return CRC_FileRange(fp, header->cpartSize) == header->crc ? 0 : ERROR_CRC;
}

int TTC_ReadHeader(FILE* fp, TreeFile* header, uint16_t kind) {
    if (!fp || !header) return ERROR_INVALID_HANDLE;
    return TTC_ReadHeaderRaw(fp, header, kind);
}

int TTC_ReadList(FILE* fp, uint32_t byteCount, TreeItemList* list, int skipData) {
    if (!fp || !list) return ERROR_INVALID_HANDLE;
    Reader r{fp, 0, 0, skipData};
    if (!FileBounds(fp, r.pos, r.end)) return ERROR_READ_FAULT;
    return ReadListAt(r, byteCount, list, 0);
}

int TTC_ReadItem(FILE* fp, TreeItem* item, int skipData) {
    if (!fp || !item) return ERROR_INVALID_HANDLE;
    Reader r{fp, 0, 0, skipData};
    if (!FileBounds(fp, r.pos, r.end)) return ERROR_READ_FAULT;
    return ReadItemAt(r, item, 0);
}

long TTC_BytesLeft(FILE* fp) {
    if (!fp) return 0;
    int64_t pos = 0, end = 0;
    if (!FileBounds(fp, pos, end)) return 0;
    return end > pos ? static_cast<long>(end - pos) : 0;
}

int TTC_UpdateCrc(FILE* fp, uint16_t kind) {
    if (!fp) return ERROR_INVALID_HANDLE;
    TreeFile header{};
    if (int rc = ReadHeaderFields(fp, &header, kind)) return rc;
    header.crc = CRC_FileRange(fp, header.cpartSize);
    if (int rc = TTC_WriteHeaderRaw(fp, &header)) return rc;
    return fflush(fp) == 0 ? 0 : ERROR_WRITE_FAULT;
}

// ---- Queries -----------------------------------------------------------

namespace {

TreeItem* FindNamed(TreeItem* from, const char* name) {
    for (TreeItem* it = from; it; it = it->next)
        if (IsNamed(it) && strncmp(it->name, name, TTC_NAME_MAX - 1) == 0 && NameLength(it) == strlen(name))
            return it;
    return nullptr;
}

}  // namespace

TreeItem* TTC_FindTopItem(const TreeFile* file, const char* name, int inCpart) {
    if (!file || !name) return nullptr;
    return FindNamed(inCpart ? file->cpart.first : file->fpart.first, name);
}

TreeItem* TTC_FindChild(const TreeItem* item, const char* name) {
    if (!item || !name) return nullptr;
    return FindNamed(item->children.first, name);
}

TreeItem* TTC_FindChildById(const TreeItem* item, uint32_t id) {
    if (!item) return nullptr;
    for (TreeItem* it = item->children.first; it; it = it->next)
        if (HasId(it) && it->id == id) return it;
    return nullptr;
}

TreeItem* TTC_FindNextChild(const TreeItem* item, const TreeItem* after, const char* name) {
    if (!item || !name) return nullptr;
    return FindNamed(after ? after->next : item->children.first, name);
}

uint32_t TTC_CountChildren(const TreeItem* item, const char* name) {
    if (!item || !name) return 0;
    uint32_t n = 0;
    for (TreeItem* it = FindNamed(item->children.first, name); it; it = FindNamed(it->next, name)) ++n;
    return n;
}

int TTC_IsParent(const TreeItem* item) { return item && ItemType(item) == TTCT_PARENT ? 1 : 0; }

int TTC_HasFpart(const TreeFile* file) { return file && file->fpart.first ? 1 : 0; }

TreeItem* TTC_JoinFpartData(const TreeFile* file, uint32_t id, int type, uint32_t n) {
    if (!file) return nullptr;
    if (n == 0) n = 1;
    auto isBlock = [&](const TreeItem* it) {
        return HasId(it) && it->id == id && ItemType(it) == type && it->data && it->size % n == 0;
    };
    uint64_t total = 0;
    for (const TreeItem* it = file->fpart.first; it; it = it->next)
        if (isBlock(it)) total += it->size;
    if (total == 0 || total > 0xFFFFFFFFu) return nullptr;

    auto* joined = static_cast<unsigned char*>(malloc(total));
    if (!joined) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    unsigned char* out = joined;
    for (uint32_t k = 0; k < n; ++k) {
        for (const TreeItem* it = file->fpart.first; it; it = it->next) {
            if (!isBlock(it)) continue;
            const uint32_t slice = it->size / n;
            memcpy(out, static_cast<const unsigned char*>(it->data) + static_cast<size_t>(slice) * k, slice);
            out += slice;
        }
    }
    TreeItem* item = TTC_NewItem(type, TTCK_ID, &id, 0, nullptr, 0);
    if (!item) {
        free(joined);
        return nullptr;
    }
    item->data = joined;
    item->size = static_cast<uint32_t>(total);
    item->ownsData = 0;
    return item;
}

// ---- Text getters ------------------------------------------------------

int TTC_GetTextA(const TreeItem* item, char* buf, uint32_t n) {
    if (!item || !buf || n == 0) return -1;
    const int type = ItemType(item);
    if ((type != TTCT_CHAR && type != TTCT_UTF8CHAR) || !HasText(item)) return -3;
    const std::string text = BoundedText(item);
    if (type == TTCT_CHAR) {
        const size_t len = text.size() < n - 1 ? text.size() : n - 1;
        memcpy(buf, text.data(), len);
        buf[len] = '\0';
        return 0;
    }
    return ICV_Utf8ToCp1250(text.c_str(), buf, n) ? 0 : -2;
}

int TTC_GetTextW(const TreeItem* item, wchar_t* buf, uint32_t n) {
    if (!item || !buf || n == 0) return -1;
    const int type = ItemType(item);
    if ((type != TTCT_CHAR && type != TTCT_UTF8CHAR) || !HasText(item)) return -3;
    const std::string text = BoundedText(item);
    const int r = type == TTCT_CHAR ? ICV_Cp1250ToWide(text.c_str(), buf, n) : ICV_Utf8ToWide(text.c_str(), buf, n);
    return r ? 0 : -2;
}

int TTC_TakeTextA(TreeItem* item, char** out) {
    if (!item || !out) return -1;
    const int type = ItemType(item);
    if ((type != TTCT_CHAR && type != TTCT_UTF8CHAR) || !HasText(item)) return -3;
    if (type == TTCT_UTF8CHAR) {
        char* text = nullptr;
        if (ICV_Utf8ToCp1250Alloc(BoundedText(item).c_str(), &text) == 0) return -2;
        *out = text;
        return 0;
    }
    char* block = static_cast<char*>(item->data);
    const bool terminated = memchr(block, 0, item->size) != nullptr;
    if (!item->ownsData) {
        // Borrowed storage cannot be handed on to a caller who frees it.
        const std::string text = BoundedText(item);
        char* copy = static_cast<char*>(malloc(text.size() + 1));
        if (!copy) return -2;
        memcpy(copy, text.c_str(), text.size() + 1);
        *out = copy;
        return 0;
    }
    if (!terminated) {
        // A CHAR item read from a file need not end in a zero byte.
        char* grown = static_cast<char*>(realloc(block, static_cast<size_t>(item->size) + 1));
        if (!grown) return -2;
        grown[item->size] = '\0';
        block = grown;
    }
    *out = block;
    item->data = nullptr;
    item->ownsData = 0;
    return 0;
}

int TTC_DupTextW(const TreeItem* item, wchar_t** out) {
    if (!item || !out) return -1;
    const int type = ItemType(item);
    if ((type != TTCT_CHAR && type != TTCT_UTF8CHAR) || !HasText(item)) return -3;
    const std::string text = BoundedText(item);
    wchar_t* wide = nullptr;
    const int r = type == TTCT_CHAR ? ICV_Cp1250ToWideAlloc(text.c_str(), &wide)
                                    : ICV_Utf8ToWideAlloc(text.c_str(), &wide);
    if (r == 0) return -2;
    *out = wide;
    return 0;
}

int TTC_GetUtf8A(const TreeItem* item, char* buf, uint32_t n) {
    if (!item || !buf || n == 0) return -1;
    if (!IsUtf8Block(item) || !HasText(item)) return -3;
    const std::string block = CountedBlock(item);
    return ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_CP1250, block.data(), block.size(), buf, n) ? 0 : -2;
}

int TTC_GetUtf8W(const TreeItem* item, wchar_t* buf, uint32_t n) {
    if (!item || !buf || n == 0) return -1;
    if (!IsUtf8Block(item) || !HasText(item)) return -3;
    const std::string block = CountedBlock(item);
    const int r = ICV_ConvertToBuffer(ICV_ENC_UTF8, ICV_ENC_WIDE, block.data(), block.size(), buf,
                                      static_cast<size_t>(n) * sizeof(wchar_t));
    if (r == 0) return -2;
    if (r < 0) buf[n - 1] = L'\0';  // a cut text ends in a whole wide zero
    return 0;
}

int TTC_DupUtf8A(const TreeItem* item, char** out) {
    if (!item || !out) return -1;
    if (!IsUtf8Block(item) || !HasText(item)) return -3;
    const std::string block = CountedBlock(item);
    void* text = nullptr;
    if (ICV_ConvertAlloc(ICV_ENC_UTF8, ICV_ENC_CP1250, block.data(), block.size(), &text) == 0) return -2;
    *out = static_cast<char*>(text);
    return 0;
}

int TTC_DupUtf8W(const TreeItem* item, wchar_t** out) {
    if (!item || !out) return -1;
    if (!IsUtf8Block(item) || !HasText(item)) return -3;
    const std::string block = CountedBlock(item);
    void* text = nullptr;
    if (ICV_ConvertAlloc(ICV_ENC_UTF8, ICV_ENC_WIDE, block.data(), block.size(), &text) == 0) return -2;
    *out = static_cast<wchar_t*>(text);
    return 0;
}

// ---- Dump --------------------------------------------------------------

int TTC_Dump(FILE* fp, const TreeFile* file) {
    if (!fp || !file) return ERROR_INVALID_HANDLE;
    fprintf(fp, "--- HEAD ---\n%.116s\n--- CPART ---\n", file->text);
    TTC_DumpList(fp, &file->cpart, 0);
    fprintf(fp, "--- FPART ---\n");
    TTC_DumpList(fp, &file->fpart, 0);
    return 0;
}

int TTC_DumpList(FILE* fp, const TreeItemList* list, uint32_t level) {
    if (!fp || !list) return ERROR_INVALID_HANDLE;
    for (const TreeItem* it = list->first; it; it = it->next) TTC_DumpItem(fp, it, level);
    return 0;
}

int TTC_DumpItem(FILE* fp, const TreeItem* item, uint32_t level) {
    if (!fp || !item) return ERROR_INVALID_HANDLE;
    for (uint32_t i = 0; i < level; ++i) fputs("  ", fp);
    fprintf(fp, "%u, type: %s", level, TypeName(ItemType(item)));
    if (HasId(item))
        fprintf(fp, ", index: %u", item->id);
    else
        fprintf(fp, ", name: \"%.63s\"", item->name);
    fprintf(fp, ", bytes: %u", item->size);
    if (item->data && item->size && ItemType(item) != TTCT_PARENT) {
        fputs(", data: ", fp);
        const auto* p = static_cast<const unsigned char*>(item->data);
        const uint32_t shown = item->size < 16 ? item->size : 16;
        for (uint32_t i = 0; i < shown; ++i) fprintf(fp, "%02X", p[i]);
        if (item->size > 16) fputs("...", fp);
    }
    fprintf(fp, " (%uB)\n", TTC_ItemDiskSize(item));
    if (ItemType(item) == TTCT_PARENT && level < kMaxDepth) TTC_DumpList(fp, &item->children, level + 1);
    return 0;
}
