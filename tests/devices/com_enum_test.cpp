// Serial settings tables and the COM-port list (ports on pseudo-terminals,
// listed through the port table over a private, empty sysfs).
#include "devices/com_enum.h"

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/serial_port.h"
#include "foundation/item_list.h"
#include "support/test_support.h"

namespace {

// The position in this table is both the mask bit and the combo index of a rate: 9600 stands at 6,
// so its mask is 1 << 6 = 0x40. The order must match kRateTexts below.
constexpr uint32_t kRates[21] = {110,    300,    600,    1200,   2400,    4800,    9600,    19200,   38400,   57600,  115200,
                                 230400, 250000, 460800, 921600, 1000000, 1500000, 3000000, 3500000, 4000000, 5250000};
const wchar_t* const kRateTexts[21] = {L"110",    L"300",    L"600",    L"1200",   L"2400", L"4800", L"9600",
                                       L"19200",  L"38400",  L"57600",  L"115200", L"230400", L"250000", L"460800",
                                       L"921600", L"1M",     L"1.5M",   L"3M",     L"3.5M", L"4M",   L"5.25M"};

TEST(ComSettingsTest, BaudTableRoundTrips) {
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(COM_BaudToMask(kRates[i]), 1u << i);
        EXPECT_EQ(COM_MaskToBaud(1u << i), kRates[i]);
        EXPECT_EQ(COM_BaudToIndex(kRates[i]), i);
        EXPECT_EQ(COM_IndexToBaud(i), kRates[i]);
        EXPECT_STREQ(COM_BaudText(kRates[i]), kRateTexts[i]);
        // 0x1FFFFF has the lowest 21 bits set, one for each rate in the table.
        EXPECT_EQ(COM_BaudAllowed(0x1FFFFF, kRates[i]), 1);
    }
    // An unknown rate gets an empty mask, but index and text fall back to 9600, so only the mask
    // tells that the rate is not supported.
    EXPECT_EQ(COM_BaudToMask(14400), 0u);
    EXPECT_EQ(COM_BaudToIndex(14400), 6);
    EXPECT_STREQ(COM_BaudText(14400), L"9600");
    EXPECT_EQ(COM_IndexToBaud(21), 9600u);
    EXPECT_EQ(COM_IndexToBaud(-1), 9600u);
    // Bit 25 lies above the last table entry, bit 20, and gives the default rate.
    EXPECT_EQ(COM_MaskToBaud(1u << 25), 9600u);
    // 0x180 holds bits 7 and 8, that is 19200 and 38400. The lowest bit wins.
    EXPECT_EQ(COM_MaskToBaud(0x180), 19200u);
    // Even a mask with all bits set does not allow a rate that has no bit of its own.
    EXPECT_EQ(COM_BaudAllowed(0xFFFFFFFF, 14400), 0);
}

