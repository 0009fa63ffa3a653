// Device lists and the "Devices" element of method files: list operations,
// validation, link-address moves, copies and comparisons, and the section
// round trip through a method-like file.
#include "devices/device_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "foundation/item_list.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"
#include "testdrivers/search_test_driver.h"
#include "support/test_support.h"
#include "testdrivers/test_driver.h"

namespace {

// Clears its list when it goes out of scope, so tests need not free devices they have added.
// Copying is barred because two owners would clear the same devices twice.
struct OwnedList {
    DeviceList l{0, nullptr};
    OwnedList() = default;
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    ~OwnedList() { DEV_ClearList(&l); }
    DeviceList* operator->() { return &l; }
    DeviceList* get() { return &l; }
    // No range check: tests assert the count before they index.
    DeviceContext* operator[](int i) { return l.items[i]; }
};

// The caller owns the new device and has to add it to a list or pass it to DEV_Free.
DeviceContext* Make(const wchar_t* id) {
    DeviceContext* dev = DEV_CreateByName(id);
    // Narrows the id letter by letter for the message, which is good enough for plain ASCII ids.
    EXPECT_NE(dev, nullptr) << "driver " << std::string(id, id + wcslen(id));
    return dev;
}

// A comPort of 0 keeps the port the driver came with. The port is set before the device joins the
// list. EXPECT is used because ASSERT cannot stand in a function that returns a value.
DeviceContext* Add(DeviceList* list, const wchar_t* id, int comPort = 0) {
    DeviceContext* dev = Make(id);
    if (!dev) return nullptr;
    if (comPort) dev->link.comPort = comPort;
    EXPECT_EQ(DEV_AddToList(dev, list), 0);
    return dev;
}

// Ignores the stored length and reads up to the terminator; a parameter without data gives an
// empty text.
std::wstring Text(const ParamRecord& p) {
    return p.val.blob.data ? std::wstring(static_cast<const wchar_t*>(p.val.blob.data)) : std::wstring();
}

// Called by XML_SaveFile for the elements it writes; null means no comment. The text is part of
// the bytes compared with the stored fixture, so changing it breaks the round-trip test.
const char* MethodComment(XmlElement* el, void*) {
    return el && el->name && std::strcmp(el->name, "Method") == 0
               ? "Method configuration file created by VELTAR v3.5.15.0"
               : nullptr;
}

std::string FixturePath(const char* name) {
    return vtest::FixturesDir("devices") + "/" + name;
}

// Turns lists into method files and back through real files in a temporary directory, so the tests
// cover the XML text as well as the device code.
class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver counters are shared by all tests, and some tests expect exact counts, so they
        // have to start anew each time.
        tdrv::Reset();
        sdrv::Reset();
    }

    // The list written as the "Devices" element of a method file.
    std::string Save(const DeviceList* list, const std::string& name = "m.mxl") {
        // Builds a document with a bare "Method" root, lets the device code add its element, saves
        // it and returns the bytes of the file. The name matters only when one test saves twice.
        XmlDocument doc{};
        XmlElement* root = nullptr;
        EXPECT_EQ(XML_AddElement("UTF-8", &doc, &root, "Method", nullptr), 0);
        EXPECT_EQ(DEV_WriteDevicesXml("UTF-8", root, list), 0);
        // Widening the name character by character holds for ASCII names only.
        EXPECT_EQ(XML_SaveFile(tmp.wfile(std::wstring(name.begin(), name.end())).c_str(), &doc, nullptr,
                               MethodComment, nullptr),
                  0);
        XML_FreeElements(&doc);
        return vtest::ReadFileBytes(tmp.file(name));
    }

    // Reads the "Devices" element of a method file's bytes into list.
    int Load(const std::string& bytes, DeviceList* list) {
        // Returns the result of reading the devices. A failure to parse the file shows as a failed
        // check of its own, so the two are not mixed up.
        vtest::WriteFileBytes(tmp.file("in.mxl"), bytes);
        XmlDocument doc{};
        const char* enc = nullptr;
        const int rc = XML_LoadFile(tmp.wfile(L"in.mxl").c_str(), &doc, &enc);
        EXPECT_EQ(rc, 0);
        // Has to run before the elements are freed, since it works on the tree. The encoding found
        // while loading is passed along for converting the texts.
        const int result = DEV_ReadDevicesXml(enc, XML_GetRoot(&doc), list);
        XML_FreeElements(&doc);
        return result;
    }

    // The "Analysis" element stands in front of the devices, so the reader has to find its own
    // element among others.
    static std::string Method(const std::string& devices) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Method>\n<Analysis>kept</Analysis>\n<Devices>\n" +
               devices + "</Devices>\n</Method>\n";
    }

    // Puts name and body in unescaped, so tests can pass whole elements, broken ones included.
    static std::string Device(const std::string& name, const std::string& body) {
        return "<Device><Name>" + name + "</Name>" + body + "</Device>\n";
    }

    // A reference to the live counters: the values change as drivers are called, without being
    // fetched again.
    sdrv::Calls& calls = sdrv::Counters();
    vtest::TempDir tmp;
    // Lives as long as the fixture, so the registry is in place for each device created in a test
    // body.
    tdrv::RegistryScope scope_{sdrv::kRegistry};
};

}  // namespace


