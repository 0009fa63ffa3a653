/*
 * Exercises a doubly linked list through its LST_ functions, from placement and removal up to
 * sorting, dumping and use by several threads. Tests mostly build a list, change it and read it
 * back through Contents or Strings, then destroy it themselves. The callback given to LST_Create
 * decides how an item is copied, freed, compared and printed; without one the list keeps the bare
 * pointer word, which is how Int and AsInt let integers serve as items. CountingProc writes to
 * global maps, so a test that counts with it has to empty them first.
 */
#include "foundation/item_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// The integer travels in the pointer word itself. Such a pointer must not be dereferenced, so
// these values only suit lists or callbacks that treat the item as a number.
void* Int(intptr_t n) { return reinterpret_cast<void*>(n); }
intptr_t AsInt(void* p) { return reinterpret_cast<intptr_t>(p); }

// A list of plain integers (no callback) built from a vector.
ItemList* IntList(const std::vector<intptr_t>& values) {
    ItemList* list = LST_Create(nullptr);
    for (intptr_t v : values) LST_Append(list, Int(v));
    return list;
}

// Contents read forwards, checked against the backward links and the count.
std::vector<intptr_t> Contents(ItemList* list) {
    std::vector<intptr_t> forward, backward;
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
        void* d = nullptr;
        EXPECT_EQ(LST_GetData(n, &d), 1);
        forward.push_back(AsInt(d));
    }
    // Each value goes in at the front, so a walk from last to first yields the same order as the
    // forward one. A wrong prev link or last pointer then shows up as a difference between the two
    // vectors.
    for (ItemNode* n = LST_Walk(list, LSTW_LAST, 0); n; n = LST_Walk(n, LSTW_PREV, 0))
        backward.insert(backward.begin(), AsInt(n->data));
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(LST_Count(list), forward.size());
    return forward;
}

// Only for lists whose items are narrow C strings. A null item becomes the text "<null>", since a
// std::string can't be built from a null pointer.
std::vector<std::string> Strings(ItemList* list) {
    std::vector<std::string> out;
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        out.push_back(n->data ? static_cast<const char*>(n->data) : "<null>");
    return out;
}

std::string DumpText(ItemList* list) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    EXPECT_EQ(LST_Dump(list, f), 1);
    // The stream has to be closed before buf and len are read: open_memstream only guarantees them
    // after a flush or close. The buffer then belongs to the caller, hence the free once the text
    // is copied.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Counts callback operations per item value, to see that every item is freed
// exactly once.
std::map<intptr_t, int> g_creates, g_frees;
int CountingProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    // The create op counts but leaves the slot alone. The free op below finds the item's value
    // there, so the counts rely on the list having put the pointer into the slot before asking for
    // a copy.
    if (op == LSTOP_CREATE) g_creates[AsInt(arg)]++;
    if (op == LSTOP_FREE) {
        // The value must be read before the slot is cleared, because it is the key of the count.
        g_frees[AsInt(*slot)]++;
        *slot = nullptr;
    }
    return 1;
}

// Stands for a copy that fails: it empties the slot and returns 0, while the other operations
// report 1.
int FailingCreateProc(void** slot, int op, void*) {
    if (!slot) return 1;
    if (op == LSTOP_CREATE) {
        *slot = nullptr;
        return 0;
    }
    return 1;
}

}  // namespace