TEST(ComSettingsTest, SmallTablesMasksIndexesAndTexts) {
    // The four small settings share one set of function signatures, so one loop can check them
    // all; rows and texts run in parallel.
    const struct {
        uint32_t (*toMask)(uint32_t);
        uint32_t (*fromMask)(uint32_t);
        int (*allowed)(uint32_t, uint32_t);
        const wchar_t* (*text)(uint32_t);
        std::vector<std::pair<uint32_t, uint32_t>> rows;  // value, mask bit
        std::vector<const wchar_t*> texts;
        // A value the table lacks. For the stop bits it is 1, which lies between the codes 0 (one
        // stop bit) and 2 (two stop bits).
        uint32_t outside;
    } tables[] = {
        {COM_DataBitsToMask, COM_MaskToDataBits, COM_DataBitsAllowed, COM_DataBitsText,
         {{5, 1}, {6, 2}, {7, 4}, {8, 8}}, {L"5", L"6", L"7", L"8"}, 9},
        {COM_ParityToMask, COM_MaskToParity, COM_ParityAllowed, COM_ParityText,
         {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}}, {L"none", L"odd", L"even", L"mark", L"space"}, 5},
        {COM_StopBitsToMask, COM_MaskToStopBits, COM_StopBitsAllowed, COM_StopBitsText, {{0, 1}, {2, 2}}, {L"1", L"2"}, 1},
        {COM_HandshakeToMask, COM_MaskToHandshake, COM_HandshakeAllowed, COM_HandshakeText,
         {{0, 1}, {1, 2}, {2, 4}, {3, 8}}, {L"none", L"RTS-CTS", L"DTR-DSR", L"both"}, 4},
    };
    for (const auto& t : tables) {
        for (size_t i = 0; i < t.rows.size(); ++i) {
            EXPECT_EQ(t.toMask(t.rows[i].first), t.rows[i].second);
            // 0x8000 is a bit that none of these tables uses; the lower, known bit must still
            // decide the result.
            EXPECT_EQ(t.fromMask(t.rows[i].second | 0x8000), t.rows[i].first);
            EXPECT_EQ(t.allowed(t.rows[i].second, t.rows[i].first), 1);
            EXPECT_STREQ(t.text(t.rows[i].first), t.texts[i]);
        }
        EXPECT_EQ(t.toMask(t.outside), 0u);
        EXPECT_EQ(t.allowed(0xFFFFFFFF, t.outside), 0);
        // Unlike the baud text, which falls back to 9600, these texts show an unknown value as a
        // question mark.
        EXPECT_STREQ(t.text(t.outside), L"?");
    }
    const wchar_t* letters[] = {L"N", L"O", L"E", L"M", L"S"};
    for (uint32_t p = 0; p < 5; ++p) EXPECT_STREQ(COM_ParityLetter(p), letters[p]);
    EXPECT_STREQ(COM_ParityLetter(5), L"?");

    // Combo indexes.
    const int dataIdx[][2] = {{5, 0}, {6, 1}, {7, 2}, {8, 3}, {4, 3}, {9, 3}};
    // The index is the number of data bits less 5. Values outside 5 to 8 land on index 3, the
    // entry for 8 bits, and the reverse table below treats bad indexes the same way.
    for (auto& r : dataIdx) EXPECT_EQ(COM_DataBitsToIndex(r[0]), r[1]);
    const int idxData[][2] = {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {7, 8}, {-1, 8}};
    for (auto& r : idxData) EXPECT_EQ(COM_IndexToDataBits(r[0]), (uint32_t)r[1]);
    // For parity the index equals the code, and anything out of range becomes 0, no parity.
    EXPECT_EQ(COM_ParityToIndex(3), 3);
    EXPECT_EQ(COM_ParityToIndex(9), 0);
    EXPECT_EQ(COM_IndexToParity(4), 4u);
    EXPECT_EQ(COM_IndexToParity(5), 0u);
    // Index and code differ here: index 1 stands for code 2, and the unsupported code 1 falls back
    // to index 0.
    EXPECT_EQ(COM_StopBitsToIndex(2), 1);
    EXPECT_EQ(COM_StopBitsToIndex(1), 0);
    EXPECT_EQ(COM_IndexToStopBits(1), 2u);
    EXPECT_EQ(COM_IndexToStopBits(0), 0u);
    EXPECT_EQ(COM_HandshakeToIndex(3), 3);
    EXPECT_EQ(COM_HandshakeToIndex(4), 0);
    EXPECT_EQ(COM_IndexToHandshake(2), 2u);
    EXPECT_EQ(COM_IndexToHandshake(9), 0u);
}