// ---- List operations ---------------------------------------------------------------------

TEST_F(DeviceListTest, AppendRemoveFindAndCount) {
    OwnedList list;
    EXPECT_EQ(DEV_AddToList(nullptr, list.get()), ERROR_INVALID_HANDLE);
    // All three devices are detectors, so index 1 of that type is b and index 3 is one past the
    // end.
    DeviceContext* a = Add(list.get(), L"VSER", 3);
    DeviceContext* b = Add(list.get(), L"TDET", 4);
    DeviceContext* c = Add(list.get(), L"VSER", 5);
    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(DEV_AddToList(a, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_IndexInList(b, list.get()), 1);
    EXPECT_EQ(DEV_IndexInList(nullptr, list.get()), -1);
    EXPECT_EQ(DEV_GetDeviceOfType(1, DEVT_DETECTOR, list.get()), b);
    EXPECT_EQ(DEV_GetDeviceOfType(1, DEVT_PUMP, list.get()), nullptr);
    EXPECT_EQ(DEV_GetDeviceOfType(3, DEVT_DETECTOR, list.get()), nullptr);
    EXPECT_EQ(DEV_GetDeviceOfType(-1, DEVT_DETECTOR, list.get()), nullptr);
    // The types form a bit mask: asking for detector or pump counts a device that is either.
    EXPECT_EQ(DEV_CountOfType(list.get(), DEVT_DETECTOR | DEVT_PUMP), 3);
    EXPECT_EQ(DEV_CountOfType(list.get(), DEVT_PUMP), 0);

    // With two devices that have signals, every signal name carries its device's number.
    EXPECT_EQ(std::wstring(a->signals[0].name), L"Absorbance 1");
    // The number is the place in the whole list: c has index 2 and is called 3. It moves up to 2
    // when b is removed and vanishes once c is alone.
    EXPECT_EQ(std::wstring(c->signals[0].name), L"Absorbance 3");

    int index = -1;
    EXPECT_EQ(DEV_FindFailingDevice(list.get(), 16, &index), 0);
    // One above the limit of 16 makes the device count as failing.
    c->link.errors = 17;
    EXPECT_EQ(DEV_FindFailingDevice(list.get(), 16, &index), 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(DEV_ClearErrorCounters(list.get()), 1);
    EXPECT_EQ(c->link.errors, 0u);

    // With three devices the last valid index is 2.
    EXPECT_EQ(DEV_RemoveFromList(3, list.get()), ERROR_INVALID_DATA);
    EXPECT_EQ(DEV_RemoveFromList(-1, list.get()), ERROR_INVALID_DATA);
    EXPECT_EQ(DEV_RemoveFromList(0, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_RemoveFromList(1, list.get()), 0);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], c);
    EXPECT_EQ(std::wstring(c->signals[0].name), L"Absorbance 2");
    // A device outside the list is refused and stays the test's own, so it is freed by hand.
    DeviceContext* stray = Make(L"VSER");
    EXPECT_EQ(DEV_RemoveDevice(stray, list.get()), ERROR_INVALID_HANDLE);
    DEV_Free(stray);
    EXPECT_EQ(DEV_RemoveDevice(a, list.get()), 0);
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(std::wstring(c->signals[0].name), L"Absorbance");
    EXPECT_EQ(DEV_ClearList(list.get()), 0);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->items, nullptr);
    // The result is 1 while the list has devices and 0 for an empty one.
    EXPECT_EQ(DEV_ClearErrorCounters(list.get()), 0);
    EXPECT_EQ(DEV_ClearList(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceListTest, ValidationLimitsAndAddresses) {
    // Here 1 means valid and 0 invalid. No list at all is invalid, an empty one is fine.
    EXPECT_EQ(DEV_ValidateList(nullptr), 0);
    OwnedList empty;
    EXPECT_EQ(DEV_ValidateList(empty.get()), 1);

    OwnedList list;
    DeviceContext* a = Add(list.get(), L"VSER", 3);
    DeviceContext* b = Add(list.get(), L"VSER", 4);
    // Intervals that are too short do not make the list invalid; validation changes the devices
    // and raises both to 50.
    a->interval = 10;
    a->interval2 = -5;
    EXPECT_EQ(DEV_ValidateList(list.get()), 1);
    EXPECT_EQ(a->interval, 50);
    EXPECT_EQ(a->interval2, 50);

    b->link.comPort = 3;
    EXPECT_EQ(DEV_ValidateList(list.get()), 0) << "two devices on one serial port";
    // The serial ports are still equal at 3, but with TCP links only host and port are compared.
    // Both must match for a conflict, so port 4002 settles it.
    b->link.type = COML_TCP;
    a->link.type = COML_TCP;
    std::wcscpy(a->link.host, L"10.0.0.5");
    std::wcscpy(b->link.host, L"10.0.0.5");
    a->link.port = b->link.port = 4001;
    EXPECT_EQ(DEV_ValidateList(list.get()), 0) << "one TCP address";
    b->link.port = 4002;
    EXPECT_EQ(DEV_ValidateList(list.get()), 1);
    a->link.type = b->link.type = COML_USERID;
    std::wcscpy(a->link.userId, L"bus7");
    std::wcscpy(b->link.userId, L"bus7");
    EXPECT_EQ(DEV_ValidateList(list.get()), 1) << "user ids may be shared";

    OwnedList many;
    // Gives the devices the ports from 1 upward, so no address is shared and only the count is
    // tested.
    for (int i = 0; i < DEV_LIST_MAX; ++i) Add(many.get(), L"VSER", i + 1);
    EXPECT_EQ(DEV_ValidateList(many.get()), 1);
    // Adding does not enforce the limit, as Add expects success; only validation does. Port 40 is
    // unused, which leaves the number of devices as the one fault.
    Add(many.get(), L"VSER", 40);
    EXPECT_EQ(DEV_ValidateList(many.get()), 0) << "sixteen devices";
}

TEST_F(DeviceListTest, PortsAndUniqueAddresses) {
    OwnedList list;
    Add(list.get(), L"VSER", 1);
    Add(list.get(), L"VSER", 2);
    DeviceContext* tcp = Add(list.get(), L"VNET");
    // The last part is at its maximum, so counting this address up has to carry into the next
    // part.
    std::wcscpy(tcp->link.host, L"10.0.3.255");
    tcp->link.port = 4001;
    DeviceContext* uid = Add(list.get(), L"VBLIND");
    std::wcscpy(uid->link.userId, L"dev1");

    // Never joins the list, so it is compared with the listed devices and has to be freed at the
    // end.
    DeviceContext* dev = Make(L"VSER");
    EXPECT_EQ(DEV_FirstFreePort(list.get(), dev), 3);
    // The free port is not just returned but also stored in the device.
    EXPECT_EQ(dev->link.comPort, 3);
    EXPECT_EQ(DEV_FirstFreePort(nullptr, nullptr), 1);

    // Port 1 is taken by the first device and 2 by the second, so the search ends at 3.
    dev->link.comPort = 1;
    EXPECT_EQ(DEV_MakePortUnique(list.get(), dev), 1);
    EXPECT_EQ(dev->link.comPort, 3);
    dev->link.comPort = 256;
    EXPECT_EQ(DEV_MakePortUnique(list.get(), dev), 1) << "already unique";
    // Moving the first device to 256 leaves port 1 free, yet the call fails: the search only goes
    // upward from the device's own port.
    list[0]->link.comPort = 256;
    EXPECT_EQ(DEV_MakePortUnique(list.get(), dev), 0) << "no port above 256";

    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"10.0.3.255");
    dev->link.port = 4001;
    EXPECT_EQ(DEV_MakePortUnique(list.get(), dev), 1);
    EXPECT_EQ(std::wstring(dev->link.host), L"10.0.4.0");
    std::wcscpy(tcp->link.host, L"10.0.4.0");
    std::wcscpy(dev->link.host, L"10.0.4.0");
    dev->link.port = 4002;
    EXPECT_EQ(DEV_MakePortUnique(list.get(), dev), 1) << "another TCP port is another address";
    dev->link.port = 4001;
    std::wcscpy(tcp->link.host, L"box");
    std::wcscpy(dev->link.host, L"box");
    EXPECT_EQ(DEV_MakePortUnique(list.get(), dev), 0) << "a host name cannot be counted up";

    // User ids never conflict, so any id is unique already.
    dev->link.type = COML_USERID;
    std::wcscpy(dev->link.userId, L"dev1");
    EXPECT_EQ(DEV_MakePortUnique(list.get(), dev), 1);
    EXPECT_EQ(std::wstring(dev->link.userId), L"dev1");
    DEV_Free(dev);

    ItemList* ports = LST_Create(nullptr);
    // The list stores the port numbers themselves in its pointers, so there is nothing behind them
    // to free.
    LST_Append(ports, reinterpret_cast<void*>(intptr_t{4}));
    LST_Append(ports, reinterpret_cast<void*>(intptr_t{9}));
    EXPECT_EQ(DEV_PortInList(ports, 9), 1);
    EXPECT_EQ(DEV_PortInList(ports, 5), 0);
    EXPECT_EQ(DEV_PortInList(nullptr, 5), 0);
    LST_Destroy(ports);
}

TEST_F(DeviceListTest, CopyCompareAndPresets) {
    OwnedList a;
    DeviceContext* s = Add(a.get(), L"VSER", 3);
    Add(a.get(), L"TDET", 4);
    DEV_SetLabel(s, L"Left detector");
    s->params[sdrv::kGain].val.d = 2.5;
    s->signals[0].my = 3.0;

    OwnedList b;
    // The target already holds a device of its own; after the copy the count is 2 and not 3, so
    // copying replaces the content.
    Add(b.get(), L"VSER", 9);
    EXPECT_EQ(DEV_CopyList(a.get(), b.get()), 0);
    ASSERT_EQ(b->count, 2);
    // The copy consists of new devices, so each list can be cleared without touching the other.
    EXPECT_NE(b[0], a[0]);
    EXPECT_EQ(DEV_ListsDiffer(a.get(), b.get()), 0);
    EXPECT_EQ(DEV_CopyList(a.get(), a.get()), 0) << "a list copied onto itself stays";
    EXPECT_EQ(a->count, 2);
    EXPECT_EQ(DEV_ListsDiffer(nullptr, b.get()), 0);

    // Each entry changes a single setting, so a comparison that overlooks it fails under that
    // setting's name. The lambdas capture nothing and can therefore be stored as plain function
    // pointers.
    const struct {
        const char* what;
        void (*change)(DeviceContext*);
    } changes[] = {
        {"label", [](DeviceContext* d) { DEV_SetLabel(d, L"Right"); }},
        {"port", [](DeviceContext* d) { d->link.comPort = 8; }},
        {"baud", [](DeviceContext* d) { d->link.baud = 19200; }},
        {"timeout", [](DeviceContext* d) { d->link.timeout = 900; }},
        {"param flags", [](DeviceContext* d) { d->protocolFlags = 5; }},
        {"interval", [](DeviceContext* d) { d->interval = 999; }},
        {"value", [](DeviceContext* d) { d->params[sdrv::kGain].val.d = 9.0; }},
        {"signal label", [](DeviceContext* d) { DEV_SetSignalLabel(d, 0, L"A280"); }},
        {"signal scale", [](DeviceContext* d) { d->signals[0].oy = 1.0; }},
        {"dynamic names", [](DeviceContext* d) { d->dnUse = 1; }},
    };
    for (const auto& c : changes) {
        // A fresh copy for each change, or the first difference would hide the ones that are
        // missed later.
        OwnedList copy;
        ASSERT_EQ(DEV_CopyList(a.get(), copy.get()), 0);
        c.change(copy[0]);
        EXPECT_EQ(DEV_ListsDiffer(a.get(), copy.get()), 1) << c.what;
    }
    DEV_RemoveFromList(1, b.get());
    EXPECT_EQ(DEV_ListsDiffer(a.get(), b.get()), 1) << "device count";

    // Presets: b's presets take a's values, then a's presets become b's values.
    OwnedList c;
    ASSERT_EQ(DEV_CopyList(a.get(), c.get()), 0);
    // Sets c's value apart from a's 2.5, so it shows which of the two ends up in the preset.
    c[0]->params[sdrv::kGain].val.d = 0.25;
    EXPECT_EQ(DEV_CopyValuesToPresets(a.get(), b.get()), ERROR_INVALID_HANDLE) << "different device counts";
    EXPECT_EQ(DEV_CopyValuesToPresets(a.get(), c.get()), 0);
    EXPECT_EQ(c[0]->params[sdrv::kGain].preset.d, 2.5);
    // Compares presets with values: c's preset is now 2.5 while its value is still 0.25.
    EXPECT_EQ(DEV_PresetsDiffer(c.get(), c.get()), 1);
    EXPECT_EQ(DEV_PresetsDiffer(a.get(), a.get()), 1) << "a's presets were never set";
    // Passing one list as both source and target stores its values as its own presets, after which
    // the two agree.
    EXPECT_EQ(DEV_CopyValuesToPresets(a.get(), a.get()), 0);
    EXPECT_EQ(DEV_PresetsDiffer(a.get(), a.get()), 0);
    // Brings c's value from 0.25 back to the 2.5 in its preset.
    EXPECT_EQ(DEV_CopyPresetsToValues(c.get(), c.get()), 0);
    EXPECT_EQ(c[0]->params[sdrv::kGain].val.d, 2.5);
    EXPECT_EQ(DEV_CopyPresetsToValues(nullptr, c.get()), ERROR_INVALID_HANDLE);
}

// ---- The "Devices" element -----------------------------------------------------------------

TEST_F(DeviceListTest, SectionRoundTripIsByteExact) {
    OwnedList list;
    DeviceContext* s = Add(list.get(), L"VSER", 3);
    // Holds the characters that XML has to escape, so both the writing and the reading of escapes
    // are covered.
    DEV_SetLabel(s, L"UV <left> & \"right\"");
    s->link.baud = 19200;
    s->link.parity = 2;
    // The top bit is set, so the number must be written and read as unsigned.
    s->protocolFlags = 0x80000001u;
    s->params[sdrv::kGain].val.d = 0.125;
    DEV_SetSignalLabel(s, 0, L"A 254 nm");
    s->signals[0].my = 2.5;
    // Unlike 0.125 or 2.5, this number has no exact binary form. It comes back equal only if
    // enough digits are written, and it is compared exactly below.
    s->signals[0].oy = -0.001;
    s->dnUse = 1;
    DeviceContext* t = Add(list.get(), L"TDET", 4);
    t->params[tdrv::kBool].val.u = 1;
    t->params[tdrv::kInt].val.i = -7;
    t->params[tdrv::kDouble].val.d = 1.75;
    // Too large for 32 bits, so a narrowing on the way would show.
    t->params[tdrv::kInt64].val.i64 = -123456789012LL;
    // The old text is released with free and its successor comes from malloc, because the
    // parameter owns the buffer and both sides must use the same allocator.
    std::free(t->params[tdrv::kText].val.blob.data);
    const wchar_t note[] = L"Füllung µ";
    t->params[tdrv::kText].val.blob.data = std::malloc(sizeof note);
    std::memcpy(t->params[tdrv::kText].val.blob.data, note, sizeof note);
    // The size of the array in bytes, terminator included: nine characters and the zero.
    t->params[tdrv::kText].val.blob.len = sizeof note;
    t->signals[1].disabled = 0;

    const std::string first = Save(list.get());
    const std::string expected = vtest::ReadFileBytes(FixturePath("devices_section.mxl"));
    // Compares every byte, so any change in element order, number format or line breaks needs a
    // new fixture file.
    EXPECT_EQ(first, expected);

    OwnedList back;
    ASSERT_EQ(Load(first, back.get()), 0);
    ASSERT_EQ(back->count, 2);
    EXPECT_EQ(DEV_ListsDiffer(list.get(), back.get()), 0);
    EXPECT_EQ(Text(back[1]->params[tdrv::kText]), note);
    EXPECT_EQ(back[0]->signals[0].oy, -0.001);
    // These counters belong to the sdrv drivers, so the second device, which comes from tdrv, does
    // not add to them.
    EXPECT_EQ(calls.loaded.load(), 1);
    EXPECT_EQ(calls.loadedVersion.load(), 207);
    // Saving what was read has to give the same bytes again; a setting lost on reading would show
    // here.
    EXPECT_EQ(Save(back.get(), "again.mxl"), first);
}

TEST_F(DeviceListTest, ReadingClampsAndRepairsStoredSettings) {
    OwnedList list;
    // Almost every value is out of range or not offered by the driver; the load must still
    // succeed, with each value corrected.
    const std::string comm =
        "<CommSettings><Mode>1</Mode><COM>300</COM><Baudrate>115200</Baudrate><Databits>7</Databits>"
        "<Parity>2</Parity><Stopbits>2</Stopbits><Handshake>1</Handshake><IP>10.1.1.1</IP><Port>99</Port>"
        "<Timeout>50</Timeout><Param>4294967295</Param></CommSettings>"
        "<MeasureSettings><Interval>0</Interval><Interval2>-1</Interval2></MeasureSettings>";
    // The low side of the port and the high side of the timeout: -4 becomes 1 and 40000 becomes
    // 30000.
    const std::string comm2 =
        "<CommSettings><Mode>0</Mode><COM>-4</COM><Timeout>40000</Timeout></CommSettings>";
    ASSERT_EQ(Load(Method(Device("VSER", comm) + Device("VSER", comm2)), list.get()), 0);
    ASSERT_EQ(list->count, 2);
    const CommLink& l = list[0]->link;
    EXPECT_EQ(l.type, COML_SERIAL) << "a serial-only driver loads TCP as serial";
    EXPECT_EQ(l.comPort, 256);
    EXPECT_EQ(l.baud, 115200u);
    EXPECT_EQ(l.dataBits, 8u) << "7 data bits are not offered";
    EXPECT_EQ(l.parity, 2u);
    EXPECT_EQ(l.stopBits, 2u);
    EXPECT_EQ(l.handshake, 0u);
    EXPECT_EQ(l.port, 0) << "IP and Port are not read for a serial-only driver";
    EXPECT_EQ(l.timeout, 100u);
    // The largest unsigned 32-bit number must come through whole and not be cut at the signed
    // limit.
    EXPECT_EQ(list[0]->protocolFlags, 0xFFFFFFFFu);
    // The 0 is raised to the lower bound of 50, whereas the stored -1 ends at the upper bound of
    // 600000.
    EXPECT_EQ(list[0]->interval, 50);
    EXPECT_EQ(list[0]->interval2, 600000);
    // Built from the corrected settings: port 256 instead of 300 and 8 data bits instead of 7.
    EXPECT_EQ(std::wstring(list[0]->cid), L"COM256:115200:8:even:2");
    EXPECT_EQ(list[1]->link.comPort, 1);
    EXPECT_EQ(list[1]->link.timeout, 30000u);
    EXPECT_EQ(std::wstring(list[1]->label), L"Serial VT-9") << "no label: the driver's name";
    EXPECT_EQ(calls.loadedVersion.load(), 100) << "no version element";
}

TEST_F(DeviceListTest, ReadingPropertiesAndSignals) {
    OwnedList list;
    // Mixes valid entries with a repeated property, an unknown one, a text that is too long and
    // hex data that is too short.
    const std::string body =
        "<Version>3.142</Version><Label></Label>"
        "<Properties>"
        "<Property pidx=\"0\" name=\"Gain\" type=\"3\">1.5e-3</Property>"
        "<Property pidx=\"0\" name=\"Gain\" type=\"3\">9</Property>"
        "<Property pidx=\"1\" name=\"Tag\" type=\"8\">longer than the buffer</Property>"
        "<Property pidx=\"2\" name=\"Code\" type=\"7\">0102</Property>"
        "<Property pidx=\"7\" name=\"Nothing\" type=\"1\">5</Property>"
        "</Properties>"
        "<Signals><DnUse>True</DnUse><DnFormat>%n</DnFormat>"
        "<Signal name=\"x\" pidx=\"3\" disabled=\"true\" hidden=\"True\" oy=\"2\"><Scale my=\"4\" oy=\"1\"/></Signal>"
        "</Signals>";
    ASSERT_EQ(Load(Method(Device("VSER", body)), list.get()), 0);
    ASSERT_EQ(list->count, 1);
    DeviceContext* d = list[0];
    // The stored 3.142 reaches the driver as 342.
    EXPECT_EQ(calls.loadedVersion.load(), 342);
    EXPECT_EQ(std::wstring(d->label), L"Serial VT-9");
    EXPECT_DOUBLE_EQ(d->params[sdrv::kGain].val.d, 0.0015) << "the first Property of a name counts";
    // A driver-owned text keeps its buffer and stays terminated when cut.
    ASSERT_EQ(d->params[sdrv::kTag].val.blob.len, 4 * sizeof(wchar_t));
    EXPECT_EQ(Text(d->params[sdrv::kTag]), L"lon");
    const auto* code = static_cast<const unsigned char*>(d->params[sdrv::kCode].val.blob.data);
    // The hex text 0102 fills two of the four bytes; the length stays 4 and the rest is not
    // cleared.
    ASSERT_EQ(d->params[sdrv::kCode].val.blob.len, 4u);
    EXPECT_EQ(code[0], 0x01);
    EXPECT_EQ(code[1], 0x02);
    EXPECT_EQ(code[2], 0xC2) << "bytes beyond the hex text stay";
    EXPECT_EQ(d->dnUse, 1u);
    EXPECT_EQ(std::wstring(d->dnFormat), L"%n");
    const SignalRecord& sig = d->signals[0];
    EXPECT_EQ(std::wstring(sig.label), L"") << "an element with a child holds no text";
    EXPECT_EQ(sig.disabled, 0u) << "only the exact text True is on";
    EXPECT_EQ(sig.hidden, 1u);
    // The signal element has no my of its own, so the 4 from the Scale child stands, while its own
    // oy of 2 replaces the child's 1.
    EXPECT_EQ(sig.my, 4.0);
    EXPECT_EQ(sig.oy, 2.0) << "the element's own attribute comes after the Scale child";
}

TEST_F(DeviceListTest, ZeroScaleAndMissingPropertiesKeepDefaults) {
    OwnedList list;
    // A scale factor of 0 would flatten the signal, so the pair is dropped as a whole: my stays 1
    // and the oy of 5 is not taken over either.
    const std::string body =
        "<Properties/><Signals><Signal pidx=\"3\" my=\"0\" oy=\"5\">S</Signal></Signals>";
    ASSERT_EQ(Load(Method(Device("VSER", body) + Device("TDET", "<Label>T</Label><CommSettings><COM>2</COM></CommSettings>")),
                   list.get()),
              0);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(list[0]->params[sdrv::kGain].val.d, 1.0);
    EXPECT_EQ(list[0]->signals[0].my, 1.0);
    EXPECT_EQ(list[0]->signals[0].oy, 0.0);
    EXPECT_EQ(Text(list[1]->params[tdrv::kText]), L"abc");
    EXPECT_EQ(std::wstring(list[1]->label), L"T");
}

TEST_F(DeviceListTest, UnknownDriversAreDroppedAndTheRestIsRead) {
    OwnedList list;
    // One device names an unknown driver and one has no name at all. Both are left out without an
    // error, and the later devices move up to index 0 and 1.
    const std::string devices = Device("NOPE", "<Label>gone</Label>") + "<Device><Label>no name</Label></Device>\n" +
                                Device("VSER", "<Label>kept</Label>") +
                                Device("TDET", "<CommSettings><COM>2</COM></CommSettings>");
    ASSERT_EQ(Load(Method(devices), list.get()), 0);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(std::wstring(list[0]->label), L"kept");
    EXPECT_EQ(list[1]->link.comPort, 2);
}

TEST_F(DeviceListTest, FailedLoadsReportTheirError) {
    OwnedList list;
    // Gives the list some content, so it can be seen which loads leave it alone and which empty
    // it.
    Add(list.get(), L"VSER", 7);
    // No "Devices" element: the list stays as it was.
    ASSERT_EQ(Load("<Method><Analysis/></Method>", list.get()), 0);
    EXPECT_EQ(list->count, 1);

    std::string sixteen;
    // Each device gets its own port, so the load fails on the number of devices alone.
    for (int i = 1; i <= 16; ++i)
        sixteen += Device("VSER", "<CommSettings><COM>" + std::to_string(i) + "</COM></CommSettings>");
    EXPECT_EQ(Load(Method(sixteen), list.get()), 11);
    // A list that does not pass validation is emptied, including the device that was there before
    // the load.
    EXPECT_EQ(list->count, 0);

    const std::string same = "<CommSettings><COM>5</COM></CommSettings>";
    EXPECT_EQ(Load(Method(Device("VSER", same) + Device("VSER", same)), list.get()), 11);
    EXPECT_EQ(list->count, 0);

    // Mode 10 selects the link by user id, the one kind of address that two devices may share.
    const std::string id = "<CommSettings><Mode>10</Mode><UserID>u1</UserID></CommSettings>";
    ASSERT_EQ(Load(Method(Device("VBLIND", id) + Device("VBLIND", id)), list.get()), 0);
    EXPECT_EQ(list->count, 2) << "user ids may be shared";

    // Bad hex ends the reading; the devices read before it stay.
    const std::string bad = "<CommSettings><COM>6</COM></CommSettings><Properties>"
                            "<Property pidx=\"2\" name=\"Code\" type=\"7\">0G</Property></Properties>";
    // The G is no hex digit. The device it belongs to stays in the list with the port read before
    // it, and the third device is never reached. Unlike after a failed validation, the list is not
    // emptied.
    EXPECT_EQ(Load(Method(Device("TDET", "") + Device("VSER", bad) + Device("VSER", "")), list.get()), 11);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(list[1]->link.comPort, 6);

    EXPECT_EQ(DEV_ReadDevicesXml(nullptr, nullptr, list.get()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DEV_WriteDevicesXml(nullptr, nullptr, list.get()), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceListTest, OldCodePageFilesAreRead) {
    OwnedList list;
    // In windows-1250 the bytes E8 and ED stand for U+010D and U+00ED. Read as Latin-1, the first
    // would become U+00E8, so the check shows that the declared encoding is followed.
    const std::string file = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Method><Devices>" +
                             Device("VSER", "<Label>\xE8\xED" "slo</Label>") + "</Devices></Method>";
    ASSERT_EQ(Load(file, list.get()), 0);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(std::wstring(list[0]->label), L"\u010D\u00EDslo");
}