TEST(ItemList, InsertAtPlacesOrAppends) {
    struct Case {
        std::vector<intptr_t> initial;
        uint32_t index;
        std::vector<intptr_t> expected;
    };
    // An index at or past the count appends, so 3, 100 and UINT32_MAX give the same result on
    // three items. In the last case index 5 is still inside a list of six, and 9 lands before the
    // 6.
    const Case cases[] = {
        {{}, 0, {9}},
        {{}, 5, {9}},
        {{1, 2, 3}, 0, {9, 1, 2, 3}},
        {{1, 2, 3}, 1, {1, 9, 2, 3}},
        {{1, 2, 3}, 2, {1, 2, 9, 3}},
        {{1, 2, 3}, 3, {1, 2, 3, 9}},
        {{1, 2, 3}, 100, {1, 2, 3, 9}},
        {{1, 2, 3}, UINT32_MAX, {1, 2, 3, 9}},
        {{1, 2, 3, 4, 5, 6}, 5, {1, 2, 3, 4, 5, 9, 6}},
    };
    for (const Case& c : cases) {
        ItemList* list = IntList(c.initial);
        EXPECT_EQ(LST_InsertAt(list, c.index, Int(9)), 1);
        EXPECT_EQ(Contents(list), c.expected) << "index " << c.index;
        LST_Destroy(list);
    }
}

TEST(ItemList, AppendAndPrepend) {
    ItemList* list = IntList({});
    LST_Append(list, Int(2));
    LST_Prepend(list, Int(1));
    LST_Append(list, Int(3));
    EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 2, 3}));
    LST_Destroy(list);
}

