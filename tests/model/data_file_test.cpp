/*
 * Tests the reading and writing of .ch data files against bytes assembled by hand and against
 * records built from a simulated run. Helper functions encode items and nest them into a
 * checksummed container, so that damaged, incomplete and older files can be made at will, while a
 * fixture gives each test its own folder, settings and file path. Finished records go through a
 * whole-file write and are read back for comparison. Running analyses go through a start write,
 * then appends that advance the saved counts in the view, then a status stamp. Further tests cover
 * failures, links, file modes, two writers racing for one name, and the reuse of plot memory.
 */
#include "model/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_params.h"
#include "devices/property_values.h"
#include "foundation/crc32.h"
#include "model/meas_station.h"
#include "model/measured_data.h"
#include "model/station_commands.h"
#include "platform/core/winerror.h"
#include "support/kept_pages.h"
#include "support/test_support.h"

using meastest::SettingsScope;
using meastest::Station;

namespace {

// ---- An encoder of container bytes written for the tests, independent of the
// program's writer: the expected bytes are spelled out here.
std::string U16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// Shifts the value out low byte first, so the result doesn't depend on the byte order of the
// machine: 0x123456 gives 56 34 12 00.
std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}
// Takes the bit pattern of the double and emits it low byte first. 0.5 gives six zero bytes, then
// E0 3F, the same bytes the plot style check spells out by hand.
std::string F64(double d) {
    const uint64_t v = std::bit_cast<uint64_t>(d);
    std::string s;
    for (int i = 0; i < 8; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}
// Lays out a named item as type byte, name with its terminator, payload size and payload. The size
// counts the payload only, so an empty node named CTRL takes 1 + 4 + 1 + 4 = 10 bytes, and nested
// nodes have to be built from the inside out.
std::string Item(uint8_t type, const std::string& name, const std::string& payload) {
    return std::string(1, char(type)) + name + std::string(1, '\0') + U32(uint32_t(payload.size())) + payload;
}
// Encodes an item that carries a number instead of a name; the 0x10 bit in the type byte tells the
// two forms apart. Type 11 becomes 0x1B and is followed directly by the four id bytes, with no
// terminator.
std::string IdItem(uint8_t type, uint32_t id, const std::string& payload) {
    return std::string(1, char(0x10 | type)) + U32(id) + U32(uint32_t(payload.size())) + payload;
}
// A node's payload is simply its children laid end to end, so its size field covers their headers
// as well as their values.
std::string Parent(const std::string& name, const std::string& children = "") { return Item(12, name, children); }
// An empty text has a payload of size 0, not a lone terminator, while "S-1" takes four bytes. The
// byte comparisons depend on this difference.
std::string Text(const std::string& name, const std::string& utf8) {
    return Item(1, name, utf8.empty() ? "" : utf8 + std::string(1, '\0'));
}
std::string ItemU32(const std::string& name, uint32_t v) { return Item(7, name, U32(v)); }
std::string ItemI32(const std::string& name, int32_t v) { return Item(6, name, U32(uint32_t(v))); }
std::string ItemU16(const std::string& name, uint16_t v) { return Item(5, name, U16(v)); }
std::string ItemF64(const std::string& name, double v) { return Item(11, name, F64(v)); }

// Builds a whole file with a correct size and checksum, so a test can break the structure inside
// without tripping the checksum first. The header is 116 bytes of zero-padded text plus 2 + 2 + 4
// + 4 bytes, 128 in all. The size and the checksum cover cpart only; fpart is appended outside
// both.
std::string Container(const std::string& cpart, const std::string& fpart = "", uint16_t kind = 0x4843) {
    std::string head = "VELTAR 1.0 CH-file, Platform: WIN32, Created on: Mon Jan  1 00:00:00 2024";
    head.resize(116, '\0');
    uint32_t crc = 0;
    CRC_Init(&crc);
    CRC_Update(&crc, cpart.data(), uint32_t(cpart.size()));
    CRC_Final(&crc);
    return head + U16(kind) + U16(0x0100) + U32(uint32_t(cpart.size())) + U32(crc) + cpart + fpart;
}

// The smallest file the reader accepts, with extra children per section.
std::string Minimal(const std::string& anal = "", const std::string& devs = "", const std::string& plot = "",
                    const std::string& data = "", const std::string& fpart = "") {
    // MET and CTRL are left out here, so the tests that read such a file successfully also show
    // that the reader does without them.
    return Container(Parent("ANAL", anal) + Parent("DEVS", devs) + Parent("PLOT", plot) + Parent("DATA", data),
                     fpart);
}

// Owns one MeasData on the heap for the length of a scope, set up by CH_Init and released by
// CH_Free. The unique_ptr member rules out copies, so a record can't be freed twice through this
// type.
struct Record {
    std::unique_ptr<MeasData> md = std::make_unique<MeasData>();
    Record() {
        *md = MeasData{};
        // EXPECT is used because the fatal ASSERT macros return from the enclosing function and
        // can't be used in a constructor.
        EXPECT_EQ(CH_Init(md.get()), 0);
    }
    ~Record() { CH_Free(md.get()); }
    MeasData* operator->() { return md.get(); }
    MeasData* get() { return md.get(); }
};

// Gives the offset of the first match, or npos when there is none, so callers must test for npos
// before using the result as a position.
size_t Find(const std::string& hay, const std::string& needle) { return hay.find(needle); }

// Gives each test a temporary folder and a settings scope. path and bytesPath name the same file,
// one wide for the functions under test and one narrow for raw byte access. Both are initialized
// from dir, so dir has to stay declared before them.
class DataFile : public ::testing::Test {
protected:
    vtest::TempDir dir;
    SettingsScope settings;
    std::wstring path = dir.wfile(L"run.ch");
    std::string bytesPath = dir.file("run.ch");

    // With 0 here a read replaces the stored plot styles by the defaults from the settings, and
    // the tests that compare styles after a round trip would fail.
    void SetUp() override { settings.get().PlotStyleByFile = 1; }

    // A record as a finished run leaves it: two devices, two plots (one
    // without points), marks of two kinds.
    void BuildRun(Station& st, MeasData* md) {
        // The old name and description are released first because both pointers are overwritten
        // next. wcsdup puts heap copies in their place, since literals couldn't be freed later.
        MTH_FreeNameDescr(&st.method->info);
        st.method->info.name = wcsdup(L"Méthode");
        st.method->info.description = wcsdup(L"two lines\r\nof text");
        std::wcscpy(st.method->analysis.SampleID, L"S-1");
        std::wcscpy(st.method->analysis.Analyst, L"Kim");
        st.method->analysis.AutostopEnable = 1;
        st.method->analysis.AutostopTime = 12.5;
        st.method->analysis.ExStartEnable = 1;
        st.method->analysis.ExStartMode = 2;
        st.method->analysis.MarkEnable = 0;
        st.method->analysis.MarkMode = 2;
        // Gives device 0 four points with y counting up from 100, so y runs 100 to 103 and x runs
        // in steps of 1/60. The exact-byte test and the single-plot test rely on these numbers.
        st.AddPlot(L"Pressure", 0, 4, 100.0);
        st.view.plots[0].style.lineStyle = 2;
        st.AddPlot(L"Empty", -1, 0, 0.0);
        // The arguments are type, param and time. The two marks differ in all three, so swapped
        // fields or swapped marks show up in the comparisons.
        st.AddMark(1, 1, 0.5);
        st.AddMark(5, 3, 0.75);
        // The third argument is the day of the week, ahead of the day of the month, as in a
        // Windows SYSTEMTIME: 5 March 2024 was a Tuesday, hence 2. Each field has a different
        // value, so that an exchange of two fields is noticed.
        st.view.inject = meastest::Stamp(2024, 3, 2, 5, 7, 8, 9, 10, -60, -60);
        st.view.status = RUNST_MANUAL;
        st.view.runStart = 0;
        // Run times are in milliseconds and the record's analysis time is in minutes, so this span
        // of 180000 has to read back as 3.0.
        st.view.runStop = 3 * 60000.0;
        // The station number counts from one while Config counts from zero: station 2 takes its
        // name from Config[1], and the round trip expects 2 together with "Bench".
        settings.get().Default = 2;
        std::wcscpy(settings.get().Config[1].name, L"Bench");
        // A failed ASSERT here returns from BuildRun only. The calling test goes on with whatever
        // the record then holds, and its own checks report the rest.
        ASSERT_EQ(CH_BuildFromRun(&settings.get(), st.method.get(), &st.view, md), 0);
    }
};

// Writes a record, reads it into a second one and compares the two field by field, then writes the
// second one and compares the files. The last step also catches a field that is read and written
// wrongly in ways the field comparisons don't look at.
TEST_F(DataFile, ARecordBuiltFromARunReadsBackEqual) {
    Station st;
    Record out;
    BuildRun(st, out.get());
    ASSERT_EQ(CH_WriteFile(path.c_str(), out.get()), 0);
    // A successful write updates the record passed in: both change flags are cleared and origin
    // takes the path of the file.
    EXPECT_EQ(out->modified, 0);
    EXPECT_EQ(out->unsaved, 0);
    EXPECT_STREQ(out->origin, path.c_str());

    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->fromRun, 0);
    EXPECT_EQ(in->modified, 0);
    EXPECT_STREQ(in->path, path.c_str());
    EXPECT_STREQ(in->origin, path.c_str());
    EXPECT_STREQ(in->method.name, L"Méthode");
    EXPECT_STREQ(in->method.description, L"two lines\r\nof text");
    EXPECT_STREQ(in->methodPath, out->methodPath);
    EXPECT_STREQ(in->programPath, out->programPath);
    EXPECT_STREQ(in->user, out->user);
    EXPECT_STREQ(in->programVersion, L"3.5.15.0");
    EXPECT_STREQ(in->analysis.SampleID, L"S-1");
    EXPECT_STREQ(in->analysis.Analyst, L"Kim");
    EXPECT_EQ(in->analysis.AutostopEnable, 1);
    EXPECT_EQ(in->analysis.AutostopTime, 12.5);
    EXPECT_EQ(in->analysis.ExStartMode, 2);
    EXPECT_EQ(in->analysis.MarkEnable, 0);
    EXPECT_EQ(in->analysis.MarkMode, 2);
    EXPECT_EQ(in->analysisTime, 3.0);
    EXPECT_EQ(in->plotSet.station, 2u);
    EXPECT_STREQ(in->plotSet.stationName, L"Bench");
    EXPECT_EQ(in->plotSet.status, uint32_t(RUNST_MANUAL));
    EXPECT_EQ(std::memcmp(&in->plotSet.inject, &out->plotSet.inject, sizeof(LocalTimeTz)), 0);

    ASSERT_EQ(in->deviceCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const DevSnapshot& a = out->devices[i];
        const DevSnapshot& b = in->devices[i];
        EXPECT_STREQ(a.name, b.name);
        EXPECT_EQ(a.model, b.model);
        // The whole field is compared, not just a string up to its first zero. The identification
        // field holds several strings one after another, and a plain string comparison would stop
        // after the first.
        EXPECT_EQ(std::wmemcmp(a.label, b.label, CH_DEVLABEL_LEN), 0);
        EXPECT_EQ(std::wmemcmp(a.id, b.id, CH_DEVID_LEN), 0);
        EXPECT_EQ(std::wmemcmp(a.cid, b.cid, CH_DEVCID_LEN), 0);
        EXPECT_EQ(a.tdelay, b.tdelay);
        ASSERT_EQ(a.propertyCount, b.propertyCount);
        for (uint16_t k = 0; k < a.propertyCount; ++k) {
            const ParamRecord& p = a.properties[k];
            const ParamRecord& q = b.properties[k];
            SCOPED_TRACE(testing::Message() << "device " << i << " property " << k);
            EXPECT_STREQ(p.label, q.label);
            EXPECT_STREQ(p.suf, q.suf);
            EXPECT_STREQ(p.quant, q.quant);
            EXPECT_STREQ(p.unit, q.unit);
            EXPECT_EQ(p.flags, q.flags);
            EXPECT_EQ(p.type, q.type);
            EXPECT_EQ(p.guit, q.guit);
            // Blob and text values live behind a pointer with a length, so the contents are
            // compared; the pointers themselves differ between two records. Other types keep their
            // value inside the union, where comparing the raw 8 bytes is enough.
            if (p.type == DVT_BLOB || p.type == DVT_TEXT) {
                ASSERT_EQ(p.val.blob.len, q.val.blob.len);
                EXPECT_EQ(std::memcmp(p.val.blob.data, q.val.blob.data, p.val.blob.len), 0);
            } else {
                EXPECT_EQ(std::memcmp(&p.val, &q.val, 8), 0);
            }
            // guid is optional and holds a list of strings, so its extent comes from
            // DEV_MultiStrLength. The null check on the read side has to be fatal, because the
            // next lines read through the pointer.
            if (p.guid) {
                ASSERT_NE(q.guid, nullptr);
                EXPECT_EQ(DEV_MultiStrLength(p.guid), DEV_MultiStrLength(q.guid));
                EXPECT_EQ(std::wmemcmp(p.guid, q.guid, DEV_MultiStrLength(p.guid)), 0);
            }
        }
    }

    ASSERT_EQ(in->plotSet.plotCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const PlotRecord& a = out->plotSet.plots[i];
        const PlotRecord& b = in->plotSet.plots[i];
        EXPECT_EQ(a.idx, b.idx);
        EXPECT_STREQ(a.label, b.label);
        EXPECT_STREQ(a.legend, b.legend);
        EXPECT_STREQ(a.quantity, b.quantity);
        EXPECT_STREQ(a.unit, b.unit);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.deviceIndex, b.deviceIndex);
        EXPECT_EQ(std::memcmp(&a.style, &b.style, sizeof a.style), 0);
        EXPECT_EQ(a.count, b.count);
        // A plot that was read has arrays of exactly the size of its points, with no room to
        // spare.
        EXPECT_EQ(b.capacity, b.count);
        for (uint32_t k = 0; k < a.count; ++k) {
            EXPECT_EQ(a.x[k], b.x[k]);
            EXPECT_EQ(a.y[k], b.y[k]);
        }
    }
    EXPECT_EQ(in->plotSet.plots[1].deviceIndex, -1);
    EXPECT_EQ(in->plotSet.plots[1].x, nullptr);

    ASSERT_EQ(in->plotSet.markCount, 2u);
    for (uint32_t j = 0; j < 2; ++j) {
        const MarkRecord& a = out->plotSet.marks[j];
        const MarkRecord& b = in->plotSet.marks[j];
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.param, b.param);
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(a.color, b.color);
        // The expected index is the position in the list, not a value copied from the first
        // record.
        EXPECT_EQ(b.idx, j);
        EXPECT_STREQ(a.comment, b.comment);
    }

    // Written again, the file is the same apart from the creation date.
    const std::wstring again = dir.wfile(L"again.ch");
    ASSERT_EQ(CH_WriteFile(again.c_str(), in.get()), 0);
    std::string first = vtest::ReadFileBytes(bytesPath), second = vtest::ReadFileBytes(dir.file("again.ch"));
    ASSERT_EQ(first.size(), second.size());
    // The first 116 bytes are the text that holds the creation date, so they are skipped. The rest
    // has to match to the byte, checksum included, which works because the date lies outside the
    // checksummed part.
    EXPECT_EQ(first.substr(116), second.substr(116));
}

