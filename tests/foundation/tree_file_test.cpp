/*
 * Checks the TreeFile container from two sides: byte strings laid out by hand are given to the
 * loader, and trees built through the TTC_ calls are saved and compared with such strings. A
 * container is a 128-byte header (116 bytes of text, kind, version, CPART size, CPART CRC), then
 * the CPART items the CRC covers, then FPART items outside it. The small encoders build items and
 * Container puts the header in front; LoadBytes writes the result to a temporary directory and
 * loads it into a fresh record. The later tests turn to large blocks, failing disks, nesting
 * depth, text conversion and ownership of item data. Trees are held by FilePtr, while detached
 * items are freed by hand.
 */
#include "foundation/tree_file.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "platform/core/winerror.h"
#include "support/kept_pages.h"
#include "support/test_support.h"

namespace {

// Releases a whole tree through TTC_FreeFile, so a test left early by a failed ASSERT still frees
// its record. Items handed to a file with TTC_AddTopItem go with it and are not freed one by one.
struct FileDeleter {
    void operator()(TreeFile* f) const { TTC_FreeFile(f); }
};
using FilePtr = std::unique_ptr<TreeFile, FileDeleter>;

// The header is filled in at once, so the record can be saved even with no items in it. Records
// meant for loading are made with TTC_NewFile directly instead, and the loader fills in their
// header.
FilePtr NewFile(uint16_t kind = TTCS_CH) {
    FilePtr f(TTC_NewFile());
    TTC_InitHeader(kind, TTC_VERSION, "test data", nullptr, f.get());
    return f;
}

// Shifts the value down a byte at a time, lowest byte first, so the result does not depend on the
// byte order of the host: 0x0A0B0C0D becomes 0D 0C 0B 0A.
std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The inverse of U32, built from the highest byte down. The cast to unsigned char matters: a plain
// char of 0x80 or more could be sign-extended and set all the upper bits. The string must hold
// four bytes from `at` on.
uint32_t ReadU32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The three CRC calls go in this order on one accumulator. For no bytes the finished value is 0,
// which is what an empty CPART has in its header.
uint32_t Crc(const std::string& s) {
    uint32_t acc = 0;
    CRC_Init(&acc);
    CRC_Update(&acc, s.data(), static_cast<uint32_t>(s.size()));
    CRC_Final(&acc);
    return acc;
}

// Raw encodings, written by hand the way the format defines them, so the
// reader is checked against the layout and not only against our own writer.
std::string Named(int type, const std::string& name, const std::string& body) {
    // A named item is a tag byte, the name with its zero, a 4-byte body length and the body, so it
    // takes 6 bytes beyond name and body. Named(TTCT_UINT8, "a", "12345") is 1 + 1 + 1 + 4 + 5 =
    // 12 bytes.
    return std::string(1, static_cast<char>(type)) + name + std::string(1, '\0') +
           U32(static_cast<uint32_t>(body.size())) + body;
}

// Bit 0x10 in the tag says that a 4-byte id stands where the name and its zero would be. The body
// therefore begins 9 bytes into the item (1 + 4 + 4), the 9 used in the offsets of later tests.
std::string WithId(int type, uint32_t id, const std::string& body) {
    return std::string(1, static_cast<char>(0x10 | type)) + U32(id) + U32(static_cast<uint32_t>(body.size())) + body;
}

// Gives 116 text bytes, 2 of kind, 2 of version, 4 of size and 4 of CRC, 128 in all. Size and CRC
// are taken from cpart alone; fpart is put behind without a trace in the header, so damage to a
// CPART has to be made afterwards for the CRC to disagree.
std::string Container(const std::string& cpart, const std::string& fpart = "", uint16_t kind = TTCS_CH) {
    std::string head(116, '\0');
    memcpy(head.data(), "raw", 3);
    head += static_cast<char>(kind & 0xFF);
    head += static_cast<char>(kind >> 8);
    // Version 0x0100 with its low byte first, the same two bytes a record made with TTC_VERSION is
    // saved with.
    head += '\0';
    head += '\x01';
    head += U32(static_cast<uint32_t>(cpart.size()));
    head += U32(Crc(cpart));
    return head + cpart + fpart;
}

// A container whose header claims only the first `claimed` bytes as CPART.
std::string ClaimingCpart(const std::string& items, uint32_t claimed) {
    // The CRC is taken over the claimed bytes, so it matches and the reader gets as far as the
    // item that crosses the end. The remaining bytes follow directly, where the FPART would start.
    std::string c = Container(items.substr(0, claimed));
    return c + items.substr(claimed);
}

// Keeps the record beside the return code even after a failed load, so a test can look at what the
// loader left in it.
struct Loaded {
    int rc;
    FilePtr file;
};

// Each call overwrites the same in.ch and loads it into a new record, so nothing carries over
// between calls except the file itself. The last image stays on disk until the directory goes, and
// a test may save over it.
Loaded LoadBytes(const vtest::TempDir& dir, const std::string& bytes, int skipData = 0, uint16_t kind = TTCS_CH) {
    vtest::WriteFileBytes(dir.file("in.ch"), bytes);
    FilePtr f(TTC_NewFile());
    const int rc = TTC_LoadFile(dir.wfile(L"in.ch").c_str(), f.get(), kind, skipData);
    return {rc, std::move(f)};
}

// Copies by size, so zero bytes inside or at the end are kept. A null item, one without data and
// one of size 0 all give an empty string; where the difference matters, the test checks the
// pointer first.
std::string Bytes(const TreeItem* item) {
    return item && item->data ? std::string(static_cast<const char*>(item->data), item->size) : std::string();
}

// Saves a container without items and checks all 128 header bytes by position. The default
// description and fixed text take 51 bytes, the date 24, and the remaining 41 of the 116 text
// bytes must be zero.
TEST(TreeFile, EmptyContainerHeaderLayout) {
    vtest::TempDir dir;
    FilePtr f(TTC_NewFile());
    ASSERT_EQ(TTC_InitHeader(TTCS_CH, TTC_VERSION, nullptr, nullptr, f.get()), 0);
    // A fresh record holds the CRC's starting value with all bits set. The saved header
    // nevertheless has 0 at offset 124, so the save finishes the CRC and does not copy this field
    // as it was.
    EXPECT_EQ(f->crc, 0xFFFFFFFFu);
    ASSERT_EQ(TTC_SaveFile(dir.wfile(L"e.ch").c_str(), f.get()), 0);

    const std::string b = vtest::ReadFileBytes(dir.file("e.ch"));
    ASSERT_EQ(b.size(), 128u);
    const std::string prefix = "Undefine description, Platform: WIN32, Created on: ";
    EXPECT_EQ(b.substr(0, prefix.size()), prefix);
    // ctime form: "Www Mmm dd hh:mm:ss yyyy", no line feed, zeros after it.
    const std::string date = b.substr(prefix.size(), 24);
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[13], ':');
    EXPECT_EQ(date[16], ':');
    // Searches the binary fields too. That works because kind, version, size 0 and CRC 0 contain
    // no byte 0x0A here; with items present, a size or CRC byte could match by chance.
    EXPECT_EQ(b.find_first_of('\n'), std::string::npos);
    EXPECT_EQ(b.substr(prefix.size() + 24, 116 - prefix.size() - 24), std::string(116 - prefix.size() - 24, '\0'));
    EXPECT_EQ(b.substr(116, 2), "CH");
    // The length is given because the literal begins with a zero byte, at which a string made from
    // the bare pointer would end.
    EXPECT_EQ(b.substr(118, 2), std::string("\x00\x01", 2));
    EXPECT_EQ(ReadU32(b, 120), 0u);
    EXPECT_EQ(ReadU32(b, 124), 0u);  // CRC of no bytes

    FilePtr back(TTC_NewFile());
    EXPECT_EQ(TTC_LoadFile(dir.wfile(L"e.ch").c_str(), back.get(), TTCS_CH, 0), 0);
    EXPECT_EQ(back->cpart.count, 0u);
    EXPECT_EQ(TTC_HasFpart(back.get()), 0);
}