TEST(ItemList, RemoveAtTakesTheIndexOrTheLast) {
    struct Case {
        std::vector<intptr_t> initial;
        uint32_t index;
        int result;
        std::vector<intptr_t> expected;
    };
    // An index past the end removes the last item instead of failing: 50 on {1, 2, 3} leaves {1,
    // 2}. Only an empty list gives 0. LST_NodeAt differs, as it returns null for an index out of
    // range.
    const Case cases[] = {
        {{}, 0, 0, {}},
        {{}, UINT32_MAX, 0, {}},
        {{1}, 0, 1, {}},
        {{1, 2, 3}, 0, 1, {2, 3}},
        {{1, 2, 3}, 1, 1, {1, 3}},
        {{1, 2, 3}, 2, 1, {1, 2}},
        {{1, 2, 3}, 3, 1, {1, 2}},
        {{1, 2, 3}, 50, 1, {1, 2}},
        {{1, 2, 3, 4, 5}, 3, 1, {1, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        ItemList* list = IntList(c.initial);
        EXPECT_EQ(LST_RemoveAt(list, c.index), c.result) << "index " << c.index;
        EXPECT_EQ(Contents(list), c.expected) << "index " << c.index;
        LST_Destroy(list);
    }
}

TEST(ItemList, RemoveFirstLastAndNode) {
    ItemList* list = IntList({1, 2, 3, 4});
    EXPECT_EQ(LST_RemoveFirst(list), 1);
    EXPECT_EQ(LST_RemoveLast(list), 1);
    EXPECT_EQ(Contents(list), (std::vector<intptr_t>{2, 3}));
    // The list holds {2, 3} here. Taking index 1 first leaves index 0 valid for the next call,
    // which then empties the list.
    EXPECT_EQ(LST_RemoveNode(list, LST_NodeAt(list, 1)), 1);
    EXPECT_EQ(LST_RemoveNode(list, LST_NodeAt(list, 0)), 1);
    EXPECT_EQ(Contents(list), (std::vector<intptr_t>{}));
    // A node that was never linked into the list is refused with 0. It lives on the stack, so the
    // list must not try to free it.
    ItemNode stray{};
    EXPECT_EQ(LST_RemoveNode(list, &stray), 0);
    EXPECT_EQ(LST_RemoveNode(list, nullptr), 0);
    LST_Destroy(list);
}

TEST(ItemList, NodeAtWalksFromEitherEnd) {
    for (intptr_t n = 1; n <= 9; ++n) {
        std::vector<intptr_t> values;
        // Item i holds i * 10, so the value read back tells which position was reached. Lengths 1
        // to 9 cover odd and even counts, and with them both kinds of middle.
        for (intptr_t i = 0; i < n; ++i) values.push_back(i * 10);
        ItemList* list = IntList(values);
        for (uint32_t i = 0; i < n; ++i) {
            ItemNode* node = LST_NodeAt(list, i);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(AsInt(node->data), static_cast<intptr_t>(i) * 10) << "count " << n << " index " << i;
            EXPECT_EQ(LST_Walk(list, LSTW_INDEX, i), node);
        }
        EXPECT_EQ(LST_NodeAt(list, static_cast<uint32_t>(n)), nullptr);
        EXPECT_EQ(LST_NodeAt(list, static_cast<uint32_t>(n) - 1), list->last);
        LST_Destroy(list);
    }
}

TEST(ItemList, WalkReadsTheSharedWords) {
    ItemList* list = IntList({1, 2, 3});
    ItemNode* middle = LST_NodeAt(list, 1);
    struct Case {
        void* from;
        uint32_t op;
        uint32_t index;
        ItemNode* expected;
    };
    // The first argument may be a list or a node, and the operation applies to whichever it is. An
    // operation number outside the known ones, such as 5, gives null, as does an index equal to
    // the count.
    const Case cases[] = {
        {list, LSTW_FIRST, 0, list->first},
        {list, LSTW_LAST, 0, list->last},
        {list, LSTW_INDEX, 2, list->last},
        {list, LSTW_INDEX, 3, nullptr},
        {middle, LSTW_NEXT, 0, list->last},
        {middle, LSTW_PREV, 0, list->first},
        // A node read with the list operations answers its own neighbours.
        {middle, LSTW_FIRST, 0, list->first},
        {middle, LSTW_LAST, 0, list->last},
        {list->last, LSTW_NEXT, 0, nullptr},
        {list, 5, 0, nullptr},
        {nullptr, LSTW_FIRST, 0, nullptr},
        {nullptr, LSTW_INDEX, 0, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(LST_Walk(c.from, c.op, c.index), c.expected) << "op " << c.op;
    LST_Destroy(list);
}

TEST(ItemList, NullArguments) {
    EXPECT_EQ(LST_Count(nullptr), 0u);
    EXPECT_EQ(LST_InsertAt(nullptr, 0, Int(1)), 0);
    EXPECT_EQ(LST_RemoveAt(nullptr, 0), 0);
    EXPECT_EQ(LST_Clear(nullptr), 0);
    EXPECT_EQ(LST_Destroy(nullptr), 0);
    EXPECT_EQ(LST_NodeAt(nullptr, 0), nullptr);
    EXPECT_EQ(LST_GetData(nullptr, nullptr), 0);
    EXPECT_EQ(LST_SetData(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(LST_Sort(nullptr, 0), 0);
    // It takes the null stream to make this 0. A null list with a valid stream is still dumped and
    // returns 1, as DumpText(nullptr) expects further down.
    EXPECT_EQ(LST_Dump(nullptr, nullptr), 0);
}

TEST(ItemList, ClearAndDestroyFreeEachItemOnce) {
    // The maps outlive a single test, so counts left from an earlier run in the same process would
    // break the exact numbers below.
    g_creates.clear();
    g_frees.clear();
    ItemList* list = LST_Create(CountingProc);
    for (intptr_t i = 1; i <= 5; ++i) LST_Append(list, Int(i));
    EXPECT_EQ(LST_Clear(list), 1);
    EXPECT_EQ(LST_Count(list), 0u);
    EXPECT_EQ(LST_Walk(list, LSTW_FIRST, 0), nullptr);
    EXPECT_EQ(LST_Walk(list, LSTW_LAST, 0), nullptr);
    // The free op sees each item's slot, then the slot is cleared.
    for (intptr_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(g_creates[i], 1);
        EXPECT_EQ(g_frees[i], 1);
    }
    // The size shows that nothing else was freed: a stray value would have added a sixth key.
    EXPECT_EQ(g_frees.size(), 5u);
    // The cleared list is used again, now with values that differ from the first five. Destroy has
    // to free these three itself, which brings the keys to 5 + 3 = 8.
    for (intptr_t i = 11; i <= 13; ++i) LST_Append(list, Int(i));
    LST_Destroy(list);
    for (intptr_t i = 11; i <= 13; ++i) EXPECT_EQ(g_frees[i], 1);
    EXPECT_EQ(g_frees.size(), 8u);
}

TEST(ItemList, FailedCopyStillInsertsANullItem) {
    ItemList* list = LST_Create(FailingCreateProc);
    // The callback's 0 does not reach the caller: the append still returns 1 and the node stays,
    // holding null. Code that reads items must therefore expect null data.
    EXPECT_EQ(LST_Append(list, Int(7)), 1);
    EXPECT_EQ(LST_Count(list), 1u);
    EXPECT_EQ(list->first->data, nullptr);
    LST_Destroy(list);
}

TEST(ItemList, StringItemsAreCopiedAndReplaced) {
    ItemList* list = LST_Create(LST_StringItemProc);
    char text[] = "alpha";
    LST_Append(list, text);
    LST_Append(list, nullptr);
    EXPECT_NE(list->first->data, text);
    // Changing the source after the append proves the item is a copy: the list still reads
    // "alpha".
    text[0] = 'X';
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"alpha", "<null>"}));
    EXPECT_EQ(LST_SetData(list, list->first, const_cast<char*>("beta")), 1);
    // The last item was null until now, so this covers setting data where there is no old string
    // to replace.
    EXPECT_EQ(LST_SetData(list, list->last, const_cast<char*>("gamma")), 1);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"beta", "gamma"}));
    LST_Destroy(list);

    // Without a callback the pointer itself is stored.
    ItemList* plain = LST_Create(nullptr);
    // The list doesn't own this pointer. It refers to an array on the stack, so neither replacing
    // nor destroying the item may free it.
    LST_Append(plain, text);
    EXPECT_EQ(plain->first->data, text);
    LST_SetData(plain, plain->first, Int(5));
    EXPECT_EQ(AsInt(plain->first->data), 5);
    LST_Destroy(plain);
}