// Pins the layout on disk. A change made to the writer and the reader alike would still pass the
// round trip, but files written earlier would no longer be understood; this test fails in that
// case.
TEST_F(DataFile, TheFieldsThatMatterHaveTheirExactBytes) {
    Station st;
    Record md;
    BuildRun(st, md.get());
    ASSERT_EQ(CH_WriteFile(path.c_str(), md.get()), 0);
    const std::string b = vtest::ReadFileBytes(bytesPath);
    ASSERT_GT(b.size(), 128u);

    // Header: text, kind "CH", version 1.0, CPART size and its CRC.
    EXPECT_EQ(b.compare(0, 49, "VELTAR 1.0 CH-file, Platform: WIN32, Created on: "), 0);
    // The length is given explicitly because the bytes contain a zero, at which a string built
    // from a bare literal would end. The same holds for the other binary literals in these tests.
    EXPECT_EQ(b.substr(116, 4), std::string("\x43\x48\x00\x01", 4));
    const uint32_t cpart = uint32_t(uint8_t(b[120])) | uint32_t(uint8_t(b[121])) << 8 |
                           uint32_t(uint8_t(b[122])) << 16 | uint32_t(uint8_t(b[123])) << 24;
    // A finished record is written entirely into the checksummed part, so nothing follows it and
    // its size is the file size less the 128 header bytes.
    EXPECT_EQ(cpart, b.size() - 128);
    uint32_t crc = 0;
    CRC_Init(&crc);
    CRC_Update(&crc, b.data() + 128, cpart);
    CRC_Final(&crc);
    EXPECT_EQ(b.substr(124, 4), U32(crc));

    // The top items in their order.
    size_t last = 0;
    for (const char* name : {"MET", "ANAL", "DEVS", "PLOT", "CTRL", "DATA"}) {
        // Searching for type byte, name and terminator together keeps a section name inside some
        // text from being taken for the section itself.
        const size_t at = Find(b, std::string(1, '\x0C') + name + std::string(1, '\0'));
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // After the loop last is the offset of DATA. CTRL is expected as an empty node of 10 bytes
    // directly before it, with nothing in between.
    EXPECT_EQ(Find(b, Parent("CTRL")), last - Parent("CTRL").size());

    // Texts: UTF-8 with the terminator.
    EXPECT_NE(Find(b, Item(1, "name", "M\xC3\xA9thode" + std::string(1, '\0'))), std::string::npos);

    // The whole analysis node.
    const std::string anal =
        Parent("ANAL", Text("id", "S-1") + Text("descr", "") + Text("analyst", "Kim") + Text("note", "") +
                           Parent("autostop", ItemI32("enable", 1) + ItemF64("time", 12.5)) +
                           Parent("exstart", ItemI32("enable", 1) + ItemU16("mode", 2)) +
                           Parent("mark", ItemI32("enable", 0) + ItemU16("mode", 2)));
    // Because the node's own size is part of the match, one additional, missing or reordered child
    // makes the search fail. Empty texts are still written, with a size of 0.
    EXPECT_NE(Find(b, anal), std::string::npos);

    // Injection time: 8 x u16, i32 bias, i32 daylight bias.
    const std::string inject("\xE8\x07\x03\x00\x02\x00\x05\x00\x07\x00\x08\x00\x09\x00\x0A\x00"
                             "\xC4\xFF\xFF\xFF\xC4\xFF\xFF\xFF",
                             24);
    EXPECT_NE(Find(b, Item(3, "inject", inject)), std::string::npos);

    // Plot style block: line style 2, line width 0.5 at byte 8, colour
    // 0x0000CC at byte 16, point size 1.0 at byte 32.
    std::string style(40, '\0');
    // All 40 bytes take part in the match, so the bytes not set here, including the gap between
    // the line style and the line width, have to be zero in the file.
    style[0] = 2;
    style.replace(8, 8, std::string("\x00\x00\x00\x00\x00\x00\xE0\x3F", 8));
    style[16] = char(0xCC);
    style.replace(32, 8, std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
    EXPECT_NE(Find(b, Item(3, "gstyle", style)), std::string::npos);

    // A plot without a device; the stop status.
    EXPECT_NE(Find(b, Item(7, "didx", std::string("\xFF\xFF\xFF\xFF", 4))), std::string::npos);
    EXPECT_NE(Find(b, ItemU32("dstatus", RUNST_MANUAL)), std::string::npos);

    // A device label: the whole 64-character field and one more zero byte.
    EXPECT_NE(Find(b, Item(1, "label", "Det1" + std::string(61, '\0'))), std::string::npos);
    // The identification list as a field of 120 characters.
    std::string id("TD-1\0rev B\0fw 2.0\0SN42\0", 23);
    // The four strings with their terminators take 5 + 6 + 7 + 5 = 23 bytes. Zeros fill the field
    // to 120, and one more zero byte makes 121.
    id.resize(121, '\0');
    EXPECT_NE(Find(b, Item(1, "id", id)), std::string::npos);

    // Points of plot 0: x values, then y values; plot 1 has none.
    std::string points;
    // The id of the block is the index of the plot, and its payload is 8 doubles, or 64 bytes. The
    // count isn't stored in the block but follows from its size: 64 / 16 = 4 points.
    for (int k = 0; k < 4; ++k) points += F64(k / 60.0);
    for (int k = 0; k < 4; ++k) points += F64(100.0 + k);
    EXPECT_NE(Find(b, IdItem(11, 0, points)), std::string::npos);
    // 0x1B is type 11 with the id bit set, followed here by id 1. An empty plot gets no block at
    // all, rather than one of size 0.
    EXPECT_EQ(Find(b, std::string("\x1B\x01\x00\x00\x00", 5)), std::string::npos);

    // Marks: one node each, then the compact list of 16 bytes a mark.
    const std::string firstMark =
        Parent("mark", ItemU32("idx", 0) + ItemU32("type", 1) + ItemU32("param", 1) + ItemF64("time", 0.5) +
                           ItemU32("color", 0x123456) + ItemU32("flags", 0) + Text("cmnt", "mark 0"));
    EXPECT_NE(Find(b, firstMark), std::string::npos);
    const std::string compact =
        U32(1) + U32(1) + F64(0.5) + U32(5) + U32(3) + F64(0.75);
    // An entry holds type, param and time, 4 + 4 + 8 bytes, so two marks make a payload of 32.
    // Index, colour, flags and comment are only in the full nodes checked above.
    const size_t list = Find(b, IdItem(3, CH_MARK_BLOCK_ID, compact));
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(list + IdItem(3, CH_MARK_BLOCK_ID, compact).size(), b.size());  // the last item of the file
}

TEST_F(DataFile, EmptyRecordWritesAnEmptyDataNode) {
    Record md;
    ASSERT_EQ(CH_WriteFile(path.c_str(), md.get()), 0);
    const std::string b = vtest::ReadFileBytes(bytesPath);
    // DATA is still written when there are no points or marks, and it comes last, so the file ends
    // with its 10 bytes. The reader needs the node: a file without it is refused in
    // BrokenStructureIsRefused.
    EXPECT_EQ(b.substr(b.size() - Parent("DATA").size()), Parent("DATA"));
    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->plotSet.plotCount, 0u);
    EXPECT_EQ(in->plotSet.markCount, 0u);
    EXPECT_EQ(in->deviceCount, 0u);
    EXPECT_EQ(CH_WriteFile(nullptr, md.get()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CH_ReadFile(path.c_str(), nullptr), ERROR_INVALID_HANDLE);
}

// Plot types alternate so that the test can tell a separate counter for each type from one shared
// counter when the defaults are handed out.
TEST_F(DataFile, StoredStylesGiveWayToTheDefaultsUnlessKept) {
    Record md;
    GraphPlotStyle own = VSL_DefaultPlotStyle();
    own.lineColor = 0xABCDEF;
    for (uint32_t type : {1u, 2u, 1u, 2u, 1u})
        ASSERT_EQ(CH_AddPlot(md.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &own, type, 0, nullptr, nullptr), 0);
    ASSERT_EQ(CH_WriteFile(path.c_str(), md.get()), 0);
    settings.get().PlotStyleByFile = 0;
    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    const ProgramSettings& s = settings.get();
    // Defaults are picked by the plot's rank among the plots of its own type. Plots 0, 2 and 4 are
    // of type 1 and take DefPlotStyle[0], [1] and [2]; plots 1 and 3 are of type 2 and take
    // DefPlot2Style[0] and [1].
    EXPECT_EQ(in->plotSet.plots[0].style.lineColor, s.DefPlotStyle[0].lineColor);
    EXPECT_EQ(in->plotSet.plots[1].style.lineStyle, s.DefPlot2Style[0].lineStyle);
    EXPECT_EQ(in->plotSet.plots[2].style.lineColor, s.DefPlotStyle[1].lineColor);
    EXPECT_EQ(in->plotSet.plots[3].style.lineColor, s.DefPlot2Style[1].lineColor);
    EXPECT_EQ(in->plotSet.plots[4].style.lineColor, s.DefPlotStyle[2].lineColor);
    settings.get().PlotStyleByFile = 1;
    // The same file is read again into a record that is already filled. The stored colour comes
    // back, so the earlier read replaced the style in memory only.
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->plotSet.plots[4].style.lineColor, 0xABCDEFu);
}

// Follows a backup through a whole run: start write, three appends, one append with nothing to
// add, and the final status. The reader then has to join the separate blocks into one series for
// each plot.
TEST_F(DataFile, BackupFileGrowsByAppendsAndTakesItsStatusInPlace) {
    Station st;
    st.AddPlot(L"A", 0, 0, 0.0);
    st.AddPlot(L"B", 1, 0, 0.0);
    st.view.status = RUNST_RUNNING;
    ASSERT_EQ(CH_WriteRunFile(path.c_str(), &settings.get(), st.method.get(), &st.view), 0);
    // Starts from a value that isn't expected, so a call that reports success without filling the
    // output is caught.
    uint32_t status = 99;
    ASSERT_EQ(CH_ReadStatus(path.c_str(), &status), 0);
    EXPECT_EQ(status, uint32_t(RUNST_RUNNING));
    // The uneven batches add up to 10 + 5 + 7 = 22 points a plot, and one mark in each round gives
    // params 1, 2 and 3.
    for (uint32_t n : {10u, 5u, 7u}) {
        st.Acquire(0, n);
        st.Acquire(1, n);
        st.AddMark(1, st.view.markCount + 1, 0.01 * n);
        ASSERT_EQ(CH_AppendRunFile(path.c_str(), &st.view), 0);
        // A successful append moves the saved counts up to the current counts. The next append
        // starts from there, so no point is written twice.
        EXPECT_EQ(st.view.plots[0].savedCount, st.view.plots[0].count);
        EXPECT_EQ(st.view.savedMarks, st.view.markCount);
    }
    ASSERT_EQ(CH_AppendRunFile(path.c_str(), &st.view), 0);  // nothing new
    const std::string before = vtest::ReadFileBytes(bytesPath);
    ASSERT_EQ(CH_WriteStatus(path.c_str(), RUNST_AUTOSTOPPED), 0);
    const std::string after = vtest::ReadFileBytes(bytesPath);
    ASSERT_EQ(before.size(), after.size());
    size_t changed = 0;
    // Adding a bool counts the positions that differ. At most one status byte and four checksum
    // bytes may change, which shows that the points and the remaining items are left alone.
    for (size_t k = 0; k < before.size(); ++k) changed += before[k] != after[k];
    EXPECT_LE(changed, 5u);  // the status byte and the CRC
    ASSERT_EQ(CH_ReadStatus(path.c_str(), &status), 0);
    EXPECT_EQ(status, uint32_t(RUNST_AUTOSTOPPED));

    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->plotSet.status, uint32_t(RUNST_AUTOSTOPPED));
    ASSERT_EQ(in->plotSet.plotCount, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const PlotRecord& p = in->plotSet.plots[i];
        ASSERT_EQ(p.count, 22u);
        // x and y share one block, with y directly behind the 22 x values. Only x is the start of
        // an allocation, so y must not be freed on its own.
        EXPECT_EQ(p.y, p.x + 22);
        for (uint32_t k = 0; k < 22; ++k) {
            // The x values run on without a break across the three batches, so a lost, repeated or
            // misplaced block shows up here.
            EXPECT_EQ(p.x[k], k / 60.0);
            EXPECT_EQ(p.y[k], 1000.0 * (i + 1) + k);
        }
    }
    ASSERT_EQ(in->plotSet.markCount, 3u);
    EXPECT_EQ(in->plotSet.marks[2].param, 3u);
    EXPECT_EQ(in->plotSet.marks[2].time, 0.07);
    // The colour is expected from the settings for marks of type 1. In the older-file test marks
    // of type 0 take theirs from MarkStyleExt instead.
    EXPECT_EQ(in->plotSet.marks[2].color, settings.get().MarkStyleMan.color);
}