// A 70-character description is cut to 60 so that the fixed part and the date still fit. The extra
// text then gets what is left of the 116 bytes, which is a single byte in the first case.
TEST(TreeFile, HeaderTextCutsDescriptionAndFillsWithExtraText) {
    FilePtr f(TTC_NewFile());
    const std::string desc(70, 'd');
    const std::string extra(80, 'x');
    TTC_InitHeader(TTCS_PW, 7, desc.c_str(), extra.c_str(), f.get());
    // The length has to be given: the text fills all 116 bytes, and there is no zero to stop at.
    const std::string text(f->text, 116);
    EXPECT_EQ(text.substr(0, 60), std::string(60, 'd'));
    EXPECT_EQ(text.substr(60, 31), ", Platform: WIN32, Created on: ");
    // 60 + 31 + 24 = 115: one byte of the extra text, no terminator.
    EXPECT_EQ(text[115], 'x');
    EXPECT_EQ(f->kind, TTCS_PW);
    EXPECT_EQ(f->version, 7);

    // The record is initialised again while its text is full. The size check, 5 + 31 + 24 + 5 =
    // 65, can hold only if the byte behind the new text was set to zero, since the old text had a
    // character there.
    TTC_InitHeader(TTCS_CH, TTC_VERSION, "short", "EXTRA", f.get());
    const std::string t2(f->text);
    EXPECT_EQ(t2.substr(t2.size() - 5), "EXTRA");
    EXPECT_EQ(t2.size(), 5u + 31u + 24u + 5u);
    EXPECT_EQ(TTC_InitHeader(TTCS_CH, TTC_VERSION, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// Compares a saved file with bytes written out in full, so a mistake shared by our writer and
// reader cannot hide. It covers a named scalar, a parent with an id and one child, and a text in
// the FPART.
TEST(TreeFile, ByteExactItemLayout) {
    vtest::TempDir dir;
    FilePtr f = NewFile();
    uint32_t value = 0x11223344u;
    const uint32_t id = 0x0A0B0C0Du;
    TreeItem* scalar = TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "n", &value);
    TreeItem* parent = TTC_NewParent(TTCK_ID, &id);
    // The item made from this array with a last argument of 0 borrows it, so the array has to live
    // until the save is done.
    int16_t shorts[2] = {-2, 0x0102};
    ASSERT_EQ(TTC_AddChild(parent, TTC_NewItem(TTCT_INT16, TTCK_NAME, "s", 2, shorts, 0)), 0);
    // The second argument chooses the part: 1 puts the item into the CPART, 0 into the FPART.
    TTC_AddTopItem(f.get(), 1, scalar);
    TTC_AddTopItem(f.get(), 1, parent);
    TTC_AddTopItem(f.get(), 0, TTC_NewTextA(TTCK_NAME, "t", "ab"));
    ASSERT_EQ(TTC_SaveFile(dir.wfile(L"l.ch").c_str(), f.get()), 0);

    const std::string b = vtest::ReadFileBytes(dir.file("l.ch"));
    // Three records of 11, 9 and 11 bytes. In the second, 0x1C is the parent tag 0x0C with the id
    // bit, the id 0x0A0B0C0D follows low byte first, and its size 0x0B is the 11 bytes of the
    // child record right behind it. The value -2 appears as FE FF.
    const std::string cpart = std::string("\x07n\x00\x04\x00\x00\x00\x44\x33\x22\x11", 11) +
                              std::string("\x1C\x0D\x0C\x0B\x0A\x0B\x00\x00\x00", 9) +
                              std::string("\x04s\x00\x04\x00\x00\x00\xFE\xFF\x02\x01", 11);
    // The literal is split before "ab" because a hex escape takes in every hex digit after it, and
    // a and b are such digits. The stored size is 3, as the text's terminator is part of the data.
    const std::string fpart("\x01t\x00\x03\x00\x00\x00" "ab\x00", 10);
    ASSERT_EQ(b.size(), 128 + cpart.size() + fpart.size());
    EXPECT_EQ(ReadU32(b, 120), cpart.size());
    EXPECT_EQ(ReadU32(b, 124), Crc(cpart));
    EXPECT_EQ(b.substr(128, cpart.size()), cpart);
    EXPECT_EQ(b.substr(128 + cpart.size()), fpart);
    // Saving also writes the CPART size back into the record, here 31, without the FPART's 10
    // bytes.
    EXPECT_EQ(f->cpartSize, cpart.size());
}

// Every data type goes to disk and back, at its extreme values where it has them, together with a
// nested and an empty parent. Items are then looked up by key and compared byte by byte.
TEST(TreeFile, RoundTripOfEveryItemType) {
    vtest::TempDir dir;
    FilePtr f = NewFile();
    char chars[] = "plain";
    int8_t i8[] = {-1, 2, -3};
    uint8_t u8[] = {0, 255, 7};
    int16_t i16[] = {-32768, 32767};
    uint16_t u16[] = {65535, 1};
    int32_t i32[] = {INT32_MIN, 5};
    uint32_t u32[] = {0xDEADBEEF};
    int64_t i64[] = {INT64_MIN, -2};
    uint64_t u64[] = {0x0102030405060708ull};
    float fl[] = {1.5f, -0.25f};
    double db[] = {3.141592653589793, -1e300};
    // The count is in elements and bytes is the expected data size. The two differ in more than
    // the element width for TTCT_CHAR: 5 characters take 6 bytes, as the terminator is stored too.
    struct Source {
        int type;
        const char* name;
        void* data;
        uint32_t count;
        size_t bytes;
    };
    const Source sources[] = {
        {TTCT_CHAR, "char", chars, 5, 6},  {TTCT_INT8, "i8", i8, 3, 3},       {TTCT_UINT8, "u8", u8, 3, 3},
        {TTCT_INT16, "i16", i16, 2, 4},    {TTCT_UINT16, "u16", u16, 2, 4},   {TTCT_INT32, "i32", i32, 2, 8},
        {TTCT_UINT32, "u32", u32, 1, 4},   {TTCT_INT64, "i64", i64, 2, 16},   {TTCT_UINT64, "u64", u64, 1, 8},
        {TTCT_FLOAT, "fl", fl, 2, 8},      {TTCT_DOUBLE, "db", db, 2, 16},
    };
    TreeItem* group = TTC_NewParent(TTCK_NAME, "group");
    for (const auto& s : sources) {
        TreeItem* it = TTC_NewItem(s.type, TTCK_NAME, s.name, s.count, s.data, 0);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->size, s.bytes) << s.name;
        TTC_AddChild(group, it);
    }
    TTC_AddChild(group, TTC_NewTextW(TTCK_NAME, "wide", L"Gr\u00fc\u00dfe \u20ac"));
    TreeItem* nested = TTC_NewParent(TTCK_NAME, "nested");
    // For TTCK_ID the key is passed by address and lands in the item by value, so a loop variable
    // will do. The three items have ids 1 to 3 and the same value.
    for (uint32_t id = 1; id <= 3; ++id) TTC_AddChild(nested, TTC_NewScalar(TTCT_UINT32, TTCK_ID, &id, &u32[0]));
    TTC_AddChild(group, nested);
    TTC_AddChild(group, TTC_NewParent(TTCK_NAME, "empty"));
    TTC_AddTopItem(f.get(), 1, group);
    ASSERT_EQ(TTC_SaveFile(dir.wfile(L"all.ch").c_str(), f.get()), 0);

    FilePtr back(TTC_NewFile());
    ASSERT_EQ(TTC_LoadFile(dir.wfile(L"all.ch").c_str(), back.get(), TTCS_CH, 0), 0);
    EXPECT_EQ(std::string(back->text, 116), std::string(f->text, 116));
    EXPECT_EQ(back->version, TTC_VERSION);
    const TreeItem* g = TTC_FindTopItem(back.get(), "group", 1);
    ASSERT_NE(g, nullptr);
    // 11 items from the table plus "wide", "nested" and "empty".
    EXPECT_EQ(g->children.count, 14u);
    for (const auto& s : sources) {
        const TreeItem* it = TTC_FindChild(g, s.name);
        ASSERT_NE(it, nullptr) << s.name;
        EXPECT_EQ(it->tag, s.type) << s.name;
        EXPECT_EQ(it->size, s.bytes) << s.name;
        EXPECT_EQ(Bytes(it), std::string(static_cast<const char*>(s.data), s.bytes)) << s.name;
    }
    wchar_t wide[32];
    ASSERT_EQ(TTC_GetTextW(TTC_FindChild(g, "wide"), wide, 32), 0);
    EXPECT_STREQ(wide, L"Gr\u00fc\u00dfe \u20ac");
    // The wide text is stored as UTF-8 with its zero: 2 bytes for each umlaut and sharp s, 3 for
    // the euro sign, 4 plain characters and the terminator make 12. The split literal keeps the e
    // out of the hex escape before it.
    EXPECT_EQ(Bytes(TTC_FindChild(g, "wide")), std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\0", 12));
    const TreeItem* n = TTC_FindChild(g, "nested");
    ASSERT_TRUE(TTC_IsParent(n));
    EXPECT_EQ(n->children.count, 3u);
    EXPECT_EQ(Bytes(TTC_FindChildById(n, 2)), std::string("\xEF\xBE\xAD\xDE", 4));
    EXPECT_EQ(TTC_FindChildById(n, 4), nullptr);
    // An item with an id has no name to match, so looking for the text "2" must not find the item
    // with id 2.
    EXPECT_EQ(TTC_FindChild(n, "2"), nullptr);
    const TreeItem* e = TTC_FindChild(g, "empty");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, 0u);
    EXPECT_EQ(e->children.count, 0u);

    // Saving what was loaded gives the same bytes.
    ASSERT_EQ(TTC_SaveFile(dir.wfile(L"again.ch").c_str(), back.get()), 0);
    // The comparison includes the header, so the second save must write the text that was loaded,
    // with its old date, and not make a new one.
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("again.ch")), vtest::ReadFileBytes(dir.file("all.ch")));
}

// Loads a file our writer had no hand in. Two top items share the name "dev", which the format
// allows, and the lookup must answer with the earlier one.
TEST(TreeFile, ReadsAHandWrittenFile) {
    vtest::TempDir dir;
    const std::string cpart = Named(TTCT_PARENT, "dev", Named(TTCT_UTF8CHAR, "name", std::string("UV\0", 3)) +
                                                        WithId(TTCT_DOUBLE, 9, std::string(8, '\x40'))) +
                              Named(TTCT_PARENT, "dev", "");
    auto [rc, f] = LoadBytes(dir, Container(cpart, WithId(TTCT_UINT8, 1, "xyz")));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(f->cpartSize, cpart.size());
    const TreeItem* first = TTC_FindTopItem(f.get(), "dev", 1);
    ASSERT_NE(first, nullptr);
    // A lookup with 0 searches the FPART, so a name found in the CPART does not count there.
    EXPECT_EQ(TTC_FindTopItem(f.get(), "dev", 0), nullptr);
    // There are two top items, so a first whose next is the list's last must be the earlier of the
    // two.
    EXPECT_EQ(first->next, f->cpart.last);
    char name[8];
    EXPECT_EQ(TTC_GetTextA(TTC_FindChild(first, "name"), name, sizeof name), 0);
    EXPECT_STREQ(name, "UV");
    EXPECT_EQ(f->fpart.count, 1u);
    EXPECT_EQ(Bytes(f->fpart.first), "xyz");
}

