// Control validation: cell conversion, binding columns to device properties
// (flags, limits, write groups), re-binding properties that moved, row
// checks through the drivers, the action table, and device references that
// follow devices when they are exchanged or removed.
#include "model/control_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/str_util.h"
#include "testdrivers/control_test_device.h"
#include "devices/device_list.h"
#include "devices/device_params.h"
#include "model/control_config.h"

namespace {

using namespace ctltest;

// Owns one ControlConfig for the length of a test: the constructor runs CTL_Init and the
// destructor runs CTL_Clear, also when an ASSERT leaves the test early. Copying is deleted so that
// a configuration is cleared by exactly one destructor.
struct Config {
    ControlConfig c;
    Config() { CTL_Init(&c); }
    ~Config() { CTL_Clear(&c, 0); }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ControlConfig* operator->() { return &c; }
    ControlConfig* get() { return &c; }
};

// Gives the bit pattern of a double as a table cell holds it. D(60) is therefore not the integer
// 60; memcpy copies the bits without breaking the aliasing rules.
uint64_t D(double v) {
    uint64_t c;
    std::memcpy(&c, &v, sizeof c);
    return c;
}
double AsD(uint64_t c) {
    double v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}

// Appends a column; the index 0xFFFFFFFF puts it after the existing ones. Fields not set here
// start as zero and get their values from binding. A failed ASSERT ends only this helper, so the
// calling test would run on without the column.
void AddColumn(ControlConfig* c, const wchar_t* descr, uint32_t didx, uint32_t fidx, uint32_t type) {
    TableColumn col{};
    UTL_CopyFieldW(col.descr, CTL_DESCR_LEN, descr);
    col.didx = didx;
    col.fidx = fidx;
    col.vartype = type;
    ASSERT_EQ(0, CTL_InsertColumn(c, 0xFFFFFFFFu, &col));
}

// Integer types round halves away from zero, but differ when the value does not fit. DVT_INT,
// DVT_INT64 and DVT_UINT64 stop at their limits, while DVT_UINT wraps modulo 2^32, so -1 becomes
// 0xFFFFFFFF and 2^32 + 5 becomes 5. A 32-bit result leaves the upper half of the cell zero, hence
// the uint32_t casts: -3 is stored as 0xFFFFFFFD without sign extension. For 1e30 the DVT_UINT64
// result is 2^64 - 2048, the largest double below 2^64.
TEST(ControlValidation, CellConversion) {
    struct Case {
        uint32_t type;
        double value;
        uint8_t prec;
        uint64_t cell;
    } cases[] = {
        {DVT_INT, 2.5, 0, static_cast<uint32_t>(3)},
        {DVT_INT, -2.5, 0, static_cast<uint32_t>(-3)},
        {DVT_INT, 1e12, 0, 0x7FFFFFFFu},
        {DVT_INT, -1e12, 0, 0x80000000u},
        {DVT_INT, std::nan(""), 0, 0},
        {DVT_BOOL, 0.6, 0, 1},
        {DVT_UINT, -1, 0, 0xFFFFFFFFu},
        {DVT_UINT, 4294967296.0 + 5, 0, 5},
        {DVT_HEX, 255.4, 0, 255},
        {DVT_INT64, -1e30, 0, 0x8000000000000000ull},
        {DVT_UINT64, 1e19, 0, 10000000000000000000ull},
        {DVT_UINT64, -5, 0, 0},
        {DVT_UINT64, 1e30, 0, 18446744073709549568ull},
        {DVT_DOUBLE, 1.23456, 2, D(1.23)},
        {DVT_DOUBLE, 1.23456, 0, D(1.23456)},
        {DVT_DOUBLE, 1.23456, 0x42, D(1.23456)},  // a rounding option: no rounding
        {99, 7.5, 0, 8},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.cell, CTL_DoubleToCell(k.type, k.value, k.prec)) << k.type << " " << k.value;
    EXPECT_EQ(-3.0, CTL_CellToDouble(DVT_INT, static_cast<uint32_t>(-3)));
    EXPECT_EQ(-1.0, CTL_CellToDouble(DVT_BOOL, 0xFFFFFFFFu));
    // Only the lower 32 bits count for a 32-bit type; the set upper half must not change the
    // result.
    EXPECT_EQ(4294967295.0, CTL_CellToDouble(DVT_UINT, 0xFFFFFFFF00000000ull | 0xFFFFFFFFu));
    EXPECT_EQ(-5.0, CTL_CellToDouble(DVT_INT64, static_cast<uint64_t>(-5ll)));
    EXPECT_EQ(1.5, CTL_CellToDouble(DVT_DOUBLE, D(1.5)));
    // A double cannot hold 2^64 - 1, so both the literal and the converted cell round to 2^64.
    EXPECT_EQ(18446744073709551615.0, CTL_CellToDouble(DVT_UINT64, ~0ull));
}

TEST(ControlValidation, BindCopiesPropertyDataAndFindsGroupLeaders) {
    Recorder r;
    Devices devs;
    DeviceContext* pump = devs.Add(MakePump(r, L"P", false));
    ASSERT_NE(nullptr, pump);
    Config c;
    AddColumn(c.get(), L"%A", 0, kConcA, DVT_DOUBLE);
    AddColumn(c.get(), L"Mode", 0, kMode, DVT_INT);
    AddColumn(c.get(), L"%B", 0, kConcB, DVT_DOUBLE);
    AddColumn(c.get(), L"Flow", 0, kFlow, DVT_DOUBLE);
    AddColumn(c.get(), L"%C", 0, kConcC, DVT_DOUBLE);
    AddColumn(c.get(), L"Actions", 0, CTL_ACTION_COLUMN, DVT_UINT);
    // A marker value: successful binding must leave the output argument untouched.
    uint32_t bad = 77;
    ASSERT_EQ(1, CTL_BindColumns(c.get(), &devs.list, &bad));
    EXPECT_EQ(77u, bad);
    const TableColumn* col = c->columns;
    // Group 5: %A and %B are members led by %C; group 7 (Mode) leads itself
    // although group-5 columns follow it on the same device.
    EXPECT_EQ(5u, col[0].group);
    // A member's leader is the column index of its group leader, here 4 for %C, even though that
    // column comes later in the table.
    EXPECT_EQ(4, col[0].leader);
    EXPECT_EQ(4, col[2].leader);
    EXPECT_EQ(5u | CTL_GROUP_LEADER, col[4].group);
    // The leader field of a leading column is 0, which is also a valid column index. The
    // CTL_GROUP_LEADER bit in group is what tells a leader from a member.
    EXPECT_EQ(0, col[4].leader);
    EXPECT_EQ(7u | CTL_GROUP_LEADER, col[1].group);
    EXPECT_EQ(0u, col[3].group);
    EXPECT_EQ(10.0, AsD(col[3].max));
    EXPECT_NE(0u, col[3].flags & DPF_HASMAX);
    // The action column stands for no single property: binding stores the device pointer in guid,
    // leaves flags at 0, and the parameter lookup below returns null.
    EXPECT_EQ(static_cast<uint32_t>(DPK_LIST), col[5].guit);
    EXPECT_EQ(pump, col[5].guid);
    EXPECT_EQ(0u, col[5].flags);
    EXPECT_EQ(&pump->params[kFlow], CTL_GetColumnParam(c.get(), &devs.list, 3));
    EXPECT_EQ(nullptr, CTL_GetColumnParam(c.get(), &devs.list, 5));

    // A column of the wrong type, a text column and an unknown device fail.
    AddColumn(c.get(), L"Valve", 0, kValve, DVT_DOUBLE);
    EXPECT_EQ(0, CTL_BindColumns(c.get(), &devs.list, &bad));
    EXPECT_EQ(6u, bad);
    // Removing the rejected column before adding the next one keeps each failure separate, so the
    // expected index is 6 every time.
    CTL_RemoveColumn(c.get(), 6);
    AddColumn(c.get(), L"Name", 0, kName, DVT_TEXT);
    EXPECT_EQ(0, CTL_BindColumns(c.get(), &devs.list, &bad));
    EXPECT_EQ(6u, bad);
    CTL_RemoveColumn(c.get(), 6);
    AddColumn(c.get(), L"Flow", 3, kFlow, DVT_DOUBLE);
    EXPECT_EQ(0, CTL_BindColumns(c.get(), &devs.list, &bad));
    EXPECT_EQ(6u, bad);
    // With no devices every column is invalid, and the reported index is the first one, 0, not the
    // bad column 6 left from the step above.
    DeviceList empty{0, nullptr};
    EXPECT_EQ(0, CTL_BindColumns(c.get(), &empty, &bad));
    EXPECT_EQ(0u, bad);
}

TEST(ControlValidation, CheckTableRebindsAMovedPropertyAndRefusesDuplicates) {
    Recorder r;
    Devices devs;
    DeviceContext* pump = devs.Add(MakePump(r, L"P", false));
    Config c;
    AddColumn(c.get(), L"Flow", 0, kFlow, DVT_DOUBLE);
    CTL_InsertRow(c.get(), 0, 0, CTLROW_NORMAL, 0, nullptr);
    // A newer driver moved "Flow" to another index.
    pump->params[kFlow].flags &= ~DPF_PROGRAM;
    // The programmable flag moves from kFlow to kSpareFlow while the column still names kFlow. The
    // check has to repair the column by rewriting fidx, not just report it.
    pump->params[kSpareFlow].flags |= DPF_PROGRAM;
    uint32_t bad = 0;
    EXPECT_EQ(1, CTL_CheckTable(c.get(), &devs.list, &bad));
    EXPECT_EQ(static_cast<uint32_t>(kSpareFlow), c->columns[0].fidx);

    AddColumn(c.get(), L"Flow", 0, kSpareFlow, DVT_DOUBLE);
    // Binding accepts two columns on the same property; it is CTL_CheckTable that refuses them. A
    // successful bind is thus no proof that the columns are unique.
    EXPECT_EQ(1, CTL_BindColumns(c.get(), &devs.list, &bad));
    EXPECT_EQ(0, CTL_CheckTable(c.get(), &devs.list, &bad));
    EXPECT_EQ(0, CTL_IsColumnUnique(0, c.get()));
    EXPECT_EQ(0, CTL_IsPropertyFree(c.get(), 0, kSpareFlow));
    EXPECT_EQ(1, CTL_IsPropertyFree(c.get(), 0, kValve));
    uint32_t dup = 0;
    // CTL_CheckDuplicates returns 0 when it finds a duplicate and reports the later column of the
    // pair, here 1.
    EXPECT_EQ(0, CTL_CheckDuplicates(c.get(), &dup));
    EXPECT_EQ(1u, dup);
}

TEST(ControlValidation, RowCheckSeesOnlyTheRowsConcentrationsAndCorrectsCells) {
    Recorder r;
    Devices devs;
    DeviceContext* pump = devs.Add(MakePump(r, L"P", false));
    Config c;
    AddColumn(c.get(), L"%A", 0, kConcA, DVT_DOUBLE);
    AddColumn(c.get(), L"%B", 0, kConcB, DVT_DOUBLE);
    AddColumn(c.get(), L"Flow", 0, kFlow, DVT_DOUBLE);
    AddColumn(c.get(), L"Actions", 0, CTL_ACTION_COLUMN, DVT_UINT);
    // The live values differ from the row's, so any that leaked into the check would show. The
    // table has no %C column, and the driver must see 0 for it instead of the 33 set here.
    pump->params[kConcA].val.d = 11;
    pump->params[kConcB].val.d = 22;
    pump->params[kConcC].val.d = 33;
    pump->params[kFlow].val.d = 1;
    pump->params[kFlow].preset.d = 4;
    // Cells follow column order. Flow 25 is above the limit of 10, so its cell is rewritten to 10
    // and the call returns 0, although the row is usable afterwards.
    uint64_t cells[4] = {D(60), D(40), D(25), 5};
    EXPECT_EQ(0, CTL_CheckRowValues(c.get(), &devs.list, cells, 0xFFFFFFFFu));  // Flow had to be clamped
    ASSERT_EQ(1u, r.validated.size());
    EXPECT_EQ((std::vector<double>{60, 40, 0}), r.validated[0]);
    EXPECT_EQ(10.0, AsD(cells[2]));  // what the driver accepted
    EXPECT_EQ(60.0, AsD(cells[0]));
    EXPECT_EQ(0u, cells[3]);         // action 5 of 3 cleared
    // The properties and their start-up presets are as they were.
    EXPECT_EQ(11.0, pump->params[kConcA].val.d);
    EXPECT_EQ(33.0, pump->params[kConcC].val.d);
    EXPECT_EQ(1.0, pump->params[kFlow].val.d);
    EXPECT_EQ(4.0, pump->params[kFlow].preset.d);

    CTL_InsertRow(c.get(), 0, 0, CTLROW_NORMAL, 0, nullptr);
    // These cells were already corrected by the first check, so only the -3 written next needs a
    // correction in this row.
    std::memcpy(c->rows[0].cells, cells, sizeof cells);
    c->rows[0].cells[2] = D(-3);
    CTL_InsertRow(c.get(), 1, 1, CTLROW_NORMAL, 0, nullptr);
    EXPECT_EQ(0, CTL_CheckAllRows(c.get(), &devs.list));
    EXPECT_EQ(0.0, AsD(c->rows[0].cells[2]));
    // One validation came from the single check above and one from each of the two rows: a
    // corrected first row does not stop the check of the second.
    EXPECT_EQ(3u, r.validated.size());
    // A null configuration passes here, whereas CTL_CheckIO returns 0 for one.
    EXPECT_EQ(1, CTL_CheckRowValues(nullptr, &devs.list, cells, 0));
}

TEST(ControlValidation, ActionTableNeedsSignalsInAndProgrammableOut) {
    Recorder r;
    Devices devs;
    devs.Add(MakePump(r, L"P", false));
    Config c;
    EXPECT_EQ(1, CTL_CheckIO(c.get(), &devs.list));
    // The initialisers start with enable, device index and property index. Flow is accepted as an
    // input because it is a signal; kValve is accepted as an output but refused as an input below.
    c->inputs[1] = {1, 0, kFlow, 8, DVT_DOUBLE};
    c->outputs[2] = {1, 0, kValve, 4, DVT_UINT};
    EXPECT_EQ(1, CTL_CheckIO(c.get(), &devs.list));
    c->inputs[3] = {1, 0, kValve, 4, DVT_UINT};
    EXPECT_EQ(0, CTL_CheckIO(c.get(), &devs.list));
    // Disabled entries are skipped. Switching this one off leaves outputs[0] as the only possible
    // cause of the next failure.
    c->inputs[3].enable = 0;
    c->outputs[0] = {1, 0, kName, 8, DVT_TEXT};
    EXPECT_EQ(0, CTL_CheckIO(c.get(), &devs.list));
    c->outputs[0] = {1, 4, kFlow, 8, DVT_DOUBLE};
    EXPECT_EQ(0, CTL_CheckIO(c.get(), &devs.list));
    c->outputs[0].enable = 0;
    uint32_t bad = 0;
    EXPECT_EQ(1, CTL_CheckConfig(c.get(), &devs.list, &bad));
    // The pump supplies a single signal, so 40 is out of range; the same configuration passed one
    // line earlier.
    c->fraction.SID = 40;
    EXPECT_EQ(0, CTL_CheckConfig(c.get(), &devs.list, &bad));
    EXPECT_EQ(0, CTL_CheckIO(nullptr, &devs.list));
}

// Detector (2 signals), pump (Flow is its one signal), detector (3 signals).
struct ThreeDevices {
    Recorder r;
    Devices devs;
    DeviceContext* d[3];
    ThreeDevices() {
        d[0] = devs.Add(MakeDetector(2));
        d[1] = devs.Add(MakePump(r, L"P", false));
        d[2] = devs.Add(MakeDetector(3));
    }
    // Exchanges only the list entries. CTL_SwapDevices must run before it, because remapping
    // counts signals in the old device order.
    void Swap(int a, int b) { std::swap(devs.list.items[a], devs.list.items[b]); }
};

TEST(ControlValidation, ReferencesFollowDevicesThatMoveUpAndDown) {
    ThreeDevices t;
    ASSERT_NE(nullptr, t.d[2]);
    Config c;
    AddColumn(c.get(), L"Flow", 1, kFlow, DVT_DOUBLE);
    AddColumn(c.get(), L"Actions", 1, CTL_ACTION_COLUMN, DVT_UINT);
    c->fraction.SID = 4;  // the second signal of the last detector
    c->fraction.FCID = 2;
    c->inputs[0] = {1, 2, 0, 8, DVT_DOUBLE};
    c->outputs[1] = {1, 1, kValve, 4, DVT_UINT};
    ASSERT_EQ(1, CTL_BindColumns(c.get(), &t.devs.list, nullptr));

    // Move the pump up: the configuration first, then the list.
    ASSERT_EQ(0, CTL_SwapDevices(c.get(), &t.devs.list, 0, 1));
    t.Swap(0, 1);
    EXPECT_EQ(0u, c->columns[0].didx);
    // placeholder
    EXPECT_EQ(4, c->fraction.SID);  // 1 + 2 + offset 1
    EXPECT_EQ(2, c->fraction.FCID);
    ASSERT_EQ(1, CTL_BindColumns(c.get(), &t.devs.list, nullptr));
    EXPECT_EQ(t.d[1], c->columns[1].guid);
    // The last detector moves up behind the pump.
    ASSERT_EQ(0, CTL_SwapDevices(c.get(), &t.devs.list, 1, 2));
    t.Swap(1, 2);
    EXPECT_EQ(1u, c->inputs[0].didx);
    EXPECT_EQ(1, c->fraction.FCID);
    EXPECT_EQ(2, c->fraction.SID);  // pump's 1 signal, then offset 1
    // And back again.
    ASSERT_EQ(0, CTL_SwapDevices(c.get(), &t.devs.list, 1, 2));
    t.Swap(1, 2);
    ASSERT_EQ(0, CTL_SwapDevices(c.get(), &t.devs.list, 0, 1));
    t.Swap(0, 1);
    EXPECT_EQ(1u, c->columns[0].didx);
    EXPECT_EQ(1u, c->columns[1].didx);
    EXPECT_EQ(4, c->fraction.SID);
    EXPECT_EQ(2, c->fraction.FCID);
    EXPECT_EQ(2u, c->inputs[0].didx);
    EXPECT_EQ(1u, c->outputs[1].didx);
    ASSERT_EQ(1, CTL_BindColumns(c.get(), &t.devs.list, nullptr));
    EXPECT_EQ(&t.d[1]->params[kFlow], CTL_GetColumnParam(c.get(), &t.devs.list, 0));
    EXPECT_EQ(t.d[1], c->columns[1].guid);
}

TEST(ControlValidation, RemovingDevicesRewritesOrDropsReferences) {
    ThreeDevices t;
    Config c;
    AddColumn(c.get(), L"Flow", 1, kFlow, DVT_DOUBLE);
    c->fraction.SID = 4;
    c->fraction.FCID = 2;
    c->inputs[0] = {1, 2, 0, 8, DVT_DOUBLE};
    c->outputs[1] = {1, 1, kValve, 4, DVT_UINT};
    EXPECT_EQ(0, CTL_UsesDevice(c.get(), &t.devs.list, 0));
    EXPECT_EQ(1, CTL_UsesDevice(c.get(), &t.devs.list, 2));
    EXPECT_EQ(1, CTL_SignalOfDevice(4, &t.devs.list, 2));
    EXPECT_EQ(-1, CTL_RemapSignalOnRemove(6, &t.devs.list, 0));  // beyond the last signal

    // The first detector goes: everything above it moves down.
    ASSERT_EQ(0, CTL_RemoveDevice(c.get(), &t.devs.list, 0));
    DEV_RemoveFromList(0, &t.devs.list);
    EXPECT_EQ(0u, c->columns[0].didx);
    EXPECT_EQ(2, c->fraction.SID);
    EXPECT_EQ(1, c->fraction.FCID);
    EXPECT_EQ(1u, c->inputs[0].didx);
    EXPECT_EQ(0u, c->outputs[1].didx);
    ASSERT_EQ(1, CTL_BindColumns(c.get(), &t.devs.list, nullptr));
    EXPECT_EQ(&t.d[1]->params[kFlow], CTL_GetColumnParam(c.get(), &t.devs.list, 0));

    // The detector holding the fraction signal goes.
    ASSERT_EQ(0, CTL_RemoveDevice(c.get(), &t.devs.list, 1));
    DEV_RemoveFromList(1, &t.devs.list);
    EXPECT_EQ(-1, c->fraction.SID);
    EXPECT_EQ(-1, c->fraction.FCID);
    EXPECT_EQ(0, c->inputs[0].enable);
    EXPECT_EQ(1u, c->columnCount);
    EXPECT_EQ(1, CTL_HasContent(c.get()));
    ASSERT_EQ(0, CTL_RemoveAllDevices(c.get()));
    EXPECT_EQ(0, CTL_HasContent(c.get()));
    EXPECT_EQ(0u, c->columnCount);
}

TEST(ControlValidation, SignalRemapEdges) {
    ThreeDevices t;
    EXPECT_EQ(-1, CTL_RemapSignalOnSwap(-1, &t.devs.list, 0, 1));
    EXPECT_EQ(-1, CTL_RemapSignalOnSwap(6, &t.devs.list, 0, 1));
    EXPECT_EQ(3, CTL_RemapSignalOnSwap(3, &t.devs.list, 0, 7));
    EXPECT_EQ(0, CTL_RemapSignalOnSwap(2, &t.devs.list, 0, 1));  // the pump's signal moves to the front
    EXPECT_EQ(1, CTL_RemapSignalOnSwap(0, &t.devs.list, 0, 1));
    EXPECT_EQ(4, CTL_RemapSignalOnSwap(0, &t.devs.list, 0, 2));
    EXPECT_EQ(3, CTL_RemapSignalOnRemove(3, &t.devs.list, 9));
    EXPECT_EQ(1, CTL_RemapSignalOnRemove(1, &t.devs.list, 2));
    DeviceList empty{0, nullptr};
    EXPECT_EQ(-1, CTL_RemapSignalOnRemove(0, &empty, 0));
}

TEST(ControlValidation, GroupItemCallbackCopiesAndPrints) {
    CtlGroupItem item{1, 2, 3, 5};
    void* slot = nullptr;
    ASSERT_EQ(1, CTL_GroupItemProc(&slot, 0 /* create */, &item));
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(0, std::memcmp(slot, &item, sizeof item));
    char buf[64] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    CTL_GroupItemProc(&slot, 2 /* print */, f);
    fclose(f);
    EXPECT_STREQ("uu=1,didx=2,pidx=3,g=5", buf);
    CTL_GroupItemProc(&slot, 1 /* free */, nullptr);
    EXPECT_EQ(nullptr, slot);
}

}  // namespace