// Cuts a backup at each possible length after the start write and checks that the reader drops an
// incomplete last block while keeping those before it.
TEST_F(DataFile, BackupCutShortByACrashKeepsEveryWholeBlock) {
    Station st;
    st.AddPlot(L"A", 0, 0, 0.0);
    st.view.status = RUNST_RUNNING;
    ASSERT_EQ(CH_WriteRunFile(path.c_str(), nullptr, st.method.get(), &st.view), 0);
    // This is the length of the part covered by the checksum. Cuts begin here because a shorter
    // file is refused as a whole, as DamagedFilesGiveTheirErrorsAndLeaveNoTrace checks.
    const size_t runFile = vtest::ReadFileBytes(bytesPath).size();
    std::vector<size_t> ends;
    for (uint32_t n : {4u, 6u, 3u}) {
        st.Acquire(0, n);
        ASSERT_EQ(CH_AppendRunFile(path.c_str(), &st.view), 0);
        ends.push_back(vtest::ReadFileBytes(bytesPath).size());
    }
    const std::string whole = vtest::ReadFileBytes(bytesPath);
    // Every length a crash may leave between the run file and the end.
    for (size_t len = runFile; len <= whole.size(); ++len) {
        vtest::WriteFileBytes(bytesPath, whole.substr(0, len));
        // The later conditions overwrite the earlier ones, so the last block that fits decides.
        // One byte short of ends[1] still gives 4 points, and exactly ends[1] gives 4 + 6 = 10.
        uint32_t expected = 0;
        if (len >= ends[0]) expected = 4;
        if (len >= ends[1]) expected = 10;
        if (len >= ends[2]) expected = 13;
        Record in;
        ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0) << len;
        ASSERT_EQ(in->plotSet.plotCount, 1u);
        EXPECT_EQ(in->plotSet.plots[0].count, expected) << len;
        // The status sits in the checksummed part, so a torn tail mustn't affect reading it.
        uint32_t status = 0;
        EXPECT_EQ(CH_ReadStatus(path.c_str(), &status), 0);
        EXPECT_EQ(status, uint32_t(RUNST_RUNNING));
    }
    // The status is still stamped into a torn file, which stays readable.
    vtest::WriteFileBytes(bytesPath, whole.substr(0, ends[1] + 7));
    // The cut lies 7 bytes into the third block, so the two whole blocks leave 10 points, and the
    // stamp may not change that number.
    ASSERT_EQ(CH_WriteStatus(path.c_str(), RUNST_INTERRUPTED), 0);
    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->plotSet.status, uint32_t(RUNST_INTERRUPTED));
    EXPECT_EQ(in->plotSet.plots[0].count, 10u);
}