// Appending adds items behind the saved file and must leave every earlier byte as it was,
// including the CPART size and CRC in the header. The new items therefore load as FPART.
TEST(TreeFile, AppendLeavesTheHeaderAndLoadsAsFpart) {
    vtest::TempDir dir;
    FilePtr f = NewFile();
    double d = 2.5;
    TTC_AddTopItem(f.get(), 1, TTC_NewScalar(TTCT_DOUBLE, TTCK_NAME, "d", &d));
    const std::wstring path = dir.wfile(L"a.ch");
    ASSERT_EQ(TTC_SaveFile(path.c_str(), f.get()), 0);
    const std::string before = vtest::ReadFileBytes(dir.file("a.ch"));

    uint32_t ids[3] = {7, 8, 9};
    TreeItem* parent = TTC_NewParent(TTCK_ID, &ids[0]);
    TTC_AddChild(parent, TTC_NewTextA(TTCK_NAME, "x", "first"));
    // The null entry in the middle is passed over, not taken as the end of the array: the file
    // later shows two FPART items, the one before it and the one after.
    TreeItem* items[3] = {parent, nullptr, TTC_NewScalar(TTCT_UINT32, TTCK_ID, &ids[1], &ids[2])};
    // A child added after the parent was built is still counted when written.
    TTC_ListAppend(&parent->children, TTC_NewTextA(TTCK_NAME, "y", "late"));
    ASSERT_EQ(TTC_AppendItems(path.c_str(), 3, items), 0);
    // A count of 0 or a null array is a success that writes nothing, which the FPART count of 2
    // confirms further down. A null path, in contrast, is an error.
    EXPECT_EQ(TTC_AppendItems(path.c_str(), 0, items), 0);
    EXPECT_EQ(TTC_AppendItems(path.c_str(), 3, nullptr), 0);
    EXPECT_EQ(TTC_AppendItems(nullptr, 3, items), ERROR_INVALID_HANDLE);
    // Appending does not take the items over, so they stay with the caller and are freed here.
    TTC_FreeItem(items[0]);
    TTC_FreeItem(items[2]);

    const std::string after = vtest::ReadFileBytes(dir.file("a.ch"));
    EXPECT_EQ(after.substr(0, before.size()), before);
    FilePtr back(TTC_NewFile());
    ASSERT_EQ(TTC_LoadFile(path.c_str(), back.get(), TTCS_CH, 0), 0);
    EXPECT_EQ(back->cpart.count, 1u);
    ASSERT_EQ(back->fpart.count, 2u);
    EXPECT_TRUE(TTC_HasFpart(back.get()));
    EXPECT_EQ(back->fpart.first->id, 7u);
    EXPECT_EQ(back->fpart.first->children.count, 2u);
    char late[8];
    EXPECT_EQ(TTC_GetTextA(TTC_FindChild(back->fpart.first, "y"), late, 8), 0);
    EXPECT_STREQ(late, "late");
    // Here 9 is the value and 8 the id: the scalar was made with &ids[1] as key and &ids[2] as
    // data.
    EXPECT_EQ(Bytes(back->fpart.last), U32(9));

    // The CRC covers the CPART only.
    std::string broken = after;
    // Flips bits in the last FPART byte. The load still succeeds, so a reader cannot tell damaged
    // appended data from good data by the return code.
    broken[after.size() - 1] ^= 0x55;
    EXPECT_EQ(LoadBytes(dir, broken).rc, 0);
    broken = after;
    // Offset 3 of the item "d" is the low byte of its size, behind tag, name and zero, so 8
    // becomes 9 and the item would run past the CPART. The answer is still 23, ERROR_CRC: a wrong
    // checksum takes precedence over the bad item.
    broken[128 + 3] ^= 0x01;
    EXPECT_EQ(LoadBytes(dir, broken).rc, 23);
}

// Appended items bring no header of their own. A file created by the append would begin with an
// item and could not be loaded, so a missing file has to be an error.
TEST(TreeFile, AppendNeverCreatesAHeaderlessFile) {
    vtest::TempDir dir;
    uint32_t v = 1;
    TreeItem* item = TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "v", &v);
    EXPECT_EQ(TTC_AppendItems(dir.wfile(L"gone.ch").c_str(), 1, &item), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("gone.ch")), "");
    TTC_FreeItem(item);
}

// One whole file image with the code the loader must return for it, with the item data read and
// with it skipped.
struct BadCase {
    const char* what;
    std::string bytes;
    int rc;
};