TEST(ItemList, CallbacksIgnoreANullSlot) {
    ItemProc procs[] = {LST_StringItemProc, LST_WStringItemProc, LST_BlobItemProc<4>, LST_IntCompareProc};
    // Even the compare operation answers 1 here, so with a null slot the result says nothing about
    // order.
    for (ItemProc p : procs)
        for (int op = LSTOP_CREATE; op <= LSTOP_COMPARE; ++op) EXPECT_EQ(p(nullptr, op, nullptr), 1) << op;
}

TEST(ItemList, CompareCallbacks) {
    // The slot's content is the left operand and the argument the right one, so "abc" against
    // "abd" is negative. A null on either side compares as equal.
    void* slot = const_cast<char*>("abc");
    EXPECT_LT(LST_StringItemProc(&slot, LSTOP_COMPARE, const_cast<char*>("abd")), 0);
    EXPECT_EQ(LST_StringItemProc(&slot, LSTOP_COMPARE, nullptr), 0);
    void* none = nullptr;
    EXPECT_EQ(LST_StringItemProc(&none, LSTOP_COMPARE, const_cast<char*>("x")), 0);
    void* wide = const_cast<wchar_t*>(L"b");
    EXPECT_GT(LST_WStringItemProc(&wide, LSTOP_COMPARE, const_cast<wchar_t*>(L"a")), 0);

    struct Case {
        intptr_t a, b;
        int sign;
    };
    // 0x80000000 fills the low half with the sign bit set, so it reads as INT32_MIN and sorts
    // below 0. The last case rules out plain subtraction: INT32_MAX - INT32_MIN is 4294967295,
    // which wraps to -1 in 32 bits and would reverse the order.
    const Case ints[] = {
        {1, 2, -1},
        {2, 1, 1},
        {-5, 3, -1},
        {7, 7, 0},
        // Taken as 32-bit numbers: the upper half of the word does not count.
        {(intptr_t{1} << 32) + 5, 5, 0},
        {static_cast<intptr_t>(0x80000000u), 0, -1},
        {INT32_MAX, INT32_MIN, 1},
    };
    for (const Case& c : ints) {
        void* s = Int(c.a);
        int r = LST_IntCompareProc(&s, LSTOP_COMPARE, Int(c.b));
        // Reduces the result to -1, 0 or 1, because a compare callback promises a sign and not a
        // particular size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(ItemList, SortOrders) {
    const char* words[] = {"pear", "Apple", "apple", "\xc3\xa4pfel", "banana"};
    struct Case {
        int order;
        std::vector<std::string> expected;
    };
    // Order 0 ascends, 1 descends, and other values leave the list as it was while still returning
    // 1. Text is ordered by unsigned byte: 'A' (0x41) comes before 'a' (0x61), and the UTF-8 lead
    // byte 0xC3 comes after every ASCII letter.
    const Case cases[] = {
        {0, {"Apple", "apple", "banana", "pear", "\xc3\xa4pfel"}},
        {1, {"\xc3\xa4pfel", "pear", "banana", "apple", "Apple"}},
        {2, {"pear", "Apple", "apple", "\xc3\xa4pfel", "banana"}},
        {-1, {"pear", "Apple", "apple", "\xc3\xa4pfel", "banana"}},
    };
    for (const Case& c : cases) {
        ItemList* list = LST_Create(LST_StringItemProc);
        for (const char* w : words) LST_Append(list, const_cast<char*>(w));
        ItemNode* firstNode = list->first;
        EXPECT_EQ(LST_Sort(list, c.order), 1);
        EXPECT_EQ(Strings(list), c.expected) << "order " << c.order;
        EXPECT_EQ(list->first, firstNode);  // data move, nodes stay
        LST_Destroy(list);
    }

    // Without a callback the words are compared as 32-bit numbers: 2^32 + 2 counts as 2 and lands
    // between 0 and 3. The whole word moves, so its upper half is still there afterwards.
    ItemList* ints = IntList({3, -1, (intptr_t{1} << 32) + 2, 0, INT32_MIN});
    LST_Sort(ints, 0);
    EXPECT_EQ(Contents(ints), (std::vector<intptr_t>{INT32_MIN, -1, 0, (intptr_t{1} << 32) + 2, 3}));
    LST_Destroy(ints);

    ItemList* one = IntList({4});
    EXPECT_EQ(LST_Sort(one, 0), 1);
    EXPECT_EQ(Contents(one), (std::vector<intptr_t>{4}));
    LST_Destroy(one);
}

TEST(ItemList, DumpText) {
    EXPECT_EQ(DumpText(nullptr), "LIST (NULL)\n\n");

    ItemList* strings = LST_Create(LST_StringItemProc);
    // An empty list prints its count but no "|" line; that line appears only when items follow.
    EXPECT_EQ(DumpText(strings), "LIST (0)\n\n");
    LST_Append(strings, const_cast<char*>("alpha"));
    LST_Append(strings, const_cast<char*>("beta"));
    EXPECT_EQ(DumpText(strings), "LIST (2)\n  |\n  +- 0000: \"alpha\"\n  +- 0001: \"beta\"\n\n");
    // A null item is printed without quotes, which keeps it distinct from a string with the text
    // (null).
    LST_Append(strings, nullptr);
    EXPECT_EQ(DumpText(strings), "LIST (3)\n  |\n  +- 0000: \"alpha\"\n  +- 0001: \"beta\"\n  +- 0002: (null)\n\n");
    LST_Destroy(strings);

    ItemList* wide = LST_Create(LST_WStringItemProc);
    LST_Append(wide, const_cast<wchar_t*>(L"m\u00e4rz"));
    // Wide text is written as UTF-8, so U+00E4 appears as the two bytes C3 A4.
    EXPECT_EQ(DumpText(wide), "LIST (1)\n  |\n  +- 0000: \"m\xc3\xa4rz\"\n\n");
    LST_Destroy(wide);

    struct Rec {
        unsigned char b[3];
    } rec{{0x0A, 0x1B, 0xFF}};
    ItemList* blobs = LST_Create(LST_BlobItemProc<sizeof(Rec)>);
    LST_Append(blobs, &rec);
    // Changed after the append, so the dump must show the copied bytes: 0A1BFF and not 001BFF.
    rec.b[0] = 0;
    EXPECT_EQ(DumpText(blobs), "LIST (1)\n  |\n  +- 0000: \"0A1BFF\"\n\n");
    LST_Destroy(blobs);

    // Without a callback: the data as a number and the node's address, both
    // as 64-bit numbers.
    ItemList* plain = IntList({7, (intptr_t{1} << 40) + 1});
    char expected[256];
    // The expected text needs the live nodes' addresses, so it is built before the list is
    // destroyed. The 08 is only a minimum width; longer addresses print in full. 2^40 + 1 would
    // lose its upper part if it were printed as a 32-bit number.
    std::snprintf(expected, sizeof expected, "LIST (2)\n  |\n  +- 0000: 7 (%08llX)\n  +- 0001: %llu (%08llX)\n\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(plain->first)),
                  static_cast<unsigned long long>((1ull << 40) + 1),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(plain->last)));
    EXPECT_EQ(DumpText(plain), expected);
    LST_Destroy(plain);
}