TEST_F(DataFile, StatusStampKeepsTheBackupsModeNeverFollowsALinkAndLeavesNoTemporary) {
    Station st;
    st.AddPlot(L"A", 0, 0, 0.0);
    st.view.status = RUNST_RUNNING;
    ASSERT_EQ(CH_WriteRunFile(path.c_str(), nullptr, st.method.get(), &st.view), 0);
    st.Acquire(0, 9);
    ASSERT_EQ(CH_AppendRunFile(path.c_str(), &st.view), 0);
    ASSERT_EQ(::chmod(bytesPath.c_str(), 0640), 0);
    // Counts whatever is in the folder, so a temporary file left behind by a stamp raises the
    // number above 1.
    auto entries = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += !e.path().empty();
        return n;
    };

    ASSERT_EQ(CH_WriteStatus(path.c_str(), RUNST_MANUAL), 0);
    struct stat st_file {};
    ASSERT_EQ(::stat(bytesPath.c_str(), &st_file), 0);
    // The mask takes in the set-id and sticky bits as well as the permissions, so none of them may
    // be added by the stamp.
    EXPECT_EQ(st_file.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1u);
    uint32_t status = 0;
    ASSERT_EQ(CH_ReadStatus(path.c_str(), &status), 0);
    EXPECT_EQ(status, uint32_t(RUNST_MANUAL));
    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->plotSet.plots[0].count, 9u);

    // A link at the backup's name (a backup folder shared by a group): the
    // stamped copy takes the link's place, the file it aims at stays.
    const std::string backup = vtest::ReadFileBytes(bytesPath);
    const std::string link = dir.file("link.ch");
    // Stamping needs an existing backup to work on, so its bytes are passed along, unlike in the
    // whole-file version of this check further down.
    vtest::ExpectSavesNeverFollowLinks(
        link, [&] { return CH_WriteStatus(dir.wfile(L"link.ch").c_str(), RUNST_ABORTED) == 0; },
        [&] {
            uint32_t stamped = 0;
            return CH_ReadStatus(dir.wfile(L"link.ch").c_str(), &stamped) == 0 && stamped == RUNST_ABORTED;
        },
        backup);
    // The link and the leftovers of the check are removed so that the count of one entry at the
    // end means the backup alone.
    std::filesystem::remove(link);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".taken") != std::string::npos) std::filesystem::remove(e.path());

    // A read-only backup is not stamped, as opening it for writing would fail.
    ASSERT_EQ(::chmod(bytesPath.c_str(), 0444), 0);
    const std::string before = vtest::ReadFileBytes(bytesPath);
    EXPECT_EQ(CH_WriteStatus(path.c_str(), RUNST_ABORTED), 2);
    // A refused stamp has to leave the contents as they were and create nothing beside them.
    EXPECT_EQ(vtest::ReadFileBytes(bytesPath), before);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(DataFile, PointsSavedAtTheRunStartComeBeforeTheAppendedOnes) {
    Station st;
    st.AddPlot(L"A", 0, 0, 0.0);
    st.Acquire(0, 3);
    st.AddMark(0, 0, 0.01);
    ASSERT_EQ(CH_WriteRunFile(path.c_str(), nullptr, st.method.get(), &st.view), 0);
    // The start write counts as a save: it moves savedCount to 3, so the append below writes
    // points 3 and 4 only. If it stayed at 0, the first three would be in the file twice.
    EXPECT_EQ(st.view.plots[0].savedCount, 3u);
    EXPECT_EQ(st.view.savedMarks, 1u);
    st.Acquire(0, 2);
    st.AddMark(1, 1, 0.04);
    ASSERT_EQ(CH_AppendRunFile(path.c_str(), &st.view), 0);
    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    ASSERT_EQ(in->plotSet.plots[0].count, 5u);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(in->plotSet.plots[0].x[k], k / 60.0);
    // The fifth point overall, 1000 + 4, shows that the appended batch went behind the points of
    // the start write.
    EXPECT_EQ(in->plotSet.plots[0].y[4], 1004.0);
    ASSERT_EQ(in->plotSet.markCount, 2u);
    EXPECT_EQ(in->plotSet.marks[0].time, 0.01);
    EXPECT_EQ(in->plotSet.marks[1].time, 0.04);
}