// Each image has one fault, and the expected codes show which check meets it. A size that reaches
// beyond its file or parent gives ERROR_BAD_FORMAT, while an FPART item whose name, id or size
// field is cut short gives ERROR_READ_FAULT.
TEST(TreeFile, MalformedFiles) {
    vtest::TempDir dir;
    const std::string good = Container(Named(TTCT_UINT8, "a", "12345"));
    std::string wrongCrc = good;
    // The CRC field starts at 124, so one flipped bit there makes the header disagree with an
    // otherwise correct CPART.
    wrongCrc[124] ^= 1;
    std::string bigCpart = good;
    // The CPART is 12 bytes long and the header now claims 13, the smallest excess there can be.
    bigCpart.replace(120, 4, U32(static_cast<uint32_t>(good.size() - 128 + 1)));
    std::string hugeCpart = good;
    // The largest possible size. Adding the 128 header bytes in 32 bits would wrap round to 127
    // and look as if it fitted, so the reader's comparison must not overflow.
    hugeCpart.replace(120, 4, U32(0xFFFFFFFFu));
    // 63 characters and a terminator are the longest name accepted; 64 name bytes without a zero
    // are refused.
    const std::string name63(63, 'n');
    const std::string name64(64, 'n');
    const std::string noTerminator =
        std::string(1, TTCT_UINT8) + name64 + U32(1) + "z";  // 64 name bytes without a zero

    // Some of the numbers: the child "c" takes 9 bytes in a parent of 6; an item of 11 bytes
    // stands in a CPART said to have 8. The shortest item is 6 bytes (tag, the zero of an empty
    // name, size), so 5 stray bytes at the end are ignored but 6 are read as an item. "FPART data
    // cut" keeps the 8 bytes before the data and 2 of its 6.
    const BadCase cases[] = {
        {"good", good, 0},
        {"127 bytes", good.substr(0, 127), ERROR_BAD_FORMAT},
        {"empty file", "", ERROR_BAD_FORMAT},
        {"wrong kind", Container("", "", TTCS_PW), ERROR_BAD_FORMAT},
        {"CRC mismatch", wrongCrc, ERROR_CRC},
        {"CPART larger than the file", bigCpart, ERROR_BAD_FORMAT},
        {"CPART size 0xFFFFFFFF", hugeCpart, ERROR_BAD_FORMAT},
        {"name of 63 characters", Container(Named(TTCT_UINT8, name63, "q")), 0},
        {"name without terminator", Container(noTerminator), ERROR_BAD_FORMAT},
        {"item size beyond the file", Container(std::string(1, TTCT_UINT8) + "a" + std::string(1, '\0') + U32(0xFFFFFFFFu)), ERROR_BAD_FORMAT},
        {"parent size beyond the file", Container(std::string(1, TTCT_PARENT) + "p" + std::string(1, '\0') + U32(1000) + Named(TTCT_UINT8, "c", "1")), ERROR_BAD_FORMAT},
        {"child runs past its parent",
         Container(std::string(1, TTCT_PARENT) + "p" + std::string(1, '\0') + U32(6) + Named(TTCT_UINT8, "c", "12") +
                   Named(TTCT_UINT8, "d", "3")),
         ERROR_BAD_FORMAT},
        {"parent body too short for an item",
         Container(std::string(1, TTCT_PARENT) + "p" + std::string(1, '\0') + U32(3) + "abc" + Named(TTCT_UINT8, "d", "3")),
         ERROR_BAD_FORMAT},
        {"item runs past the CPART", ClaimingCpart(Named(TTCT_UINT8, "a", "1234"), 8), ERROR_BAD_FORMAT},
        {"5 stray bytes", good + "\x01\x02\x03\x04\x05", 0},
        {"6 stray bytes", good + "\x07\x02\x03\x04\x05\x06", ERROR_READ_FAULT},
        {"FPART name cut", good + std::string(1, TTCT_UINT8) + "abcdefg", ERROR_READ_FAULT},
        {"FPART size cut", good + std::string(1, TTCT_UINT8) + "ab" + std::string("\0\x01\x00", 3), ERROR_READ_FAULT},
        {"FPART id cut", good + std::string("\x13\x01\x02\x03\x04\x05", 6).substr(0, 4) + "\x01\x02", ERROR_READ_FAULT},
        {"FPART data cut", good + Named(TTCT_UINT8, "ab", "123456").substr(0, 10), ERROR_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        auto loaded = LoadBytes(dir, c.bytes);
        EXPECT_EQ(loaded.rc, c.rc) << c.what;
        // Skipping the data must not weaken the checks: the same code is expected for every image,
        // the CRC mismatch included.
        auto skipped = LoadBytes(dir, c.bytes, 1);
        EXPECT_EQ(skipped.rc, c.rc) << c.what << " (skipData)";
    }
}

// Cutting a valid file at every length: each prefix is refused or read,
// never crashes, and the codes are the ones the format defines.
TEST(TreeFile, EveryTruncationIsHandled) {
    // The CPART here is 45 bytes and the FPART 30, so the whole file is 203 bytes and the CPART
    // ends at 173.
    vtest::TempDir dir;
    const std::string cpart = Named(TTCT_PARENT, "root", Named(TTCT_DOUBLE, "v", std::string(16, '\x11')) +
                                                         WithId(TTCT_UTF8CHAR, 3, std::string("hi\0", 3)));
    const std::string fpart = Named(TTCT_INT32, "more", std::string(8, '\x22')) + WithId(TTCT_UINT8, 5, "abc");
    const std::string whole = Container(cpart, fpart);
    for (size_t len = 0; len < whole.size(); ++len) {
        auto loaded = LoadBytes(dir, whole.substr(0, len));
        const int rc = loaded.rc;
        // Any cut before byte 173 gives 11, ERROR_BAD_FORMAT, and not a CRC error: either the
        // header is incomplete or the size it announces is more than the file holds.
        if (len < 128 + cpart.size()) {
            EXPECT_EQ(rc, 11) << len;
        } else {
            // From here on the CPART is complete. A cut exactly at 173 is simply a file without an
            // FPART and loads; a cut inside an appended item gives one of the two error codes.
            EXPECT_TRUE(rc == 0 || rc == ERROR_BAD_FORMAT || rc == ERROR_READ_FAULT) << len << ": " << rc;
            // A fault in the FPART does not throw away the CPART already read: "root" is there
            // whatever the code.
            EXPECT_EQ(loaded.file->cpart.count, 1u) << len;
        }
    }
    EXPECT_EQ(LoadBytes(dir, whole).rc, 0);
}

// The calling thread held to the one CPU it runs on, for a scope.
class OneCpu {
public:
    // Saves the thread's CPU mask, then narrows it to the current CPU. On Linux a new thread
    // inherits the mask of its creator, so threads started within the scope are held to the same
    // CPU. If either call fails, held_ is false and the thread runs on as before.
    OneCpu() {
        CPU_ZERO(&saved_);
        held_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        // sched_getcpu answers -1 when it fails; CPU 0 is then taken, as a negative number must
        // not reach CPU_SET.
        const int cpu = sched_getcpu();
        CPU_SET(cpu < 0 ? 0 : cpu, &one);
        // The && keeps the mask from being narrowed when the old one could not be saved, since
        // there would be nothing to go back to.
        held_ = held_ && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneCpu() {
        // Restores the mask only if it was really changed; otherwise saved_ may hold nothing but
        // the zeros set at the start.
        if (held_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    // A copy would put the mask back a second time, at the end of its own scope.
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

private:
    cpu_set_t saved_;
    bool held_ = false;
};

// Large blocks of the main part are checksummed as they are read: piece by
// piece on the reading thread, or from 4 MiB on by a second thread beside
// the reading where a second CPU is there, and joined with the rest. Files
// with several of them, between small items and nested, read back as they
// were written; a wrong byte anywhere, in a block or between them, refuses
// the file with none of its items kept; an item found damaged right after a
// block frees the block and itself.
TEST(TreeFile, LargeBlocksAreCheckedBesideTheReading) {
    vtest::TempDir dir;
    // i * 7 alone repeats every 256 bytes, so two neighbouring pieces read in the wrong order
    // would look the same. The i >> 9 term shifts the pattern every 512 bytes, and the seed sets
    // one block apart from another.
    auto block = [](size_t n, int seed) {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(seed + i * 7 + (i >> 9));
        return b;
    };
    const size_t mib = size_t{1} << 20;
    struct Case {
        const char* name;
        // The first case keeps all three blocks below 4 MiB. The others have one of exactly 4 MiB,
        // the bound itself, between two that are 7 bytes over and 3 bytes under a whole number of
        // MiB.
        size_t sizes[3];
        bool oneCpu;
    };
    // The last piece of a block not a whole number of reads stays with the
    // check until the reader is done with the main part.
    for (const Case& c : {Case{"small blocks", {3 * mib, mib + 1000, 2 * mib - 3}, false},
                          Case{"blocks checked beside", {5 * mib + 7, 4 * mib, 6 * mib - 3}, false},
                          Case{"large blocks on one CPU", {5 * mib + 7, 4 * mib, 6 * mib - 3}, true}}) {
        SCOPED_TRACE(c.name);
        // The optional makes the pinning depend on the case and ends it with the loop round, so
        // the next case starts with the old CPU mask.
        std::optional<OneCpu> held;
        if (c.oneCpu) held.emplace();
        const std::string big1 = block(c.sizes[0], 1), big2 = block(c.sizes[1], 2), big3 = block(c.sizes[2], 3);
        const std::string head = Named(TTCT_UINT32, "n", U32(7));
        const std::string first = WithId(TTCT_DOUBLE, 0, big1);
        const std::string nested =
            Named(TTCT_PARENT, "p", Named(TTCT_UINT8, "small", "xyz") + Named(TTCT_UINT8, "b2", big2));
        const std::string cpart =
            head + first + nested + WithId(TTCT_UINT8, 9, big3) + Named(TTCT_UINT8, "tail", "end");
        // The FPART gets a block of over 1 MiB as well, which must be read without entering the
        // checksum.
        const std::string good = Container(cpart, Named(TTCT_UINT8, "appended", block(mib + 1, 4)));
        {
            auto loaded = LoadBytes(dir, good);
            ASSERT_EQ(loaded.rc, 0);
            const TreeItem* n = TTC_FindTopItem(loaded.file.get(), "n", 1);
            // The top items are "n", big1, "p", big3 and "tail" in that order. All the links
            // followed below are checked here first, so a short list fails the test and does not
            // crash it.
            ASSERT_TRUE(n && n->next && n->next->next && n->next->next->next);
            EXPECT_EQ(Bytes(n->next), big1);
            EXPECT_EQ(Bytes(TTC_FindChild(TTC_FindTopItem(loaded.file.get(), "p", 1), "b2")), big2);
            EXPECT_EQ(Bytes(n->next->next->next), big3);
            EXPECT_EQ(Bytes(TTC_FindTopItem(loaded.file.get(), "tail", 1)), "end");
            EXPECT_EQ(loaded.file->fpart.count, 1u);
        }
        // The head item is 11 bytes, so the first block's data begin at 128 + 11 + 9 = 148. The
        // second block is the last thing in "p", which is why its start is counted back from the
        // end of nested.
        const size_t firstBlock = 128 + head.size() + 9;
        const size_t secondBlock = 128 + head.size() + first.size() + nested.size() - big2.size();
        const size_t thirdBlock = 128 + head.size() + first.size() + nested.size() + 9;
        // The offsets take in the first CPART byte, the first and last bytes of blocks, places
        // deep inside one and the bytes right beside them. secondBlock - 1 is the top byte of a
        // size field: flipping 0x40 there adds 1 GiB to the size, and the answer must still be the
        // CRC error.
        for (size_t at : {size_t{128}, firstBlock, firstBlock + mib + 17, firstBlock + 2 * mib + 5,
                          firstBlock + big1.size() - 1, firstBlock + big1.size(), secondBlock - 1, secondBlock + 5,
                          secondBlock + big2.size() - 1, thirdBlock, thirdBlock + big3.size() - 1,
                          128 + cpart.size() - 2}) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ 0x40);
            auto loaded = LoadBytes(dir, bad);
            EXPECT_EQ(loaded.rc, ERROR_CRC) << at;
            // After a CRC error the CPART list must be empty, although the items were built while
            // their bytes were still being checked.
            EXPECT_EQ(loaded.file->cpart.count, 0u) << at;
            EXPECT_EQ(loaded.file->cpart.first, nullptr) << at;
        }
        // A parent too short for its children, found out right behind a
        // large block: the parent and the block are freed after its check.
        const std::string child = Named(TTCT_UINT8, "b", big2);
        // The parent has room for the child "b" and 3 bytes more, too few for any item, but the
        // 9-byte "c" follows. The fault shows up just after the large block was read.
        const std::string broken = std::string(1, TTCT_PARENT) + "q" + std::string(1, '\0') +
                                   U32(static_cast<uint32_t>(child.size() + 3)) + child + Named(TTCT_UINT8, "c", "12");
        // With the right CRC the fault in the structure is reported, with a wrong one the CRC
        // error. The reader therefore has to finish the checksum before it can settle on a code.
        for (bool rightCrc : {true, false}) {
            std::string bytes = Container(broken);
            if (!rightCrc) bytes[124] ^= 1;
            auto loaded = LoadBytes(dir, bytes);
            EXPECT_EQ(loaded.rc, rightCrc ? ERROR_BAD_FORMAT : ERROR_CRC);
            EXPECT_EQ(loaded.file->cpart.count, 0u);
        }
    }
}

// Blocks of several megabytes go into memory laid out for huge pages: one
// not a whole number of them reads back whole beside a small one, stays
// resizable like any block, and is refused when a byte of it is wrong.
TEST(TreeFile, BlocksOfManyMegabytesReadBackWhole) {
    vtest::TempDir dir;
    // The shift binds tighter than the |, and the low 20 bits of 5 MiB are zero, so this is a
    // plain sum: 5242880 + 12345 = 5255225 bytes.
    std::string big(size_t{5} << 20 | 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + (i >> 21));
    const std::string good = Container(WithId(TTCT_DOUBLE, 0, big) + Named(TTCT_UINT8, "tail", "end"));
    auto loaded = LoadBytes(dir, good);
    ASSERT_EQ(loaded.rc, 0);
    TreeItem* block = loaded.file->cpart.first;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block), big);
    EXPECT_EQ(Bytes(TTC_FindTopItem(loaded.file.get(), "tail", 1)), "end");
    // realloc accepts only memory from the C heap, so whatever layout the loader chose for the
    // block, its pointer must be one malloc's family handed out.
    void* grown = realloc(block->data, big.size() * 2);
    ASSERT_NE(grown, nullptr);
    // The old pointer is no longer valid after realloc. The item has to hold the new one, because
    // the record frees it at the end of the test.
    block->data = grown;
    EXPECT_EQ(std::memcmp(grown, big.data(), big.size()), 0);
    std::string bad = good;
    // 128 header bytes and 9 before the data lead to the block, so this is its very last byte, in
    // the part beyond the whole megabytes.
    bad[128 + 9 + big.size() - 1] ^= 0x01;
    EXPECT_EQ(LoadBytes(dir, bad).rc, ERROR_CRC);
}

