// The records every registry row declares, against what its instrument's
// documentation names and sizes: the labels of the user's and the advanced
// texts (the keys a stored record is found by) and the characters each text
// record keeps.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"

namespace {

using Device = std::unique_ptr<DeviceContext, int (*)(DeviceContext*)>;

// A null id becomes an empty string, because a std::wstring must not be built from a null pointer.
std::wstring IdOf(const DriverRegistryEntry& e) {
    DeviceInfo info;
    DEV_CallInfo(e.info, &info);
    return info.id ? info.id : L"";
}

// Every registry row by its id, created once per test.
std::map<std::wstring, Device> CreateAll() {
    // The id is the key, so emplace keeps the first row of an id and drops a second one, whose
    // device is then released through DEV_Free.
    std::map<std::wstring, Device> rows;
    // The table carries no count: a row with a null info ends it.
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e)
        rows.emplace(IdOf(*e), Device(DEV_Create(e->create), DEV_Free));
    return rows;
}

// One line of the label table: every id in ids is checked for the same record index and label, so
// models with the same layout share a line.
struct Labelled {
    std::vector<const wchar_t*> ids;
    int record;
    const wchar_t* label;
};

// Must stand above kLabels and kSized, which copy this list while they are initialised in the
// order they are written.
const std::vector<const wchar_t*> kMolaFamily = {L"MOLA",  L"MOLA20",        L"MOLALAMPTEST", L"MOLASHTTEST",
                                                 L"QOZ18", L"QOZ18LAMPTEST", L"QOZ20",        L"QOZ25"};

// Which text comes first differs by model, so indices can't be carried over from another line: the
// MOLA rows have the user's text at 81 and the advanced one at 82, while VIVO7000 has the advanced
// one at 59 and the user's at 60.
const Labelled kLabels[] = {
    {kMolaFamily, 81, L"User specification"},
    {kMolaFamily, 82, L"Adv. specification"},
    {{L"QOZ", L"DUNOK-QOZ"}, 37, L"Adv. specification"},
    {{L"LUMA20", L"LUMAG20"}, 67, L"Adv. specification"},
    {{L"LUMA20", L"LUMAG20"}, 68, L"User specification"},
    {{L"VIVO7000"}, 59, L"Adv. specification"},
    {{L"VIVO7000"}, 60, L"User specification"},
    {{L"NVLM7000"}, 90, L"User specification"},
    {{L"NVVA7000", L"NVDA7000", L"NVDC7000", L"NVDR7000"}, 59, L"User specification"},
    {{L"NVVA7000", L"NVDA7000", L"NVDC7000", L"NVDR7000"}, 60, L"Adv. specification"},
    {{L"NVO7000", L"RQ12"}, 50, L"User specification"},
    {{L"NVO7000", L"RQ12"}, 51, L"Adv. specification"},
    {{L"NVD7000"}, 51, L"User specification"},
    {{L"NVD7000"}, 52, L"Adv. specification"},
    {{L"ZEZ7000"}, 69, L"User specification"},
    {{L"ZEZ7000"}, 70, L"Adv. specification"},
    {{L"NVP7000"}, 72, L"User specification"},
    {{L"NVP7000"}, 73, L"Adv. specification"},
};

TEST(RegistryRecords, TheUsersAndTheAdvancedTextsCarryTheirDocumentedLabels) {
    const auto rows = CreateAll();
    for (const Labelled& l : kLabels) {
        for (const wchar_t* id : l.ids) {
            SCOPED_TRACE(testing::Message() << "row " << std::wstring(id) << ", record " << l.record);
            const auto it = rows.find(id);
            ASSERT_NE(it, rows.end());
            const DeviceContext* dev = it->second.get();
            ASSERT_NE(dev, nullptr);
            // The index is checked before params is read with it. A failed ASSERT ends the whole
            // test, while a wrong label or type below is only recorded and the loop goes on.
            ASSERT_LT(l.record, dev->paramCount);
            // The std::wstring makes this a comparison of characters; two plain pointers would be
            // compared by address.
            EXPECT_EQ(std::wstring(dev->params[l.record].label), l.label);
            EXPECT_EQ(dev->params[l.record].type, uint32_t(DVT_TEXT));
        }
    }
}

// A text block of N bytes in the documentation holds N/2 characters, the
// terminator included; the records below are filled in place, so their
// buffers keep exactly that many whatever a wide character's size.
struct Sized {
    std::vector<const wchar_t*> ids;
    std::vector<int> records;
    unsigned chars;
};