TEST_F(DataFile, AFailedAppendKeepsItsPointsForTheNextOne) {
    Station st;
    st.AddPlot(L"A", 0, 0, 0.0);
    st.Acquire(0, 5);
    const std::wstring missing = dir.wfile(L"gone.ch");
    // An append doesn't create a missing file. The counts stay at 0, so the five points are still
    // due and go out with the next append that succeeds.
    EXPECT_EQ(CH_AppendRunFile(missing.c_str(), &st.view), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(st.view.plots[0].savedCount, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.ch")));
    // An empty view has nothing to do.
    AcqView empty{};
    // With nothing to save the call succeeds even though the file is missing, so this case is
    // decided before the file matters. A null path is refused all the same, as the next line
    // shows.
    EXPECT_EQ(CH_AppendRunFile(missing.c_str(), &empty), 0);
    EXPECT_EQ(CH_AppendRunFile(nullptr, &empty), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CH_WriteRunFile(path.c_str(), nullptr, nullptr, &st.view), ERROR_INVALID_HANDLE);
}

TEST_F(DataFile, AFailedRunStartKeepsItsPointsUnsaved) {
    Station st;
    st.AddPlot(L"A", 0, 0, 0.0);
    st.Acquire(0, 4);
    st.AddMark(0, 0, 0.01);
    const std::wstring nowhere = dir.wfile(L"no-such-folder/run.ch");
    EXPECT_NE(CH_WriteRunFile(nowhere.c_str(), nullptr, st.method.get(), &st.view), 0);
    // Had the failed write raised these counts, later saves would take the points as written and
    // leave them out.
    EXPECT_EQ(st.view.plots[0].savedCount, 0u);
    EXPECT_EQ(st.view.savedMarks, 0u);
    // A later start write that succeeds still holds every point.
    ASSERT_EQ(CH_WriteRunFile(path.c_str(), nullptr, st.method.get(), &st.view), 0);
    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->plotSet.plots[0].count, 4u);
    EXPECT_EQ(in->plotSet.markCount, 1u);
}

// A snapshot of a running analysis is a file of its own under a new name:
// a name another station holds stays as it is, and the view's saved counts,
// which the backup's appends go on from, stay too.
TEST_F(DataFile, ASnapshotMakesOnlyANewNameAndLeavesTheSavedCounts) {
    Station st;
    st.AddPlot(L"A", 0, 0, 0.0);
    st.Acquire(0, 4);
    st.AddMark(0, 0, 0.01);
    vtest::WriteFileBytes(dir.file("taken.ch"), "another station's snapshot");
    EXPECT_EQ(CH_WriteSnapshotFile(dir.wfile(L"taken.ch").c_str(), nullptr, st.method.get(), &st.view),
              ERROR_FILE_EXISTS);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("taken.ch")), "another station's snapshot");
    ASSERT_EQ(CH_WriteSnapshotFile(dir.wfile(L"snapshot.ch").c_str(), nullptr, st.method.get(), &st.view), 0);
    // The backup goes on from these counts. If a snapshot raised them, the next append would skip
    // four points that the backup doesn't hold.
    EXPECT_EQ(st.view.plots[0].savedCount, 0u);
    EXPECT_EQ(st.view.savedMarks, 0u);
    Record in;
    ASSERT_EQ(CH_ReadFile(dir.wfile(L"snapshot.ch").c_str(), in.get()), 0);
    EXPECT_EQ(in->plotSet.plots[0].count, 4u);
    EXPECT_EQ(in->plotSet.markCount, 1u);
    EXPECT_EQ(CH_WriteSnapshotFile(nullptr, nullptr, st.method.get(), &st.view), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CH_WriteSnapshotFile(dir.wfile(L"x.ch").c_str(), nullptr, nullptr, &st.view), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CH_WriteSnapshotFile(dir.wfile(L"x.ch").c_str(), nullptr, st.method.get(), nullptr),
              ERROR_INVALID_HANDLE);
}

