#include "foundation/iconv_thread.h"

#include <string>
#include <vector>

namespace {

// The descriptors a thread has opened, by pair.
class Descriptors {
public:
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors() {
        for (const Entry& e : entries_) iconv_close(e.cd);
    }

    // The descriptor in its initial state, or (iconv_t)-1 for a pair iconv
    // does not know.
    iconv_t For(const char* from, const char* to) {
        for (const Entry& e : entries_)
            if (e.from == from && e.to == to) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        const iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        if (entries_.size() == kMost) {
            iconv_close(entries_.front().cd);
            entries_.erase(entries_.begin());
        }
        entries_.push_back(Entry{from, to, cd});
        return cd;
    }

private:
    static constexpr size_t kMost = 8;
    struct Entry {
        std::string from, to;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

// A thread's descriptors, on the heap so that a thread that converts
// nothing carries only a pointer. After the thread's end has closed them
// (the main thread's end comes before the program's static destructors,
// which may still convert a text), a converter opens its own again.
struct Cache {
    Descriptors* open = nullptr;
    bool ended = false;
};
thread_local Cache t_cache;
struct CacheEnd {
    ~CacheEnd() {
        delete t_cache.open;
        t_cache.open = nullptr;
        t_cache.ended = true;
    }
};
thread_local CacheEnd t_cacheEnd;

}  // namespace

ThreadIconv::ThreadIconv(const char* from, const char* to) {
    if (t_cache.ended) {
        cd_ = iconv_open(to, from);
        own_ = true;
        return;
    }
    if (!t_cache.open) {
        static_cast<void>(&t_cacheEnd);  // its end closes them
        t_cache.open = new Descriptors;
    }
    cd_ = t_cache.open->For(from, to);
}

ThreadIconv::~ThreadIconv() {
    if (own_ && ok()) iconv_close(cd_);
}
