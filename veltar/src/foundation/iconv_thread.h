// The iconv descriptors of a thread: one for each pair of encodings it
// converts between, kept for the thread's life and handed out in their
// initial state. Opening one looks the pair up and may load its conversion
// module, which costs far more than converting a line of text, and the
// program converts many short texts (a settings file a line at a time, each
// translated label). A descriptor carries the state of the text it is
// converting, so none is shared between threads.
#pragma once

#include <iconv.h>

class ThreadIconv {
public:
    // For converting from one encoding to another (iconv's names).
    ThreadIconv(const char* from, const char* to);
    ~ThreadIconv();
    ThreadIconv(const ThreadIconv&) = delete;
    ThreadIconv& operator=(const ThreadIconv&) = delete;

    // False for a pair iconv does not know.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
    bool own_ = false;  // opened for this use alone, closed with it
};
