// The LAN search answers of every module family as pure parsers, from
// datagrams made by hand, and the older family's checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/device_search.h"
#include "drivers/frame_a/module_search.h"

namespace {

// The id field packs several zero-terminated strings in a row, ended by an empty one. The bound is
// tested before the character is read, so a completely filled field ends the walk at the array's
// edge.
std::vector<std::wstring> Ids(const DeviceSearchEntry& e) {
    std::vector<std::wstring> items;
    for (const wchar_t* p = e.id; p < e.id + DEV_SEARCH_ID_LEN && *p; p += std::wcslen(p) + 1) items.emplace_back(p);
    return items;
}

// An older-family answer of 162 bytes with its sum byte.
std::vector<uint8_t> OldAnswer(uint8_t b95, uint8_t b96) {
    std::vector<uint8_t> a(162, 0);
    // The start byte, the answer's own length and the kind byte; the tests below alter the kind to
    // have the answer refused.
    a[0] = 0xFE;
    a[1] = 162;
    a[2] = 0x02;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAB};
    std::memcpy(&a[75], mac, 6);
    a[92] = 7;
    // The version: b95 and b96 are its last two parts, and the parser leaves them out when both
    // are 0.
    a[93] = 2, a[94] = 5, a[95] = b95, a[96] = b96;
    std::memcpy(&a[97], "Pump \xc3\xa9", 7);  // UTF-8
    // The last byte brings the sum of all 162 bytes to 0 modulo 256: if the first 161 add up to
    // 0x1234, it is 0x100 - 0x34 = 0xCC. Change any earlier byte before this point.
    unsigned sum = 0;
    for (int i = 0; i < 161; ++i) sum += a[static_cast<size_t>(i)];
    a[161] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    return a;
}

}  // namespace

TEST(SearchAnswers, OlderFamily) {
    DeviceSearchEntry e;
    auto a = OldAnswer(1, 0);
    ASSERT_EQ(DLB_ParseOldFindAnswer(a.data(), static_cast<int>(a.size()), "127.0.0.4", &e), 1);
    EXPECT_STREQ(e.host, L"127.0.0.4");
    EXPECT_STREQ(e.settings, L"0011223344AB");
    EXPECT_EQ(Ids(e), (std::vector<std::wstring>{L"Pump \u00e9", L"n/a", L"2.5.1.0", L"7"}));
    a = OldAnswer(0, 0);
    ASSERT_EQ(DLB_ParseOldFindAnswer(a.data(), static_cast<int>(a.size()), "127.0.0.4", &e), 1);
    EXPECT_EQ(Ids(e)[2], L"2.5");
    // One flipped bit in the sum byte is enough for a refusal.
    a[161] ^= 1;
    EXPECT_EQ(DLB_ParseOldFindAnswer(a.data(), static_cast<int>(a.size()), "127.0.0.4", &e), 0);
    a = OldAnswer(0, 0);
    // The data is intact here, but the length passed is one byte short.
    EXPECT_EQ(DLB_ParseOldFindAnswer(a.data(), 161, "127.0.0.4", &e), 0);
    a[2] = 0x03;
    EXPECT_EQ(DLB_ParseOldFindAnswer(a.data(), 162, "127.0.0.4", &e), 0);
}

TEST(SearchAnswers, OlderFamilyChecksums) {
    EXPECT_EQ(DLB_OldCrc16("123456789", 9), 0x0117);
    // No data gives -1, which no 16-bit checksum can equal.
    EXPECT_EQ(DLB_OldCrc16("x", 0), -1);
    const uint8_t bytes[4] = {0x10, 0x20, 0x30, 0x99};
    // The last byte is the sum's own place and isn't added: 0x10 + 0x20 + 0x30 = 0x60, and 0x100 -
    // 0x60 = 0xA0. With a length of 1 nothing is left to add.
    EXPECT_EQ(DLB_OldSum8(bytes, 4), 0xA0);
    EXPECT_EQ(DLB_OldSum8(bytes, 1), 0);
}

TEST(SearchAnswers, SecondGenerationAnswers) {
    std::vector<uint8_t> address(30, 0);
    address[3] = 0xF7;
    address[8] = 'X';
    // The hardware address fills the last six bytes, 24 to 29, so an answer of 29 bytes can't hold
    // it.
    address[24] = 0xAA, address[29] = 0x01;
    DeviceSearchEntry e;
    // The result tells the kind of answer: 1 for an address, 2 for a name, 0 for one not taken.
    EXPECT_EQ(DLB_ParseFindAnswer(address.data(), 30, "127.0.0.3", &e), 1);
    EXPECT_STREQ(e.settings, L"AA0000000001");
    EXPECT_EQ(e.comPort, 0);
    EXPECT_EQ(DLB_ParseFindAnswer(address.data(), 29, "127.0.0.3", &e), 0);
    std::vector<uint8_t> name(130, 0);
    name[3] = 0xD2;
    // The model is what follows the last semicolon. This field also has 33 bytes, from 97 to the
    // end at 130.
    std::memcpy(&name[97], "Tavo;Lab;WEZO2800", 17);
    std::memset(&name[31], 'F', 33);  // a field without its terminator stays within its 33 bytes
    EXPECT_EQ(DLB_ParseFindAnswer(name.data(), 130, "127.0.0.3", &e), 2);
    EXPECT_EQ(Ids(e), (std::vector<std::wstring>{L"WEZO2800", L"n/a", L"n/a", std::wstring(33, L'F')}));
    // An empty name field makes the whole answer invalid.
    name[97] = 0;
    EXPECT_EQ(DLB_ParseFindAnswer(name.data(), 130, "127.0.0.3", &e), 0);
}

TEST(SearchAnswers, PatternLists) {
    wchar_t split[DLA_PATTERNS_LEN + 2];
    EXPECT_EQ(DLA_SplitPatterns(L"*NVDM7*|*KUDRIX*", split), 2);
    // A closing bar adds no empty pattern.
    EXPECT_EQ(DLA_SplitPatterns(L"*A*|*B*|", split), 2);
    EXPECT_EQ(DLA_SplitPatterns(L"", split), 0);
    // Splits again because the calls above have overwritten the buffer.
    DLA_SplitPatterns(L"*NVDM7*|*KUDRIX*", split);
    DeviceSearchEntry e{};
    std::wcscpy(e.module, L"WEXAR-KUDRIX-3");
    EXPECT_EQ(DLA_MatchPatterns(2, split, &e), 1);
    // With the module name out of the way, a match can come from the id alone: either field is
    // enough.
    std::wcscpy(e.module, L"other");
    std::wcscpy(e.id, L"NVDM7000");
    EXPECT_EQ(DLA_MatchPatterns(2, split, &e), 1);
    std::wcscpy(e.id, L"nvdm7000");  // case counts
    EXPECT_EQ(DLA_MatchPatterns(2, split, &e), 0);
    EXPECT_EQ(DLA_MatchPatterns(2, nullptr, &e), 0);
}