TEST(ComSettingsTest, MaskArithmetic) {
    // Six settings give five masks, since the first value has none. 19200 is bit 7 (0x80), 7 data
    // bits are 0x4, parity 2 is 0x4, and the two zeros give 0x1 each.
    const uint32_t settings[6] = {1, 19200, 7, 2, 0, 0};
    uint32_t allowed[5] = {};
    ASSERT_EQ(COM_SettingsToMasks(settings, allowed), 1);
    const uint32_t expected[5] = {0x80, 0x4, 0x4, 0x1, 0x1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(allowed[i], expected[i]) << i;
    EXPECT_EQ(COM_SettingsToMasks(nullptr, allowed), 0);
    EXPECT_EQ(COM_SettingsToMasks(settings, nullptr), 0);

    // 0x1C4 has bits 2, 6, 7 and 8 set. The result is the rank among the set bits, so 0x40 is
    // number 1 and 0x100 number 3. A bit missing from the mask gives 0, the same as the first one.
    EXPECT_EQ(COM_MaskBitIndex(0x40, 0x1C4), 1);
    EXPECT_EQ(COM_MaskBitIndex(0x4, 0x1C4), 0);
    EXPECT_EQ(COM_MaskBitIndex(0x100, 0x1C4), 3);
    EXPECT_EQ(COM_MaskBitIndex(0x8, 0x1C4), 0);
    EXPECT_EQ(COM_MaskBitIndex(0x40, 0), 0);
    // The inverse of the rank: number 2 of bits 2, 6, 7, 8 is bit 7, or 0x80.
    EXPECT_EQ(COM_NthMaskBit(2, 0x1C4), 0x80u);
    EXPECT_EQ(COM_NthMaskBit(0, 0x1C4), 0x4u);
    // A number past the last set bit gives the bit just above the highest one, here 0x200 after
    // 0x100, which is not part of the mask. An empty mask therefore gives 1, and above bit 31
    // there is nothing left but 0.
    EXPECT_EQ(COM_NthMaskBit(5, 0x1C4), 0x200u);
    EXPECT_EQ(COM_NthMaskBit(0, 0), 1u);
    EXPECT_EQ(COM_NthMaskBit(3, 0x80000000u), 0u);
    EXPECT_EQ(COM_CountMaskBits(0x1C4), 4);
    EXPECT_EQ(COM_CountMaskBits(0), 0);
    EXPECT_EQ(COM_LowestMaskBit(0x1C4), 0x4u);
    EXPECT_EQ(COM_LowestMaskBit(1), 1u);
    // With no bit set there is no lowest one, and the result is 0 instead of a default.
    EXPECT_EQ(COM_LowestMaskBit(0), 0u);
    // Empty masks give the defaults.
    EXPECT_EQ(COM_MaskToBaud(0), 9600u);
    EXPECT_EQ(COM_MaskToDataBits(0), 8u);
    EXPECT_EQ(COM_MaskToParity(0), 0u);
    EXPECT_EQ(COM_MaskToStopBits(0), 0u);
    EXPECT_EQ(COM_MaskToHandshake(0), 0u);
}

TEST(ComSettingsTest, StateTexts) {
    const wchar_t* texts[] = {L"invalid", L"exist", L"valid", L"in use"};
    for (int s = 0; s < 4; ++s) EXPECT_STREQ(CENUM_StateText(s), texts[s]);
    EXPECT_STREQ(CENUM_StateText(4), L"?");
}

// Two pseudo-terminals stand in for COM3 and COM1. They are mapped with the higher number first,
// so a list that begins with COM1 shows that the order does not come from the table.
class ComListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(free3.master, 0);
        ASSERT_GE(held1.master, 0);
        vtest::MapComPorts(tmp, {{3, free3.path}, {1, held1.path}});
    }
    void TearDown() override {
        // Only tests that called HoldCom1 have a handle to close.
        if (holder) COM_SerialClose(holder);
    }
    // Keeps COM1 open in this process so that the listing finds it in use. A failed assertion here
    // ends only this helper, not the test that called it.
    void HoldCom1() {
        holder = COM_SerialOpen(1, 9600, 8, 0, 0, 0, 1024, 1024);
        ASSERT_NE(holder, nullptr) << GetLastError();
    }
    // In these lists the data pointer itself carries the port number and must not be dereferenced,
    // unlike the ComPortInfo records of CENUM_EnumPorts. A null list gives an empty vector.
    static std::vector<int> Numbers(ItemList* list) {
        std::vector<int> v;
        for (ItemNode* n = list ? list->first : nullptr; n; n = n->next) v.push_back((int)(intptr_t)n->data);
        return v;
    }

    vtest::TempDir tmp;
    vtest::Pty free3, held1;
    HANDLE holder = nullptr;
};

TEST_F(ComListTest, HeldPortIsListedInUseBeforeTheFreeOne) {
    HoldCom1();
    ItemList* list = LST_Create(CENUM_PortItemProc);
    ASSERT_NE(list, nullptr);
    // The count includes the port in use, not just the free one.
    ASSERT_EQ(CENUM_EnumPorts(list, nullptr), 2);
    ComPortInfo rec{};
    ASSERT_EQ(CENUM_FindPort(list, 1, &rec), 1);
    EXPECT_EQ(rec.state, CPS_IN_USE);
    ASSERT_EQ(CENUM_FindPort(list, 3, &rec), 1);
    EXPECT_EQ(rec.state, CPS_VALID);
    // The description is built from the device path. Widening it character by character works
    // because the path is plain ASCII.
    EXPECT_EQ(std::wstring(rec.description), L"Serial port (" + std::wstring(free3.path.begin(), free3.path.end()) + L")");
    // Port 2 is not mapped. The record pointer may be null when only the presence of a port
    // matters.
    EXPECT_EQ(CENUM_FindPort(list, 2, nullptr), 0);
    EXPECT_EQ(CENUM_FindPort(nullptr, 1, nullptr), 0);
    ASSERT_EQ(LST_Count(list), 2u);
    EXPECT_EQ(static_cast<ComPortInfo*>(list->first->data)->port, 1);
    LST_Destroy(list);
    EXPECT_EQ(CENUM_EnumPorts(nullptr, nullptr), 0);

    // State 0 lets ports of any state through, and maxPort 2 drops COM3. When nothing matches, the
    // result is an empty list and not null.
    const struct {
        int maxPort, state;
        std::vector<int> numbers;
    } cases[] = {{256, CPS_VALID, {3}}, {256, 0, {1, 3}}, {2, 0, {1}}, {256, CPS_IN_USE, {1}}, {256, CPS_EXISTS, {}}};
    for (const auto& c : cases) {
        ItemList* numbers = CENUM_ListPortNumbers(c.maxPort, c.state);
        ASSERT_NE(numbers, nullptr);
        EXPECT_EQ(Numbers(numbers), c.numbers) << c.maxPort << " " << c.state;
        LST_Destroy(numbers);
    }
}