// Damages a good file in several ways and checks which error each gives, and that a failed read
// leaves the caller's record alone.
TEST_F(DataFile, DamagedFilesGiveTheirErrorsAndLeaveNoTrace) {
    Station st;
    Record md;
    BuildRun(st, md.get());
    ASSERT_EQ(CH_WriteFile(path.c_str(), md.get()), 0);
    const std::string good = vtest::ReadFileBytes(bytesPath);
    Record in;
    EXPECT_EQ(CH_ReadFile(dir.wfile(L"none.ch").c_str(), in.get()), ERROR_FILE_NOT_FOUND);

    std::string flipped = good;
    // Byte 200 lies behind the 128-byte header, so the flipped bit falls in the checksummed part
    // and the stored checksum no longer matches.
    flipped[200] ^= 0x40;
    // The intact file is read first so that the record has contents. The failed read below can
    // then be seen to keep its two plots.
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    vtest::WriteFileBytes(bytesPath, flipped);
    EXPECT_EQ(CH_ReadFile(path.c_str(), in.get()), 23);
    EXPECT_EQ(in->plotSet.plotCount, 2u);  // left as it was
    uint32_t status = 0;
    EXPECT_EQ(CH_ReadStatus(path.c_str(), &status), 23);
    // Stamping checks the old checksum before it writes a new one. Otherwise a damaged file would
    // come out with a matching checksum and pass as intact.
    EXPECT_EQ(CH_WriteStatus(path.c_str(), 1), 23);

    // The lengths cover no file content, part of a header, a header alone and cut-off contents.
    // The result is a format error and not 23, so the stored size is compared with the file before
    // the checksum is.
    for (size_t len : {size_t(0), size_t(100), size_t(128), size_t(129), good.size() / 2, good.size() - 1}) {
        vtest::WriteFileBytes(bytesPath, good.substr(0, len));
        EXPECT_EQ(CH_ReadFile(path.c_str(), in.get()), ERROR_BAD_FORMAT) << len;
    }
    std::string kind = good;
    // Byte 116 is the first byte of the kind field, which the checksum doesn't cover, so the kind
    // has to be checked by itself.
    kind[116] = 'X';
    vtest::WriteFileBytes(bytesPath, kind);
    EXPECT_EQ(CH_ReadFile(path.c_str(), in.get()), ERROR_BAD_FORMAT);

    // An item whose header runs past the end of the file.
    vtest::WriteFileBytes(bytesPath, Container(Parent("ANAL") + std::string("\x07long-name", 10)));
    // The last item has its type byte and nine name characters but neither terminator nor size.
    // The checksum is right, so the fault is only met while the items are being walked.
    EXPECT_EQ(CH_ReadFile(path.c_str(), in.get()), 30);
}

// Feeds the reader files with a correct size and checksum but wrong contents: sections missing or
// of the wrong type, counts larger than the items present, and indexes out of order.
TEST_F(DataFile, BrokenStructureIsRefused) {
    const std::string plot = Parent("plot", ItemU16("idx", 1));
    const std::string dev = Parent("dev", Text("name", "x"));
    // A lone mark with index 1 is out of order because the first mark has to carry 0.
    const std::string mark = Parent("mark", ItemU32("idx", 1) + ItemU32("type", 1));
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"no ANAL", Container(Parent("DEVS") + Parent("PLOT") + Parent("DATA"))},
        {"ANAL not a parent", Container(ItemU32("ANAL", 1) + Parent("DEVS") + Parent("PLOT") + Parent("DATA"))},
        {"no DEVS", Container(Parent("ANAL") + Parent("PLOT") + Parent("DATA"))},
        {"no PLOT", Container(Parent("ANAL") + Parent("DEVS") + Parent("DATA"))},
        {"no DATA", Container(Parent("ANAL") + Parent("DEVS") + Parent("PLOT"))},
        {"MET not a parent", Container(ItemU32("MET", 0) + Parent("ANAL") + Parent("DEVS") + Parent("PLOT") +
                                       Parent("DATA"))},
        {"fewer devices", Minimal("", ItemU32("nd", 2) + dev)},
        {"huge device count", Minimal("", ItemU32("nd", 0xFFFFFFFFu) + dev)},
        {"fewer properties", Minimal("", ItemU32("nd", 1) + Parent("dev", ItemU16("np", 3) + Parent("prop")))},
        {"fewer plots", Minimal("", "", ItemU32("np", 2) + plot)},
        {"empty plot", Minimal("", "", ItemU32("np", 1) + Parent("plot"))},
        {"mark out of order", Minimal("", "", "", mark)},
    };
    for (const auto& c : cases) {
        vtest::WriteFileBytes(bytesPath, c.file);
        Record in;
        EXPECT_EQ(CH_ReadFile(path.c_str(), in.get()), ERROR_BAD_FORMAT) << c.what;
        // A refused file leaves no partly read plots in the record, not even when the fault comes
        // after the plots, as in the mark case.
        EXPECT_EQ(in->plotSet.plots, nullptr) << c.what;
    }
    // A file can be readable as data and still have no status. The status calls then report a
    // format error and don't fall back to a default or add the item.
    vtest::WriteFileBytes(bytesPath, Minimal());
    uint32_t status = 0;
    EXPECT_EQ(CH_ReadStatus(path.c_str(), &status), ERROR_BAD_FORMAT);
    EXPECT_EQ(CH_WriteStatus(path.c_str(), 2), ERROR_BAD_FORMAT);
    // The item has the right name and size but type 6, while the writer uses type 7, so the type
    // has to match as well as the name.
    vtest::WriteFileBytes(bytesPath, Minimal("", "", Item(6, "dstatus", U32(4))));
    EXPECT_EQ(CH_ReadStatus(path.c_str(), &status), ERROR_BAD_FORMAT);
    EXPECT_EQ(CH_ReadStatus(dir.wfile(L"none.ch").c_str(), &status), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CH_ReadStatus(path.c_str(), nullptr), ERROR_INVALID_HANDLE);
}