TEST(ItemList, BlobItemsCopyAndCompareBytes) {
    struct Rec {
        int32_t a;
        int32_t b;
    };
    Rec r1{1, 2}, r2{1, 3};
    ItemList* list = LST_Create(LST_BlobItemProc<sizeof(Rec)>);
    LST_Append(list, &r2);
    LST_Append(list, &r1);
    EXPECT_NE(list->first->data, &r2);
    r2.b = 0;
    Rec* copy = static_cast<Rec*>(list->first->data);
    EXPECT_EQ(copy->b, 3);
    void* slot = list->first->data;
    // Only inequality is checked, since the sign of a byte comparison of integers depends on their
    // byte order in memory.
    EXPECT_NE(LST_BlobItemOp(&slot, LSTOP_COMPARE, &r1, sizeof(Rec)), 0);
    EXPECT_EQ(LST_BlobItemOp(&slot, LSTOP_COMPARE, list->first->data, sizeof(Rec)), 0);
    LST_Destroy(list);
}

TEST(ItemList, CopyItems) {
    ItemList* src = LST_Create(LST_StringItemProc);
    LST_Append(src, const_cast<char*>("a"));
    LST_Append(src, const_cast<char*>("b"));
    ItemList* dst = LST_Create(LST_StringItemProc);
    LST_Append(dst, const_cast<char*>("old"));

    // Success is 0 here, unlike the 1 that most LST_ calls return. The copy replaces the
    // destination's contents, so "old" is gone afterwards.
    EXPECT_EQ(LST_CopyItems(dst, src), 0);
    EXPECT_EQ(Strings(dst), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(dst->first->data, src->first->data);  // the destination's create copied them

    // A list copied onto itself keeps its items.
    EXPECT_EQ(LST_CopyItems(src, src), 0);
    EXPECT_EQ(Strings(src), (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(LST_CopyItems(nullptr, src), 6);
    // A null source counts as an empty one: the call succeeds and leaves the destination with no
    // items.
    EXPECT_EQ(LST_CopyItems(dst, nullptr), 0);
    EXPECT_EQ(LST_Count(dst), 0u);
    LST_Destroy(src);
    LST_Destroy(dst);
}

TEST(ItemList, CompareLists) {
    auto same = [](void* a, void* b) { return a == b ? 0 : 1; };
    ItemList* a = IntList({1, 2});
    ItemList* b = IntList({1, 2});
    ItemList* c = IntList({1, 3});
    ItemList* d = IntList({1});
    struct Case {
        ItemList* x;
        ItemList* y;
        int (*fn)(void*, void*);
        int expected;
    };
    // A null compare function leaves only the counts to compare, so {1, 2} and {1, 3} are equal
    // without one and differ with `same`. Two null lists are equal; a null list and a real one are
    // not.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 0}, {a, nullptr, nullptr, 1}, {nullptr, a, same, 1},
        {a, b, same, 0},                {a, c, same, 1},         {a, c, nullptr, 0},
        {a, d, nullptr, 1},
    };
    for (const Case& k : cases) EXPECT_EQ(LST_Compare(k.x, k.y, k.fn), k.expected);
    for (ItemList* l : {a, b, c, d}) LST_Destroy(l);
}

TEST(ItemList, ThreadsAppendRemoveAndSort) {
    ItemList* list = LST_Create(LST_StringItemProc);
    constexpr int kWriters = 4, kPerWriter = 2000, kRemovers = 2;
    std::atomic<int> removed{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    // w is captured by value because the loop variable changes while the threads run. The string s
    // is gone after each round, which works because the list's callback copies it.
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                std::string s = std::to_string(w) + ":" + std::to_string(i);
                if (i % 3 == 0)
                    LST_Prepend(list, s.data());
                else
                    LST_Append(list, s.data());
            }
        });
    for (int r = 0; r < kRemovers; ++r)
        threads.emplace_back([&, r] {
            // Once the writers are done the removers go on until at most 100 items are left. Both
            // may see 101 and each take one, so the final count isn't fixed and the checks below
            // don't assume it.
            while (writing.load() || LST_Count(list) > 100) {
                // Only a result of 1 is counted, as an empty list returns 0. Index 5 on a shorter
                // list takes the last item, so this remover works at both the middle and the end.
                if ((r == 0 ? LST_RemoveFirst(list) : LST_RemoveAt(list, 5)) == 1) removed++;
            }
        });
    // A sort moves the items between nodes that a remover may be freeing.
    threads.emplace_back([&] {
        while (writing.load()) LST_Sort(list, 0);
    });
    for (int w = 0; w < kWriters; ++w) threads[w].join();
    // The flag may drop only after the writers have been joined, and before the other joins: the
    // removers and the sorter loop for as long as it is true.
    writing = false;
    // The bound is inclusive because the sorter follows the two removers: indices 4 and 5 are
    // removers, 6 is the sorter.
    for (int r = 0; r <= kRemovers; ++r) threads[kWriters + r].join();

    uint32_t n = 0;
    // Nodes are followed only now that the threads have ended; during the run a remover could free
    // a node between two steps of the walk.
    for (ItemNode* node = LST_Walk(list, LSTW_FIRST, 0); node; node = LST_Walk(node, LSTW_NEXT, 0)) {
        ASSERT_NE(node->data, nullptr);
        if (node->next) {
            EXPECT_EQ(node->next->prev, node);
        }
        ++n;
    }
    EXPECT_EQ(n, LST_Count(list));
    // Every one of the 4 * 2000 = 8000 inserted items must be either still linked or counted as
    // removed, so a lost or doubly removed item breaks the sum.
    EXPECT_EQ(static_cast<int>(n) + removed.load(), kWriters * kPerWriter);
    LST_Destroy(list);
}

TEST(ItemList, SelfTestWritesItsLog) {
    vtest::TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The self test writes list.log to the current directory, so the process moves into a
    // temporary one for the call.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    int r = LST_SelfTest();
    // The old directory is restored before r is checked, because a failing ASSERT leaves the test
    // at once and would strand later tests in the temporary directory.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(r, 1);
    // The log has CR LF line ends, where LST_Dump to a memory stream gives plain LF. Its three
    // dumps show the list as built, then with item 2 replaced and the last item gone, then empty.
    std::string expected =
        "LIST (6)\r\n  |\r\n"
        "  +- 0000: \"three\"\r\n  +- 0001: \"two\"\r\n  +- 0002: \"one\"\r\n"
        "  +- 0003: \"four\"\r\n  +- 0004: \"six\"\r\n  +- 0005: \"five\"\r\n\r\n"
        "LIST (5)\r\n  |\r\n"
        "  +- 0000: \"three\"\r\n  +- 0001: \"two\"\r\n  +- 0002: \"change of item 2\"\r\n"
        "  +- 0003: \"four\"\r\n  +- 0004: \"six\"\r\n\r\n"
        "LIST (0)\r\n\r\n";
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("list.log")), expected);
}
