// A driver's request worker clears a list and refills it from a reply while
// a window on the GUI thread builds a document from the same list. Here a
// thread of the test's own clears and refills the list over and over while
// the test's thread builds the document: each document should be the one of
// the empty list or the one of the full list, never of a list half refilled
// (and AddressSanitizer reports an item freed under the builder).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "foundation/item_list.h"
#include "foundation/str_buf.h"

namespace vtest {

// A built document's text as these tests compare it, a byte a character (the
// documents are RTF, written in ASCII).
inline std::string DocumentText(StrBufW* buf) {
    std::string text;
    for (const wchar_t* c = UTL_GetStrBufTextW(buf); c && *c; ++c) text += static_cast<char>(*c);
    return text;
}

// list starts empty; refill fills it as a reply would (the clear before it is
// this helper's); document builds what the reader makes of the list. The
// number of documents that were neither the empty nor the full one.
inline int MixedDocumentsWhileRefilled(ItemList* list, const std::function<void()>& refill,
                                       const std::function<std::string()>& document) {
    const std::string empty = document();
    refill();
    const std::string full = document();
    EXPECT_NE(empty, full) << "the refill leaves the document as it was, so a mixed one could not show";
    std::atomic<bool> stop{false};
    std::atomic<int> refills{0};
    std::thread worker([&] {
        while (!stop.load()) {
            LST_Clear(list);
            refill();
            refills.fetch_add(1);
        }
    });
    // Enough of both sides that they meet, however the threads are scheduled.
    int mixed = 0;
    for (int i = 0; i < 200 || refills.load() < 50; ++i) {
        const std::string doc = document();
        if (doc != empty && doc != full) ++mixed;
    }
    stop = true;
    worker.join();
    return mixed;
}

}  // namespace vtest
