// The drivers' table as the program installs it at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/driver_registry.h"

namespace {

// The registry's rows in their fixed order: the automatic search and the
// driver lists walk them so, and a lookup takes the first row that matches.
// Families not built yet leave their rows out; the rest keep this order.
const wchar_t* const kRowOrder[] = {
    L"CHF122SC", L"HP34401A", L"ALMEMO2490", L"HVR2010_2100", L"DRAV2600", L"RIZUVI_ZERE", L"CENTOR-EASY", L"P6000",
    L"BK1823A", L"DT8852", L"CTS T40", L"Z3150", L"ZOV-ARORUZ", L"ZANTO", L"SELKOTE", L"BRASKON", L"MOLA", L"QOZ18",
    L"QOZ20", L"QOZ25", L"MOLA20", L"QOZ18LAMPTEST", L"MOLALAMPTEST", L"MOLASHTTEST", L"VIRKA", L"DEMO-DETECTOR",
    L"NVD7000", L"NVDA7000", L"NVDC7000", L"VIVO7000", L"ZEZ7000", L"NVLM7000", L"NVO7000", L"RQ12", L"TAVO-PRSK",
    L"NVP7000", L"NVDR7000", L"NVVA7000", L"NVx7000_FIFO", L"VRELM-CCD", L"VRELM06DAD", L"VRELM10DAD", L"VRELM12DAD",
    L"VRELM06DUAL", L"VRELM06LAMPTEST", L"VRELM06SINGLE", L"PELO", L"DUNRA", L"SKD3070", L"SKD3071.x", L"SKD3083.6",
    L"SKD3083.7", L"SKD3083.x-SM", L"SKD3084", L"SKO202", L"SKP5100", L"SKP5050", L"LUMA20", L"LUMAG20", L"LOGGER",
    L"LOOPSM", L"ORVAN-KESTREL", L"VORNATIN", L"DUNOK01", L"DUNOK02", L"DUNOK03", L"DUNOK04", L"DUNOK-CCD",
    L"DUNOK-RI", L"DUNOK-QOZ", L"MODBUS", L"PULDO-MOSK", L"VANTU-RI", L"ZELM", L"ZELM-DEMO", L"WEZO2800", L"R-TESTER",
    L"BREMO30", L"BREMO30HID", L"GANTRO1000", L"BREMO88", L"PING-DEVICE", L"KRAN", L"MORVELIN", L"KORMEL",
    L"SYS-DEVICE", L"TEST-DEVICE", L"SOLKA", L"GRESK", L"BAROVEL1", L"QOZ", L"RQ10+", L"FC203B", L"HM8135",
    L"HT3X0L", L"LCT5100", L"LC-7080", L"RI-700II", L"U1280", L"FCPC-A", L"PCPP2C", L"FC20", L"LINAR1000", L"TM917",
    L"MS8218", L"PB3002", L"DIGIMATIC", L"PX5202", L"ICPC", L"RI2000", L"RI2012", L"SEDEX", L"SEPAR3", L"PP03C-G",
    L"SEPARFLOW5-10", L"SEPAR-T", L"SEPAR-T2", L"RF-10AXL", L"SHODEX-RI10X", L"USB-pH-Meter", L"VICI-ACTUATOR",
    L"NVV7000", L"YL9160",
};

std::vector<std::wstring> PresentIds() {
    std::vector<std::wstring> ids;
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        DeviceInfo info{};
        EXPECT_EQ(e->info(nullptr, &info), 1) << ids.size();
        ids.push_back(info.id ? info.id : L"(no id)");
    }
    return ids;
}

TEST(DriverTable, HoldsTheDriversIsTerminatedAndIsFoundOnceInstalled) {
    // Every row up to the terminator is a driver; each family adds its own.
    const int rows = DEV_CountEntries(DriverRegistry);
    EXPECT_GE(rows, 8);
    const DriverRegistryEntry* before = DEV_SetRegistry(DriverRegistry);
    EXPECT_NE(DEV_FindDriver(L"ZELM", nullptr), nullptr);
    EXPECT_EQ(DEV_GetRegistry(), DriverRegistry);
    DriverInfoFn* list = reinterpret_cast<DriverInfoFn*>(1);
    EXPECT_EQ(DEV_ListDrivers(&list, DEV_CATEGORY_INTERNAL L"\0"), rows);
    EXPECT_NE(list, nullptr);
    DEV_FreeDriverList(&list);
    EXPECT_EQ(DEV_FindDriver(L"TDET", nullptr), nullptr);
    DEV_SetRegistry(before);
}

TEST(DriverTable, RowsKeepTheFixedOrder) {
    EXPECT_EQ(std::size(kRowOrder), 123u);
    // Each present row is one of the list, after the row before it.
    size_t next = 0;
    for (const std::wstring& id : PresentIds()) {
        size_t at = next;
        while (at < std::size(kRowOrder) && id != kRowOrder[at]) ++at;
        if (at == std::size(kRowOrder)) {
            size_t anywhere = 0;
            while (anywhere < std::size(kRowOrder) && id != kRowOrder[anywhere]) ++anywhere;
            ADD_FAILURE() << "row " << testing::PrintToString(id)
                          << (anywhere < std::size(kRowOrder) ? " stands before a row it must follow (or twice)"
                                                               : " is not a registry row");
            continue;
        }
        next = at + 1;
    }
}

}  // namespace