// Each line stands for all its ids with all its records: the first gives 8 ids times 3 records, 24
// expectations of 17 characters. A pair listed here must not be in kByContent as well, or it is
// skipped below and the final count falls short.
const Sized kSized[] = {
    {kMolaFamily, {81, 82, 83}, 17},
    {kMolaFamily, {85, 86}, 33},
    {kMolaFamily, {96}, 10240},
    {{L"QOZ", L"DUNOK-QOZ"}, {37, 38, 40}, 17},
    {{L"LUMA20", L"LUMAG20"}, {67}, 33},
    {{L"LUMA20", L"LUMAG20"}, {68, 70, 72}, 17},
    {{L"LUMA20", L"LUMAG20"}, {81}, 8192},
    {{L"VIVO7000"}, {59}, 33},
    {{L"VIVO7000"}, {58, 60, 61}, 17},
    {{L"VIVO7000"}, {79}, 8192},
    {{L"NVLM7000"}, {90}, 21},
    {{L"NVVA7000", L"NVDA7000", L"NVDC7000", L"NVDR7000"}, {59, 60}, 21},
    {{L"NVO7000", L"RQ12"}, {50, 51}, 21},
    {{L"NVD7000"}, {51, 52}, 21},
    {{L"ZEZ7000"}, {69, 70}, 21},
    {{L"ZEZ7000"}, {45}, 16},
    {{L"NVP7000"}, {72, 73}, 21},
    {{L"ORVAN-KESTREL"}, {20}, 16},
    {{L"ORVAN-KESTREL"}, {32}, 512},
    {{L"DUNOK-CCD"}, {31}, 512},
    {{L"DUNOK-RI", L"VANTU-RI"}, {41}, 512},
    {{L"DUNOK-CCD", L"DUNOK-RI", L"VANTU-RI", L"DUNOK03", L"DUNOK04"}, {2}, 10},
    {{L"DUNOK04"}, {20}, 101},
    {{L"GANTRO1000"}, {6}, 64},
    {{L"GANTRO1000"}, {7}, 8},
    {{L"WEZO2800"}, {16, 17}, 64},
    {{L"WEZO2800"}, {18, 19}, 8},
    {{L"ALMEMO2490"}, {3, 4}, 128},
    {{L"ICPC"}, {43}, 32},
};

// Texts that take the length of what they hold (a path, a host, a report
// line, a list of values): their stored length is their text's.
const std::set<std::pair<std::wstring, int>> kByContent = {
    {L"BAROVEL1", 52},   {L"NVDC7000", 109},  {L"NVDR7000", 109},   {L"NVVA7000", 63},   {L"NVP7000", 43},
    {L"DUNOK-RI", 20},   {L"VANTU-RI", 20},   {L"PING-DEVICE", 1},  {L"R-TESTER", 9},    {L"TEST-DEVICE", 1},
    {L"TEST-DEVICE", 8}, {L"TEST-DEVICE", 9}, {L"SYS-DEVICE", 30},  {L"SYS-DEVICE", 31}, {L"SYS-DEVICE", 32},
    {L"SYS-DEVICE", 33}, {L"SYS-DEVICE", 34}, {L"SYS-DEVICE", 35},  {L"SYS-DEVICE", 36}, {L"SYS-DEVICE", 37},
};

// Works in both directions: each text record found must be in one of the two tables, and each pair
// expected from kSized must be met in some row.
TEST(RegistryRecords, EveryTextRecordKeepsTheCharactersItsBlockIsDocumentedWith) {
    const auto rows = CreateAll();
    std::map<std::pair<std::wstring, int>, unsigned> expected;
    for (const Sized& s : kSized)
        for (const wchar_t* id : s.ids)
            for (int r : s.records) expected[{id, r}] = s.chars;
    size_t checked = 0;
    for (const auto& [id, dev] : rows) {
        ASSERT_NE(dev, nullptr) << std::wstring(id);
        for (int i = 0; i < dev->paramCount; ++i) {
            const ParamRecord& rec = dev->params[i];
            if (rec.type != DVT_TEXT) continue;
            SCOPED_TRACE(testing::Message() << "row " << id << ", record " << i << " \"" << rec.label << "\"");
            if (kByContent.count({id, i})) continue;
            const auto it = expected.find({id, i});
            if (it == expected.end()) {
                ADD_FAILURE() << "a text record the table does not know";
                // There is no expected size to compare with, so the record is reported and the
                // scan goes on to the next one.
                continue;
            }
            // Counted before the size is compared, so a wrong size fails on its own and does not
            // also upset the final count.
            ++checked;
            // The division below rounds down: with a wchar_t of 4 bytes, a length of 70 would pass
            // for 17 characters without this check.
            EXPECT_EQ(rec.val.blob.len % sizeof(wchar_t), 0u);
            EXPECT_EQ(rec.val.blob.len / sizeof(wchar_t), it->second);
        }
    }
    // Each pair is met at most once, so the numbers agree only if all were found. A misspelt id,
    // an index past paramCount or a record that is not DVT_TEXT leaves checked too small.
    EXPECT_EQ(checked, expected.size()) << "a row of the table names a record no registry row has";
}

}  // namespace