// Widens each char by itself without decoding, which is right for ASCII paths such as the ones
// used here.
std::wstring WideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Bytes that tell every position apart from its neighbours, so that a block
// written one byte off or a piece written twice shows.
std::string Pattern(size_t n, unsigned seed) {
    // i * 13 repeats every 256 bytes; the i >> 17 term changes the pattern every 128 KiB, and the
    // seed keeps blocks with different seeds apart.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + (i >> 17) + seed);
    return s;
}

// A container of small fields around large blocks, as a tree (borrowing the
// strings' bytes) and as the bytes the format lays down field by field.
struct Mixed {
    std::list<std::string> bodies;  // the items borrow their bytes: they must not move
    // Declared after bodies and so destroyed before it: the tree is gone before the bytes its
    // items point to.
    FilePtr file = NewFile();
    std::string cpart, fpart;

    // The body goes into the list first and the item is then given the address of the list's
    // string. A short string may keep its characters inside the string object, so the address of
    // the argument would not do; list nodes stay where they are as more are added.
    void Add(bool toCpart, const char* name, std::string body) {
        bodies.push_back(std::move(body));
        std::string& b = bodies.back();
        (toCpart ? cpart : fpart) += Named(TTCT_UINT8, name, b);
        TTC_AddTopItem(file.get(), toCpart, TTC_NewItem(TTCT_UINT8, TTCK_NAME, name, static_cast<uint32_t>(b.size()), b.data(), 0));
    }
    // Like Add, but with an id as the key, so 9 bytes stand before the data whatever the id is.
    // The address of the parameter is enough, as the item keeps the id by value.
    void AddBlock(bool toCpart, uint32_t id, std::string body) {
        bodies.push_back(std::move(body));
        std::string& b = bodies.back();
        (toCpart ? cpart : fpart) += WithId(TTCT_UINT8, id, b);
        TTC_AddTopItem(file.get(), toCpart, TTC_NewItem(TTCT_UINT8, TTCK_ID, &id, static_cast<uint32_t>(b.size()), b.data(), 0));
    }
    // The whole file as saved now (the header's own text first).
    std::string Expected() const { return std::string(file->text, 116) + Container(cpart, fpart).substr(116); }
};

// Large blocks are written from their own memory in pieces placed at round
// offsets of the file, small fields gathered between them: wherever a block
// begins and ends against those offsets, the file holds the fields in order,
// the main part's CRC is that of its bytes, and it reads back.
TEST(TreeFile, LargeBlocksAreSavedFieldByFieldWhereverTheyFall) {
    constexpr size_t K = 1024;
    // By the sum below, the first block starts at 147 + lead. A lead of 64 * K - 147 puts it at
    // exactly 64 KiB, 256 * K - 147 at exactly 256 KiB, and 256 * K - 146 one byte past that. With
    // 256 * K - 1 bytes the block also ends one byte short of 512 KiB.
    struct Case {
        size_t lead;   // bytes of the small field before the first block
        size_t block;  // bytes of each block
    };
    // 128 + 10 + lead + 9: where the first block's bytes begin.
    const Case cases[] = {
        {0, 64 * K},                    {1, 64 * K + 1},
        {64 * K - 147, 64 * K},         {256 * K - 147, 256 * K - 1},
        {256 * K - 146, 3 * 256 * K + 5}, {100000, 1024 * K + 777},
        {3, 64 * K - 1},
        // Past 4 MiB: the disk is started on the first part while the rest is written.
        {5, 2048 * K + 333},
    };
    vtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("lead " + std::to_string(c.lead) + ", block " + std::to_string(c.block));
        Mixed m;
        m.Add(true, "lead", Pattern(c.lead, 1));
        m.AddBlock(true, 1, Pattern(c.block, 2));
        m.Add(true, "mid", "x");
        // Three bytes longer than the first, so the blocks do not share the same position against
        // round offsets at their ends.
        m.AddBlock(true, 2, Pattern(c.block + 3, 3));
        m.Add(true, "small", Pattern(700, 4));
        // A large block in the FPART has to be written the same way but kept out of the CRC, which
        // is compared with that of m.cpart below.
        m.AddBlock(false, 3, Pattern(c.block, 5));
        m.Add(false, "tail", "end");
        const std::wstring path = dir.wfile(L"mixed.ch");
        ASSERT_EQ(TTC_SaveFile(path.c_str(), m.file.get()), 0);
        const std::string b = vtest::ReadFileBytes(dir.file("mixed.ch"));
        // Expected() replaces Container's filler text with the record's real 116 bytes; kind,
        // version, size and CRC still come from the hand-made header, so they are checked
        // independently of the writer.
        const std::string expected = m.Expected();
        // The sizes must agree before std::mismatch is called: it gets only the start of the
        // second range and would read past the end of a shorter one.
        ASSERT_EQ(b.size(), expected.size());
        // The first differing byte, not megabytes of both.
        const size_t at = std::mismatch(b.begin(), b.end(), expected.begin()).first - b.begin();
        EXPECT_EQ(at, b.size()) << "first difference at byte " << at;
        // After the save the record holds the finished CRC of its CPART, no longer the starting
        // value.
        EXPECT_EQ(m.file->crc, Crc(m.cpart));
        FilePtr back(TTC_NewFile());
        ASSERT_EQ(TTC_LoadFile(path.c_str(), back.get(), TTCS_CH, 0), 0);
        EXPECT_EQ(Bytes(TTC_FindTopItem(back.get(), "tail", 0)), "end");
    }
}

// A save that fills the disk half-way through a large block (the file system
// takes part of a write, then refuses the rest) is reported as failed, the
// file it was to replace keeps its bytes, and its temporary file is gone.
TEST(TreeFile, DiskFullInsideALargeBlockIsAFailedSave) {
    vtest::TempDir dir;
    // Adds 1 for each directory entry with a name other than a.ch, so any temporary file still
    // there makes the result non-zero.
    const auto leftovers = [](const std::string& fs) {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(fs)) n += e.path().filename() != "a.ch";
        return n;
    };
    std::string kept;
    // The steps report by number, and rc tells which one failed: 1 the first save, 2 the wrong
    // error code, 3 a changed old file, 4 something left behind, 5 the later save, 6 its bytes.
    const int rc = vtest::RunOnSmallFs(
        dir.path(), 1024 * 1024, false,
        [&](const std::string& fs) {
            Mixed small;
            small.Add(true, "old", "bytes");
            return TTC_SaveFile(WideOf(fs + "/a.ch").c_str(), small.file.get()) == 0 ? 0 : 1;
        },
        [&](const std::string& fs) {
            // Reads the old file before the failing save, so the later comparison is with bytes
            // that were really on that disk.
            const std::string before = vtest::ReadFileBytes(fs + "/a.ch");
            Mixed big;
            big.Add(true, "lead", "x");
            big.AddBlock(true, 1, Pattern(3 * 1024 * 1024 + 11, 6));
            const std::wstring target = WideOf(fs + "/a.ch");
            if (TTC_SaveFile(target.c_str(), big.file.get()) != ERROR_WRITE_FAULT) return 2;
            if (vtest::ReadFileBytes(fs + "/a.ch") != before) return 3;
            if (leftovers(fs) != 0) return 4;
            // Nothing was left taking space: a file that fits is saved.
            Mixed fits;
            // 300 KiB fit where the 3 MiB block did not. If the failed save had kept its space,
            // this one could run out of room too.
            fits.AddBlock(true, 1, Pattern(300 * 1024, 7));
            if (TTC_SaveFile(target.c_str(), fits.file.get()) != 0) return 5;
            return vtest::ReadFileBytes(fs + "/a.ch") == fits.Expected() ? 0 : 6;
        });
    // Without the small file system nothing was tested, which is reported as skipped and not as
    // passed.
    if (rc == vtest::kNoSmallFs) GTEST_SKIP() << "unavailable here: no mount namespace here";
    EXPECT_EQ(rc, 0);
}

// A container with large blocks holds to what every whole-file writer holds
// to (a full disk, a file that cannot grow, links at its names).
TEST(TreeFile, SavesOfLargeBlocksAreWholeFileSaves) {
    Mixed m;
    m.Add(true, "lead", "x");
    m.AddBlock(true, 1, Pattern(1024 * 1024 + 77, 8));
    m.AddBlock(false, 2, Pattern(70000, 9));
    // The helper sees a function of the path alone. Each call saves the same record, so a save,
    // failed or not, must leave m fit to be saved again.
    vtest::ExpectWholeFileWriter("TTC_SaveFile with large blocks", [&](const wchar_t* p) { return TTC_SaveFile(p, m.file.get()); });
}