// Reads a hand-made file that differs from what the writer produces today: items left out, shorter
// blocks, other number types and marks stored as times only. It pins down the value that stands in
// for each.
TEST_F(DataFile, OlderAndForeignFilesAreRead) {
    const std::string dev =
        Parent("dev", Text("name", "Old pump") + ItemU32("model", 2) +
                          Item(1, "id", std::string("P-1\0v1\0\0", 8)) + Item(3, "com", std::string(1, '\0')) +
                          ItemU16("np", 1) +
                          Parent("prop", Text("label", "Flow") + ItemU32("flags", DPF_RECORDED) +
                                             Item(3, "type", std::string(1, char(DVT_BLOB))) +
                                             Item(3, "val", std::string("\x05\x06\x07", 3)) +
                                             Item(1, "guid", std::string("a\0b", 3))));
    const std::string plot = Parent("plot", ItemU16("idx", 1) + Text("legend", "Signal") +
                                                Item(3, "gstyle", std::string(12, '\x01')));
    // The block holds x first and then y, so these six values are three points: (0, 5), (1, 6) and
    // (2.5, 7).
    std::string points;
    for (double v : {0.0, 1.0, 2.5, 5.0, 6.0, 7.0}) points += F64(v);
    // Differences here include an injection time of 16 bytes without the two bias fields, an
    // analysis time of 0, a plot count stored as u16, and a mark list that is nothing but doubles.
    const std::string file =
        Minimal(Parent("mark", ItemI32("enable", 0) + ItemU16("mode", 1)), ItemU32("nd", 1) + dev,
                Item(3, "inject", std::string("\xE8\x07\x01\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00", 16)) +
                    ItemF64("analtime", 0.0) + ItemU16("np", 1) + plot,
                IdItem(11, 0, points) + IdItem(11, CH_MARK_BLOCK_ID, F64(0.25) + F64(0.5) + F64(1.5)));
    vtest::WriteFileBytes(bytesPath, file);
    Record in;
    ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
    EXPECT_EQ(in->analysis.MarkEnable, 0);
    EXPECT_EQ(in->analysis.MarkMode, 1);
    ASSERT_EQ(in->deviceCount, 1u);
    const DevSnapshot& d = in->devices[0];
    EXPECT_STREQ(d.name, L"Old pump");
    // The device has no cid item. The name comes from the one-byte com item, which counts from
    // zero, so 0 reads as COM1.
    EXPECT_STREQ(d.cid, L"COM1");
    EXPECT_STREQ(d.label, L"P-1");  // the identification stands in for the label
    // Skips "P-1" and its terminator, four characters, to reach the second string of the
    // identification.
    EXPECT_STREQ(d.id + 4, L"v1");
    ASSERT_EQ(d.propertyCount, 1);
    EXPECT_EQ(d.properties[0].val.blob.len, 3u);
    ASSERT_NE(d.properties[0].guid, nullptr);
    EXPECT_STREQ(d.properties[0].guid + 2, L"b");
    EXPECT_EQ(d.properties[0].guid[3], 0);
    // The stored list "a\0b" has no terminators at its end. Both zeros are supplied in memory, at
    // indexes 3 and 4, so code that walks the list finds its end.
    EXPECT_EQ(d.properties[0].guid[4], 0);  // always ends as a list
    EXPECT_EQ(in->plotSet.inject.time.wYear, 2024);
    EXPECT_EQ(in->plotSet.inject.time.wMilliseconds, 6);
    EXPECT_EQ(in->plotSet.inject.bias, 0);
    ASSERT_EQ(in->plotSet.plotCount, 1u);
    const PlotRecord& p = in->plotSet.plots[0];
    EXPECT_STREQ(p.legend, L"Signal");
    // Both scale factors are missing from the file and come out as 1, not as the 0 of a cleared
    // record.
    EXPECT_EQ(p.sc_xm, 1.0);
    EXPECT_EQ(p.sc_ym, 1.0);
    EXPECT_EQ(p.style.lineWidth, 0.0);  // a short style block is not used
    ASSERT_EQ(p.count, 3u);
    EXPECT_EQ(p.y[0], 5.0);
    // The stored time is 0, so the analysis time is taken from the points instead; 2.5 is the last
    // x value.
    EXPECT_EQ(in->analysisTime, 2.5);
    ASSERT_EQ(in->plotSet.markCount, 3u);
    for (uint32_t j = 0; j < 3; ++j) {
        // The three doubles are only times, so type becomes 0 and param counts up from 1 in file
        // order.
        EXPECT_EQ(in->plotSet.marks[j].type, 0u);
        EXPECT_EQ(in->plotSet.marks[j].param, j + 1);
        EXPECT_EQ(in->plotSet.marks[j].color, settings.get().MarkStyleExt.color);
    }
    EXPECT_EQ(in->plotSet.marks[2].time, 1.5);
}

TEST_F(DataFile, LegendAndSinglePlotReadOnTheirOwn) {
    Station st;
    Record md;
    BuildRun(st, md.get());
    std::wcscpy(md->plotSet.plots[1].legend, L"Zweite Kurve µ");
    ASSERT_EQ(CH_WriteFile(path.c_str(), md.get()), 0);
    PlotRecord plot{};
    ASSERT_EQ(CH_ReadPlotLegend(path.c_str(), 1, &plot), 0);
    EXPECT_STREQ(plot.legend, L"Zweite Kurve µ");
    // Reading the legend doesn't load points, so there is nothing to free after this call.
    EXPECT_EQ(plot.x, nullptr);
    // The file has plots 0 and 1, so index 2 is the first one out of range, and it has an error of
    // its own, distinct from a missing file.
    EXPECT_EQ(CH_ReadPlotLegend(path.c_str(), 2, &plot), 1611);
    EXPECT_EQ(CH_ReadPlotLegend(dir.wfile(L"none.ch").c_str(), 0, &plot), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CH_ReadPlotLegend(path.c_str(), 0, nullptr), ERROR_INVALID_HANDLE);

    PlotRecord bg{};
    // CH_LoadPlot returns 1 for success and 0 for failure, the reverse of the other calls here,
    // where 0 means success.
    ASSERT_EQ(CH_LoadPlot(path.c_str(), 0, &bg), 1);
    EXPECT_STREQ(bg.label, L"Pressure");
    ASSERT_EQ(bg.count, 4u);
    EXPECT_EQ(bg.y, bg.x + 4);
    EXPECT_EQ(bg.y[3], 103.0);
    EXPECT_EQ(CH_LoadPlot(path.c_str(), 5, &bg), 0);  // the old points are freed
    EXPECT_EQ(bg.x, nullptr);
    // x is null by now and freeing null does nothing. The call matters when the check above fails,
    // as the points would otherwise leak; y needs no call because it lies in the same block.
    std::free(bg.x);
}