TEST_F(ComListTest, FilterAndFirstFreePort) {
    HoldCom1();
    // The pattern has to cover the whole description and is case-sensitive: "Serial port" without
    // a star matches nothing because the path follows it. In the last pattern ?* asks for at least
    // one character after /dev/pts/.
    const struct {
        const wchar_t* filter;
        int count;
    } filters[] = {{L"Serial port (*", 2}, {L"Serial*", 2}, {L"serial*", 0}, {L"Serial port", 0}, {L"*(/dev/pts/?*)", 2}};
    for (const auto& f : filters) {
        ItemList* list = LST_Create(CENUM_PortItemProc);
        EXPECT_EQ(CENUM_EnumPorts(list, f.filter), f.count);
        LST_Destroy(list);
    }
    int port = 0;
    wchar_t name[64] = {};
    // COM1 matches the filter too but is held open, so the first free port is 3.
    ASSERT_EQ(CENUM_FindFreePort(L"Serial*", &port, name, 64), 1);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(std::wstring(name).rfind(L"Serial port (", 0), 0u);
    // Five characters leave room for four and the terminator. The buffer starts full of x so that
    // a missing terminator would show.
    wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
    ASSERT_EQ(CENUM_FindFreePort(nullptr, &port, small, 5), 1);
    EXPECT_STREQ(small, L"Seri");
    EXPECT_EQ(CENUM_FindFreePort(L"FT232R*", &port, name, 64), 0);
}

TEST_F(ComListTest, NoPortsAtAllProbesTheFirstSixteen) {
    // The port table comes from this variable, so removing it takes both pseudo-terminals out of
    // the listing.
    unsetenv("VELTAR_COMPORTS");
    ItemList* list = LST_Create(CENUM_PortItemProc);
    EXPECT_EQ(CENUM_EnumPorts(list, nullptr), 0);
    LST_Destroy(list);
    ItemList* numbers = CENUM_ListPortNumbers(256, CPS_VALID);
    // Finding no ports still yields a list, which the caller has to destroy.
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(LST_Count(numbers), 0u);
    LST_Destroy(numbers);
}

TEST_F(ComListTest, PrintsTheList) {
    HoldCom1();
    testing::internal::CaptureStdout();
    EXPECT_EQ(CENUM_PrintPorts(nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests only the start of the text, so the heading must come first.
    EXPECT_EQ(out.rfind("Port    Description", 0), 0u) << out;
    // The port name is padded to eight characters, in line with the heading.
    EXPECT_NE(out.find("COM1    Serial port ("), std::string::npos) << out;
    EXPECT_NE(out.find("(in use)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(valid)\n"), std::string::npos) << out;

    unsetenv("VELTAR_COMPORTS");
    testing::internal::CaptureStdout();
    // An empty listing also returns 0 and prints a single message without the heading.
    EXPECT_EQ(CENUM_PrintPorts(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No comport found.\n");
}

TEST_F(ComListTest, SysfsReaders) {
    mkdir(tmp.file("dev").c_str(), 0700);
    // The line break at the end, usual for sysfs attributes, must be gone from the text that is
    // read back.
    vtest::WriteFileBytes(tmp.file("dev/product"), "FT232R USB UART\n");
    // The length is given because the data contains a zero byte, at which a plain string literal
    // would be cut off.
    vtest::WriteFileBytes(tmp.file("dev/descriptors"), std::string("\x12\x01\x00\x02", 4));
    wchar_t* text = nullptr;
    ASSERT_EQ(CENUM_QueryRegString(tmp.wfile(L"dev").c_str(), L"product", &text), 1);
    EXPECT_STREQ(text, L"FT232R USB UART");
    // The text belongs to the caller and is released with free. The pointer is then stale until
    // the failing calls below set it to null.
    std::free(text);
    const struct {
        const wchar_t* name;
        DWORD error;
    } failures[] = {{L"missing", ERROR_FILE_NOT_FOUND}, {L"descriptors", ERROR_INVALID_DATA}};
    for (const auto& f : failures) {
        // Clearing the last error first makes sure that the code checked below was set by this
        // call.
        SetLastError(0);
        EXPECT_EQ(CENUM_QueryRegString(tmp.wfile(L"dev").c_str(), f.name, &text), 0);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(GetLastError(), f.error);
    }
    EXPECT_EQ(CENUM_QueryRegString(nullptr, L"product", &text), 0);

    int port = 0;
    const std::wstring path(free3.path.begin(), free3.path.end());
    // The number is found through the port table, which maps this path to COM3. A path that is not
    // in it gives 0.
    ASSERT_EQ(CENUM_ReadPortNumber(path.c_str(), &port), 1);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(CENUM_ReadPortNumber(L"/sys/class/tty/ttyUSB9", &port), 0);
    EXPECT_EQ(CENUM_ReadPortNumber(nullptr, &port), 0);
}

}  // namespace