// Blocks are read by position from a file; a stream with no file under it
// (one in memory) reads them through its own buffer, the same bytes, and
// the items behind a block are read from where it ends.
TEST(TreeFile, LargeBlocksReadFromAStreamInMemory) {
    std::string big((size_t{1} << 20) + 777, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 5 + (i >> 12));
    std::string bytes = Container(Named(TTCT_UINT8, "a", big) + Named(TTCT_UINT8, "tail", "end"));
    // The stream reads straight from the string's own storage, so bytes must stay alive and
    // unchanged until fclose.
    FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(fp, nullptr);
    FilePtr file(TTC_NewFile());
    // Starts at -1 so that the 0 expected below can only have been put there by the call.
    int tail = -1;
    EXPECT_EQ(TTC_ReadChecked(fp, file.get(), TTCS_CH, 0, &tail), 0);
    std::fclose(fp);
    EXPECT_EQ(tail, 0);
    // The stream is already closed here: the items hold their own copy of the bytes.
    EXPECT_EQ(Bytes(TTC_FindTopItem(file.get(), "a", 1)), big);
    EXPECT_EQ(Bytes(TTC_FindTopItem(file.get(), "tail", 1)), "end");
}

// Whether the memory mapping holding p asks for huge pages.
bool AsksForHugePages(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        // An address line has its first colon in the device number, behind the first space; in an
        // attribute line the colon ends the name and comes before any space. The upper address is
        // outside the mapping, hence the < in the next line.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            // "hg" is the kernel's flag for a mapping advised to use huge pages. It says they were
            // asked for, not that the memory has them already.
            return line.find(" hg") != std::string::npos;
        }
    }
    return false;
}

// A large block covers whole huge pages, its last bytes included (a tail in
// small pages faults page by page). Freed, its pages serve the next file's
// blocks, the same size or smaller, and every byte of those is the new
// file's.
TEST(TreeFile, LargeBlocksAreWholeHugePagesAndReusedByTheNextFile) {
    vtest::TempDir dir;
    vtest::KeptPagesScope kept({4, 64 << 20});
    auto block = [](size_t n, int seed) {
        std::string b(n, '\0');
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(seed + i * 11 + (i >> 20));
        return b;
    };
    // No size is larger than the one before it, so the pages freed by one round are enough for the
    // next: twice the same size, then a smaller one.
    const size_t sizes[] = {(size_t{6} << 20) + 12345, (size_t{6} << 20) + 12345, (size_t{4} << 20) + 1};
    uint64_t reused = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Every round has its own seed, so bytes left in the reused pages from the file before
        // would differ from the ones expected.
        const std::string big = block(sizes[k], k + 1);
        // Declared inside the loop, so the record is freed at the end of each round, and its pages
        // are there for the next load.
        auto loaded = LoadBytes(dir, Container(WithId(TTCT_DOUBLE, 0, big) + Named(TTCT_UINT8, "tail", "end")));
        ASSERT_EQ(loaded.rc, 0);
        const TreeItem* item = loaded.file->cpart.first;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Bytes(item), big);
        EXPECT_TRUE(AsksForHugePages(item->data));
        // The last byte is asked about separately, since the end of the block could lie in another
        // mapping than its start.
        EXPECT_TRUE(AsksForHugePages(static_cast<const char*>(item->data) + item->size - 1));
        // The first round only sets the starting count. Each later round must add exactly one
        // reuse, for its one large block.
        if (k > 0) EXPECT_EQ(kept.Now().reused, reused + 1);
        reused = kept.Now().reused;
    }
}

TEST(TreeFile, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    vtest::TempDir dir;
    // 100000 parents, each the only child of the one before.
    const uint32_t levels = 100000;
    std::string body;
    // Each level is an item of 6 bytes with an empty name, and its size is 6 times the number of
    // levels below it: 599994 for the outermost, 0 for the innermost. The sizes all agree, so
    // depth is the sole reason to refuse the file.
    for (uint32_t i = 0; i < levels; ++i)
        body += std::string(1, TTCT_PARENT) + std::string(1, '\0') + U32((levels - 1 - i) * 6);
    EXPECT_EQ(LoadBytes(dir, Container(body)).rc, ERROR_BAD_FORMAT);

    // 200 nested parents are read and written back unchanged; one more
    // level is refused.
    std::string fine;
    // Builds from the inside out, each round wrapping what is there in one more parent and adding
    // 7 bytes, 1400 in the end.
    for (int i = 0; i < 200; ++i) fine = Named(TTCT_PARENT, "p", fine);
    auto loaded = LoadBytes(dir, Container(fine));
    ASSERT_EQ(loaded.rc, 0);
    ASSERT_EQ(TTC_SaveFile(dir.wfile(L"deep.ch").c_str(), loaded.file.get()), 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("deep.ch")).substr(128), fine);
    EXPECT_EQ(LoadBytes(dir, Container(Named(TTCT_PARENT, "p", fine))).rc, ERROR_BAD_FORMAT);
}

TEST(TreeFile, CorruptedBytesNeverCrash) {
    vtest::TempDir dir;
    // Small enough to try everything: 44 item bytes with 5 values each make 220 files. The text
    // has no terminator, so the getters below are tried on such data as well.
    const std::string cpart = Named(TTCT_PARENT, "root", Named(TTCT_DOUBLE, "v", std::string(16, '\x11')) +
                                                         WithId(TTCT_UTF8CHAR, 3, std::string("hi", 2)));
    const std::string whole = Container("", cpart);  // in the FPART, so no CRC stops the reader
    for (size_t at = 128; at < whole.size(); ++at) {
        // 0x0C and 0x1C are the parent tags without and with an id, so they can turn a data item
        // into a parent and its data into supposed children. 0xFF in a size field makes the size
        // huge, and 0x00 can end a name early.
        for (unsigned char v : {0x00, 0x0C, 0x1C, 0x7F, 0xFF}) {
            std::string bad = whole;
            bad[at] = static_cast<char>(v);
            auto loaded = LoadBytes(dir, bad);
            EXPECT_TRUE(loaded.rc == 0 || loaded.rc == ERROR_BAD_FORMAT || loaded.rc == ERROR_READ_FAULT) << at << " " << int(v);
            // What the reader accepted must also be usable. The getters' codes are not checked, as
            // a damaged item may rightly be refused; the calls just have to return.
            if (loaded.rc == 0) {
                char text[8];
                wchar_t wide[8];
                for (TreeItem* it = loaded.file->fpart.first; it; it = it->next) {
                    TTC_GetTextA(it, text, 8);
                    TTC_GetTextW(it, wide, 8);
                }
            }
        }
    }
}

// A name holds at most 63 characters, and a longer one is cut when the item is built, not when it
// is saved.
TEST(TreeFile, Names) {
    vtest::TempDir dir;
    const std::string n63(63, 'a');
    const std::string n64 = std::string(63, 'b') + "c";
    FilePtr f = NewFile();
    uint8_t v = 1;
    TreeItem* a = TTC_NewScalar(TTCT_UINT8, TTCK_NAME, n63.c_str(), &v);
    TreeItem* b = TTC_NewScalar(TTCT_UINT8, TTCK_NAME, n64.c_str(), &v);
    EXPECT_EQ(std::string(a->name), n63);
    EXPECT_EQ(std::string(b->name), std::string(63, 'b'));
    // Tag, 63 characters with their zero, size field and one data byte: 70 bytes.
    EXPECT_EQ(TTC_ItemDiskSize(a), 1u + 64u + 4u + 1u);
    TTC_AddTopItem(f.get(), 1, a);
    TTC_AddTopItem(f.get(), 1, b);
    ASSERT_EQ(TTC_SaveFile(dir.wfile(L"n.ch").c_str(), f.get()), 0);
    FilePtr back(TTC_NewFile());
    ASSERT_EQ(TTC_LoadFile(dir.wfile(L"n.ch").c_str(), back.get(), TTCS_CH, 0), 0);
    EXPECT_NE(TTC_FindTopItem(back.get(), n63.c_str(), 1), nullptr);
    EXPECT_NE(TTC_FindTopItem(back.get(), std::string(63, 'b').c_str(), 1), nullptr);
    // The name searched for is not cut: 64 characters do not match the 63 that were stored. Nor
    // does "a" match a longer name that starts with it.
    EXPECT_EQ(TTC_FindTopItem(back.get(), n64.c_str(), 1), nullptr);
    EXPECT_EQ(TTC_FindTopItem(back.get(), "a", 1), nullptr);
    EXPECT_EQ(TTC_FindTopItem(back.get(), nullptr, 1), nullptr);
    EXPECT_EQ(TTC_FindTopItem(nullptr, "a", 1), nullptr);
}