TEST_F(DataFile, WritingReplacesAFileOnlyWhenComplete) {
    Record md;
    ASSERT_EQ(CH_AddPlot(md.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr), 0);
    ASSERT_EQ(CH_WriteFile(path.c_str(), md.get()), 0);
    ASSERT_EQ(::chmod(bytesPath.c_str(), 0640), 0);
    md->unsaved = 1;
    // Writes over the existing file by folder and name. The checks below show that origin gets the
    // joined path, that the 0640 mode survives and that no second file stays in the folder.
    ASSERT_EQ(CH_WriteFileInDir(dir.wpath().c_str(), L"run.ch", md.get()), 0);
    EXPECT_STREQ(md->origin, (dir.wpath() + L"/run.ch").c_str());
    struct stat st {};
    ASSERT_EQ(::stat(bytesPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "run.ch");
    }
    EXPECT_EQ(files, 1u);
    // A folder that is not there: nothing is created.
    EXPECT_EQ(CH_WriteFile(dir.wfile(L"no/such.ch").c_str(), md.get()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CH_WriteFileInDir(nullptr, L"x.ch", md.get()), ERROR_INVALID_HANDLE);
}

// Two stations save their runs under one new name in one data folder at the
// same moment: one file takes the name, whole, and the other record is told
// so and stays unsaved, its file on the disk untouched by the other's.
TEST_F(DataFile, ANewNameTakenByAnotherWriterIsNeverReplaced) {
    // A single race might happen to run one after the other, so it is repeated, each time under a
    // fresh name that neither writer has taken before.
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        const std::wstring target = dir.wfile(L"race" + std::to_wstring(round) + L".ch");
        Record runs[2];
        int results[2] = {-1, -1};
        for (int s = 0; s < 2; ++s) {
            // Both y values are the station's number, so the file on disk tells which of the two
            // wrote it.
            const double x[] = {0.0, 1.0};
            const double y[] = {static_cast<double>(s), static_cast<double>(s)};
            ASSERT_EQ(CH_AddPlot(runs[s].get(), L"Signal", L"", L"", L"Absorbance", L"mAU", nullptr, 1, 2, x, y), 0);
            runs[s]->unsaved = 1;
        }
        std::atomic<int> ready{0};
        std::thread stations[2];
        for (int s = 0; s < 2; ++s)
            stations[s] = std::thread([&, s] {
                // Each thread reports in and then waits for the other, so that both calls start as
                // close together as possible.
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                // Each thread uses its own record and its own slot of results, and join comes
                // before the slots are read, so no lock is needed.
                results[s] = CH_WriteNewFile(target.c_str(), runs[s].get());
            });
        for (std::thread& t : stations) t.join();
        // Exactly one call may succeed. Two successes would mean that one file replaced the other,
        // and none would mean that both runs lost the name.
        ASSERT_TRUE((results[0] == 0) != (results[1] == 0)) << results[0] << " " << results[1];
        const int winner = results[0] == 0 ? 0 : 1;
        EXPECT_EQ(results[1 - winner], ERROR_FILE_EXISTS);
        EXPECT_EQ(runs[winner]->unsaved, 0);
        EXPECT_EQ(runs[1 - winner]->unsaved, 1) << "the other record is still to be saved";
        Record in;
        ASSERT_EQ(CH_ReadFile(target.c_str(), in.get()), 0);
        ASSERT_EQ(in->plotSet.plotCount, 1u);
        EXPECT_EQ(in->plotSet.plots[0].y[0], static_cast<double>(winner));
    }
    // A name taken before the write, by a file or a folder, is left as it is.
    vtest::WriteFileBytes(dir.file("taken.ch"), "another station's run");
    std::filesystem::create_directory(dir.file("folder.ch"));
    Record md;
    EXPECT_EQ(CH_WriteNewFile(dir.wfile(L"taken.ch").c_str(), md.get()), ERROR_FILE_EXISTS);
    EXPECT_EQ(CH_WriteNewFile(dir.wfile(L"folder.ch").c_str(), md.get()), ERROR_FILE_EXISTS);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("taken.ch")), "another station's run");
    EXPECT_EQ(CH_WriteNewFile(nullptr, md.get()), ERROR_INVALID_HANDLE);
    // Neither the losers of the races nor the refused writes may leave a working file with .~ in
    // its name.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// Closing a data file lends the blocks of its plots to the next file read:
// every point the next read gives is that file's, never an older one's.
TEST_F(DataFile, AClosedFilesPlotPagesServeTheNextRead) {
    vtest::KeptPagesScope kept({16, size_t{256} << 20});
    constexpr uint32_t n = 400'000;  // 6.4 MB a plot: a block of whole huge pages
    uint64_t reused = 0;
    for (int file = 0; file < 3; ++file) {
        SCOPED_TRACE(file);
        std::vector<double> x(n), y(n);
        for (uint32_t i = 0; i < n; ++i) {
            // The file number goes into both series, so points left over from an earlier round in
            // a reused block can't pass for the right ones.
            x[i] = i / 10.0 + file;
            y[i] = (i % 977) * 0.5 - file;
        }
        {
            // The inner scope releases the written record before the read, so its memory isn't
            // held while the file is loaded.
            Record out;
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(CH_AddPlot(out.get(), L"Signal", L"", L"", L"Absorbance", L"mAU", nullptr, 1, n, x.data(),
                                     y.data()),
                          0);
            ASSERT_EQ(CH_WriteFile(path.c_str(), out.get()), 0);
        }
        Record in;
        ASSERT_EQ(CH_ReadFile(path.c_str(), in.get()), 0);
        ASSERT_EQ(in->plotSet.plotCount, 2u);
        for (uint32_t k = 0; k < 2; ++k) {
            const PlotRecord& p = in->plotSet.plots[k];
            ASSERT_EQ(p.count, n);
            EXPECT_EQ(std::memcmp(p.x, x.data(), n * sizeof(double)), 0) << k;
            EXPECT_EQ(std::memcmp(p.y, y.data(), n * sizeof(double)), 0) << k;
        }
        // Two more reuses are expected since the end of the last round, one for each plot. The
        // span covers building and writing the record too, so those steps mustn't add to the
        // count. The first round has no earlier record to compare with and is left out.
        if (file > 0) EXPECT_EQ(kept.Now().reused, reused + 2);
        reused = kept.Now().reused;
    }
}

TEST_F(DataFile, WriteReplacesALinkAndADeviceIsRefused) {
    Station st;
    Record out;
    BuildRun(st, out.get());
    vtest::ExpectSavesNeverFollowLinks(
        dir.file("link.ch"), [&] { return CH_WriteFile(dir.wfile(L"link.ch").c_str(), out.get()) == 0; },
        [&] {
            Record in;
            return CH_ReadFile(dir.wfile(L"link.ch").c_str(), in.get()) == 0;
        });

    // The inode is noted beforehand because a write that goes through a temporary file and a
    // rename would put a plain file in place of the device.
    const unsigned long long node = vtest::InodeOf("/dev/null");
    EXPECT_EQ(CH_WriteFile(L"/dev/null", out.get()), 2);
    EXPECT_TRUE(vtest::IsCharDevice("/dev/null"));
    EXPECT_EQ(vtest::InodeOf("/dev/null"), node);
}

}  // namespace