// Narrow text is taken as CP1250 and kept as UTF-8, so each getter converts on the way out. The
// test also covers fixed-width fields, empty texts and the codes for arguments that cannot be
// used.
TEST(TreeFile, TextItems) {
    // CP1250 0x8A is S with caron (U+0160), 0xB9 a with ogonek (U+0105).
    TreeItem* a = TTC_NewTextA(TTCK_NAME, "a", "\x8A\xB9");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tag, TTCT_UTF8CHAR);
    // Two characters of two bytes each and the terminator make 5 bytes.
    EXPECT_EQ(Bytes(a), std::string("\xC5\xA0\xC4\x85\0", 5));
    char narrow[8];
    EXPECT_EQ(TTC_GetTextA(a, narrow, sizeof narrow), 0);
    EXPECT_STREQ(narrow, "\x8A\xB9");
    char* taken = nullptr;
    // The item holds UTF-8, so the caller gets a converted copy and the item keeps its data, as
    // the next call on it shows. Either way the caller frees the result.
    EXPECT_EQ(TTC_TakeTextA(a, &taken), 0);
    EXPECT_STREQ(taken, "\x8A\xB9");
    free(taken);
    wchar_t* dup = nullptr;
    EXPECT_EQ(TTC_DupTextW(a, &dup), 0);
    EXPECT_STREQ(dup, L"\u0160\u0105");
    free(dup);
    TTC_FreeItem(a);

    // Fixed-width field: every character converted, then one zero byte.
    const wchar_t field[6] = {L'a', L'\u00e9', 0, 0, 0, 0};
    TreeItem* nw = TTC_NewTextNW(TTCK_NAME, "f", field, 6);
    // One byte for a, two for the accented e, one for each of the four zeros in the field and one
    // more zero behind them: 8 bytes.
    EXPECT_EQ(Bytes(nw), std::string("a\xC3\xA9\0\0\0\0\0", 8));
    wchar_t wbuf[16];
    EXPECT_EQ(TTC_GetUtf8W(nw, wbuf, 16), 0);
    EXPECT_STREQ(wbuf, L"a\u00e9");
    char* d8 = nullptr;
    EXPECT_EQ(TTC_DupUtf8A(nw, &d8), 0);
    EXPECT_STREQ(d8, "a\xE9");
    free(d8);
    TTC_FreeItem(nw);

    TreeItem* na = TTC_NewTextNA(TTCK_NAME, "n", "ab\x8A", 3);
    // Unlike the wide form, the narrow fixed-width form adds no zero: three characters become
    // exactly 4 bytes.
    EXPECT_EQ(Bytes(na), "ab\xC5\xA0");
    wchar_t* dw = nullptr;
    EXPECT_EQ(TTC_DupUtf8W(na, &dw), 0);  // no terminator in the block: one is added
    EXPECT_STREQ(dw, L"ab\u0160");
    free(dw);
    char small[3];
    EXPECT_EQ(TTC_GetUtf8A(na, small, sizeof small), 0);  // cut, still a success
    EXPECT_EQ(small[2], '\0');
    TTC_FreeItem(na);

    // Empty texts give items without data; their getters answer -3.
    TreeItem* empties[] = {TTC_NewTextW(TTCK_NAME, "e", L""), TTC_NewTextA(TTCK_NAME, "e", ""),
                           TTC_NewTextA(TTCK_NAME, "e", nullptr), TTC_NewTextNW(TTCK_NAME, "e", field, 0)};
    // Four ways to have no text: an empty wide one, an empty narrow one, a null pointer and a
    // field of length 0. All give a real item with size 0, not a null result.
    for (TreeItem* e : empties) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->size, 0u);
        EXPECT_EQ(e->data, nullptr);
        EXPECT_EQ(TTC_GetTextA(e, narrow, 8), -3);
        EXPECT_EQ(TTC_GetTextW(e, wbuf, 8), -3);
        EXPECT_EQ(TTC_GetUtf8W(e, wbuf, 8), -3);
        EXPECT_EQ(TTC_DupTextW(e, &dup), -3);
        TTC_FreeItem(e);
    }

    uint32_t num = 5;
    TreeItem* number = TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "u", &num);
    // -3 means that the item has no text to give, be it empty or of a number type; -1 means that
    // the call's own arguments are unusable, such as a null item, a null buffer or a buffer of
    // size 0.
    EXPECT_EQ(TTC_GetTextA(number, narrow, 8), -3);
    EXPECT_EQ(TTC_GetUtf8A(number, narrow, 8), -3);
    EXPECT_EQ(TTC_GetTextA(number, nullptr, 8), -1);
    EXPECT_EQ(TTC_GetTextA(number, narrow, 0), -1);
    EXPECT_EQ(TTC_GetTextA(nullptr, narrow, 8), -1);
    TTC_FreeItem(number);
}

// The reader accepts text data without a zero at the end, so the getters have to stop at the
// item's size and add the terminator themselves.
TEST(TreeFile, TextItemsFromAFileNeedNoTerminator) {
    vtest::TempDir dir;
    const std::string cpart = Named(TTCT_CHAR, "c", "ABCDEFGH") + Named(TTCT_UTF8CHAR, "u", "xyz") +
                              Named(TTCT_CHAR, "short", "AB");
    auto [rc, f] = LoadBytes(dir, Container(cpart));
    ASSERT_EQ(rc, 0);
    char buf[32];
    EXPECT_EQ(TTC_GetTextA(TTC_FindTopItem(f.get(), "c", 1), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ABCDEFGH");
    // With room for 4 characters the text is cut to 3 and a zero, and the call still counts as a
    // success.
    EXPECT_EQ(TTC_GetTextA(TTC_FindTopItem(f.get(), "c", 1), buf, 4), 0);
    EXPECT_STREQ(buf, "ABC");
    wchar_t wbuf[8];
    EXPECT_EQ(TTC_GetTextW(TTC_FindTopItem(f.get(), "u", 1), wbuf, 8), 0);
    EXPECT_STREQ(wbuf, L"xyz");
    char* taken = nullptr;
    TreeItem* c = TTC_FindTopItem(f.get(), "c", 1);
    // For a TTCT_CHAR item the text comes out of the item itself: its data pointer is cleared and
    // ownsData dropped, so that freeing the record later does not free what the caller now owns.
    EXPECT_EQ(TTC_TakeTextA(c, &taken), 0);
    EXPECT_STREQ(taken, "ABCDEFGH");
    EXPECT_EQ(c->data, nullptr);
    EXPECT_EQ(c->ownsData, 0);
    free(taken);
    // The item has given its bytes away: writing it would announce data that
    // are not there, so saving is refused and the old file is kept.
    const std::string before = vtest::ReadFileBytes(dir.file("in.ch"));
    EXPECT_EQ(TTC_SaveFile(dir.wfile(L"in.ch").c_str(), f.get()), ERROR_INVALID_DATA);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("in.ch")), before);
}

// A load that skips the data still records where each item's data lie, which lets a program patch
// values in a large file without reading it all. The test does that and then brings the header's
// CRC up to date.
TEST(TreeFile, SkipDataAndInPlaceUpdate) {
    vtest::TempDir dir;
    FilePtr f = NewFile();
    double values[3] = {1.0, 2.0, 3.0};
    TreeItem* p = TTC_NewParent(TTCK_NAME, "p");
    TTC_AddChild(p, TTC_NewItem(TTCT_DOUBLE, TTCK_NAME, "v", 3, values, 0));
    TTC_AddChild(p, TTC_NewTextA(TTCK_NAME, "t", "text"));
    TTC_AddTopItem(f.get(), 1, p);
    const std::wstring path = dir.wfile(L"s.ch");
    ASSERT_EQ(TTC_SaveFile(path.c_str(), f.get()), 0);
    const std::string bytes = vtest::ReadFileBytes(dir.file("s.ch"));

    FilePtr skim(TTC_NewFile());
    ASSERT_EQ(TTC_LoadFile(path.c_str(), skim.get(), TTCS_CH, 1), 0);
    const TreeItem* sp = TTC_FindTopItem(skim.get(), "p", 1);
    for (const TreeItem* it = sp->children.first; it; it = it->next) {
        EXPECT_EQ(it->data, nullptr);
        const TreeItem* orig = TTC_FindChild(p, it->name);
        EXPECT_EQ(it->size, orig->size);
        // dataOffset counts from the start of the file, header included, and points at the first
        // data byte, so it can be used directly for a seek.
        EXPECT_EQ(bytes.substr(it->dataOffset, it->size), Bytes(orig)) << it->name;
    }
    // The items have sizes but no data. Writing them would give a file that announces bytes it
    // lacks, so the save is refused.
    EXPECT_EQ(TTC_SaveFile(dir.wfile(L"other.ch").c_str(), skim.get()), ERROR_INVALID_DATA);

    // Overwrite the second double in place; the CRC no longer matches until
    // the header is rewritten.
    const TreeItem* v = TTC_FindChild(sp, "v");
    FILE* fp = fopen(dir.file("s.ch").c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    const double nine = 9.0;
    // 8 bytes on from the start of the data is the second of the three doubles. The size stays the
    // same, so no other offset in the file moves.
    fseek(fp, static_cast<long>(v->dataOffset + 8), SEEK_SET);
    fwrite(&nine, 8, 1, fp);
    // The load below opens the file by itself and would not see bytes still waiting in this
    // stream's buffer.
    fflush(fp);
    FilePtr stale(TTC_NewFile());
    EXPECT_EQ(TTC_LoadFile(path.c_str(), stale.get(), TTCS_CH, 0), 23);
    // The kind is checked first, so a call meant for another kind of file fails, and the CRC is
    // then brought up to date by the call with the right kind.
    EXPECT_EQ(TTC_UpdateCrc(fp, TTCS_PW), ERROR_BAD_FORMAT);
    EXPECT_EQ(TTC_UpdateCrc(fp, TTCS_CH), 0);
    fclose(fp);
    EXPECT_EQ(TTC_UpdateCrc(nullptr, TTCS_CH), ERROR_INVALID_HANDLE);

    FilePtr fresh(TTC_NewFile());
    ASSERT_EQ(TTC_LoadFile(path.c_str(), fresh.get(), TTCS_CH, 0), 0);
    double got[3];
    memcpy(got, TTC_FindChild(TTC_FindTopItem(fresh.get(), "p", 1), "v")->data, sizeof got);
    EXPECT_EQ(got[0], 1.0);
    EXPECT_EQ(got[1], 9.0);
    EXPECT_EQ(got[2], 3.0);
    // Loading again into the same record replaces what it held.
    ASSERT_EQ(TTC_LoadFile(path.c_str(), fresh.get(), TTCS_CH, 0), 0);
    // Without clearing the old items first, the second load would leave two items called "p" here.
    EXPECT_EQ(fresh->cpart.count, 1u);
}

// Joins the data of all FPART items with the same id and type, as blocks appended one after
// another. Each block is n channels in a row, and the result puts all pieces of the first channel
// before those of the second.
TEST(TreeFile, JoinFpartData) {
    FilePtr f = NewFile();
    uint8_t block1[] = {'x', '1', 'x', '2', 'y', '1', 'y', '2'};
    uint8_t block2[] = {'x', '3', 'y', '3'};
    uint8_t odd[] = {'?', '?', '?'};
    uint8_t other[] = {'!', '!'};
    const uint32_t id = 4, otherId = 5;
    // Four elements of two bytes. With n = 2 the block splits into x1 x2 and y1 y2, and the later
    // one into x3 and y3, which gives x1x2x3y1y2y3. The item of another type and the one with
    // another id do not take part.
    TTC_AddTopItem(f.get(), 0, TTC_NewItem(TTCT_UINT16, TTCK_ID, &id, 4, block1, 0));
    TTC_AddTopItem(f.get(), 0, TTC_NewItem(TTCT_UINT8, TTCK_ID, &id, 3, odd, 0));
    TTC_AddTopItem(f.get(), 0, TTC_NewItem(TTCT_UINT16, TTCK_ID, &otherId, 1, other, 0));
    TTC_AddTopItem(f.get(), 0, TTC_NewItem(TTCT_UINT16, TTCK_ID, &id, 2, block2, 0));

    TreeItem* joined = TTC_JoinFpartData(f.get(), id, TTCT_UINT16, 2);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->id, id);
    EXPECT_EQ(joined->tag, 0x10 | TTCT_UINT16);
    // The joined item does not own its block, so freeing the item leaves the data. The data go
    // first, because the pointer to them is in the item.
    EXPECT_EQ(joined->ownsData, 0);
    EXPECT_EQ(Bytes(joined), "x1x2x3y1y2y3");
    free(joined->data);
    TTC_FreeItem(joined);

    // Blocks not divisible by n are skipped; n 0 counts as 1.
    joined = TTC_JoinFpartData(f.get(), id, TTCT_UINT8, 2);
    // The one TTCT_UINT8 block has 3 elements, which 2 does not divide, so no block is left and
    // the result is null, not an empty item.
    EXPECT_EQ(joined, nullptr);
    joined = TTC_JoinFpartData(f.get(), id, TTCT_UINT8, 0);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(Bytes(joined), "???");
    free(joined->data);
    TTC_FreeItem(joined);
    EXPECT_EQ(TTC_JoinFpartData(f.get(), 99, TTCT_UINT16, 1), nullptr);
    EXPECT_EQ(TTC_JoinFpartData(nullptr, id, TTCT_UINT16, 1), nullptr);
}

TEST(TreeFile, BuildingAndQueries) {
    uint32_t v = 1;
    TreeItem* notParent = TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "x", &v);
    TreeItem* child = TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "c", &v);
    // A refused child stays with the caller: the same one is used for each failing call here and
    // freed at the end.
    EXPECT_EQ(TTC_AddChild(notParent, child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TTC_AddChild(nullptr, child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TTC_AddTopItem(nullptr, 1, child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TTC_AppendToList(nullptr, child), ERROR_INVALID_HANDLE);
    // A count of 2 with null ends contradicts itself. The append has to notice this and not follow
    // the null pointer to the last item.
    TreeItemList broken{2, nullptr, nullptr};
    EXPECT_EQ(TTC_ListAppend(&broken, child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TTC_FreeFile(nullptr), ERROR_INVALID_HANDLE);

    TreeItem* parent = TTC_NewParent(TTCK_NAME, "plots");
    const char* names[] = {"plot", "mark", "plot", "plot"};
    for (const char* n : names) TTC_AddChild(parent, TTC_NewScalar(TTCT_UINT32, TTCK_NAME, n, &v));
    // The same variable serves as id and as value, both 1, and the id is what TTC_FindChildById
    // looks for below.
    TTC_AddChild(parent, TTC_NewScalar(TTCT_UINT32, TTCK_ID, &v, &v));
    // Named "plot": 1 + 5 + 4 + 4 = 14; "mark" the same; the id item 1 + 4 + 4 + 4 = 13.
    EXPECT_EQ(parent->size, 4u * 14u + 13u);
    // parent->size is the children's 69 bytes; the refresh returns the whole record, with the tag,
    // "plots" and its zero, and the size field: 80.
    EXPECT_EQ(TTC_ItemSizeRefresh(parent), 1u + 6u + 4u + 69u);
    EXPECT_EQ(TTC_CountChildren(parent, "plot"), 3u);
    EXPECT_EQ(TTC_CountChildren(parent, "mark"), 1u);
    EXPECT_EQ(TTC_CountChildren(parent, "none"), 0u);
    int walked = 0;
    // Null starts the search at the first child, and passing the item found before goes on behind
    // it, so "mark" is passed over and the walk ends with null.
    for (TreeItem* it = TTC_FindNextChild(parent, nullptr, "plot"); it; it = TTC_FindNextChild(parent, it, "plot"))
        ++walked;
    EXPECT_EQ(walked, 3);
    EXPECT_EQ(TTC_FindChildById(parent, 1), parent->children.last);
    EXPECT_TRUE(TTC_IsParent(parent));
    EXPECT_FALSE(TTC_IsParent(notParent));
    EXPECT_FALSE(TTC_IsParent(nullptr));

    // Items whose size would not fit the 32-bit size field are refused.
    EXPECT_EQ(TTC_NewItem(TTCT_DOUBLE, TTCK_NAME, "big", 0x20000000u, &v, 0), nullptr);
    // TTCT_CHAR counts one byte more for the terminator, the other data types are count times
    // width. Parents and unknown types have no data size of their own and give 0.
    EXPECT_EQ(TTC_DataSize(TTCT_CHAR, 3), 4u);
    EXPECT_EQ(TTC_DataSize(TTCT_DOUBLE, 3), 24u);
    EXPECT_EQ(TTC_DataSize(TTCT_PARENT, 3), 0u);
    EXPECT_EQ(TTC_DataSize(15, 3), 0u);

    TTC_FreeItem(notParent);
    TTC_FreeItem(child);
    // Frees the five children too; the two items freed before it were never accepted by a parent.
    TTC_FreeItem(parent);
}

// Each kind of failure has its own code: null arguments, a path that leads nowhere and a name that
// cannot be converted are told apart.
TEST(TreeFile, SaveFailures) {
    vtest::TempDir dir;
    FilePtr f = NewFile();
    EXPECT_EQ(TTC_SaveFile(nullptr, f.get()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TTC_SaveFile(dir.wfile(L"x.ch").c_str(), nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(TTC_SaveFile(dir.wfile(L"no/such/dir.ch").c_str(), f.get()), ERROR_FILE_NOT_FOUND);
    FilePtr g(TTC_NewFile());
    EXPECT_EQ(TTC_LoadFile(dir.wfile(L"missing.ch").c_str(), g.get(), TTCS_CH, 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(TTC_LoadFile(nullptr, g.get(), TTCS_CH, 0), ERROR_INVALID_HANDLE);
    // A wide path that has no UTF-8 form is no file name at all.
    const std::wstring bad = dir.wfile(L"x") + wchar_t(0xD800) + L".ch";
    // 0xD800 is half of a surrogate pair and stands for no character by itself. The name is
    // refused before any file is opened, so no file with a mangled name appears.
    EXPECT_EQ(TTC_SaveFile(bad.c_str(), f.get()), ERROR_INVALID_NAME);
    EXPECT_EQ(TTC_LoadFile(bad.c_str(), g.get(), TTCS_CH, 0), ERROR_INVALID_NAME);
}

TEST(TreeFile, DumpLines) {
    FilePtr f = NewFile();
    uint8_t bytes[20];
    // Counting values make the hex text predictable: the first 16 bytes are printed as 00 to 0F,
    // and dots stand for the remaining 4.
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i);
    const uint32_t id = 3;
    TreeItem* p = TTC_NewParent(TTCK_NAME, "p");
    TTC_AddChild(p, TTC_NewItem(TTCT_UINT8, TTCK_ID, &id, 20, bytes, 0));
    TTC_AddTopItem(f.get(), 1, p);
    char* out = nullptr;
    size_t len = 0;
    FILE* mem = open_memstream(&out, &len);
    ASSERT_EQ(TTC_Dump(mem, f.get()), 0);
    // The pointer and length of a memory stream are valid only after a flush or close, so the
    // stream is closed before the text is copied. The buffer itself belongs to the caller and is
    // freed here.
    fclose(mem);
    const std::string text(out, len);
    free(out);
    EXPECT_NE(text.find("--- HEAD ---\ntest data, Platform: WIN32"), std::string::npos);
    // The child takes 1 + 4 + 4 + 20 = 29 bytes, which is the parent's data size; with tag, name,
    // zero and size field the parent takes 36. The dump gives the data size first and the whole
    // record in brackets.
    EXPECT_NE(text.find("--- CPART ---\n0, type: PARENT, name: \"p\", bytes: 29 (36B)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  1, type: UINT8, index: 3, bytes: 20, data: 000102030405060708090A0B0C0D0E0F... (29B)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("--- FPART ---\n"), std::string::npos);
}

}  // namespace
