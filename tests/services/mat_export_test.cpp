/*
 * Fills a measurement record, exports it as a MAT file and has other programs read the result
 * back. For the plots-only export, the expected JSON is computed from the same record that was
 * written, so the fixture's data can change without a second copy of it here. The full export is
 * instead checked by short Python and Octave scripts that pick out single values. Octave's part is
 * left out where it is not installed, while SciPy is required. Refused paths and a full device are
 * tested for their error codes.
 */
#include <gtest/gtest.h>

#include "platform/core/winerror.h"
#include "services/export_fixture.h"
#include "services/mat_check.h"
#include "services/mat_tree.h"
#include "support/test_support.h"

using exptest::Record;
using exptest::W;

namespace {

// Builds the expected Plots variable in the same field order as the export. The didx field is
// expected as deviceIndex plus one, so index 0 reads back as 1.
std::string PlotsVar(const MeasData& md) {
    std::vector<matcheck::Elem> elems;
    for (uint32_t i = 0; i < md.plotSet.plotCount; ++i) {
        const PlotRecord& p = md.plotSet.plots[i];
        // The lowest byte comes first in the colour row and each byte is scaled to 0..1: 0x0000FF
        // gives [1,0,0].
        const uint32_t c = p.style.lineColor;
        std::vector<double> x(p.x, p.x + p.count), y(p.y, p.y + p.count);
        // wcslen counts wide characters, which equals the UTF-16 length only while the labels stay
        // inside the BMP.
        elems.push_back({{"label", matcheck::Char({1, wcslen(p.label)}, p.label)},
                         {"legend", matcheck::Char({1, wcslen(p.legend)}, p.legend)},
                         {"quant", matcheck::Char({1, wcslen(p.quantity)}, p.quantity)},
                         {"unit", matcheck::Char({1, wcslen(p.unit)}, p.unit)},
                         {"type", matcheck::Num("uint32", {1, 1}, "[" + std::to_string(p.type) + "]")},
                         {"flags", matcheck::Num("uint32", {1, 1}, "[" + std::to_string(p.flags) + "]")},
                         {"didx", matcheck::Num("uint32", {1, 1}, "[" + std::to_string(uint32_t(p.deviceIndex + 1)) + "]")},
                         {"color", matcheck::Num("double", {1, 3},
                                                 matcheck::Doubles({(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                                                    ((c >> 16) & 0xFF) / 255.0}))},
                         {"hidden", matcheck::Num("uint32", {1, 1}, "[" + std::to_string(p.hidden) + "]")},
                         {"x", matcheck::Num("double", {1, p.count}, matcheck::Doubles(x))},
                         {"y", matcheck::Num("double", {1, p.count}, matcheck::Doubles(y))}});
    }
    std::vector<double> marks;
    for (uint32_t i = 0; i < md.plotSet.markCount; ++i) marks.push_back(md.plotSet.marks[i].time);
    // With no plots the struct is 1 x 0 and its list of field names is empty too, not just its
    // elements.
    const std::string plot = matcheck::Struct(
        {1, elems.size()}, elems.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{"label", "legend", "quant", "unit", "type", "flags",
                                                                    "didx", "color", "hidden", "x", "y"},
        elems);
    return matcheck::Struct({1, 1}, {"plot", "marks"},
                            {{{"plot", plot}, {"marks", matcheck::Num("double", {1, marks.size()}, matcheck::Doubles(marks))}}});
}

// Uses EXPECT for both readers, so a failure in SciPy does not hide what Octave says about the
// same file.
void ExpectReaders(const std::string& path, const std::string& expected) {
    const auto scipy = matcheck::Check("scipy", path, expected);
    EXPECT_EQ(0, scipy.status) << scipy.output;
    if (matcheck::HaveOctave()) {
        const auto octave = matcheck::Check("octave", path, expected);
        EXPECT_EQ(0, octave.status) << octave.output;
    }
}

TEST(MatExport, PlotsOnlyReadBackBySciPyAndOctave) {
    vtest::TempDir tmp;
    Record r;
    r.Plot(L"UV \u03bb", L"mV", {0, 0.5, 1}, {1.25, -2, 3e10}, false);
    // A plot without points must come back as 1 x 0 arrays, next to one that has data.
    r.Plot(L"Empty", L"mAU", {}, {});
    r.Marks({0.25, 0.75});
    const std::string path = tmp.file("plots.mat");
    ASSERT_EQ(0, EXP_WriteMatPlots(W(path).c_str(), &r.md));
    const std::string bytes = vtest::ReadFileBytes(path);
    // The length is given because the text starts with a zero byte. These four bytes are the
    // version 0x0100 and the endian mark as a little-endian machine stores them.
    EXPECT_EQ(std::string("\0\x01IM", 4), bytes.substr(124, 4));
    EXPECT_EQ('\0', bytes[110]);
    // The search stops at byte 110, where the header text ends with a zero.
    EXPECT_NE(std::string::npos, bytes.substr(0, 110).find(", Written by: VELTAR v3.5.15.0"));
    ExpectReaders(path, matcheck::Vars({{"Plots", PlotsVar(r.md)}}));
}

TEST(MatExport, EmptyRecordGivesEmptyStructs) {
    vtest::TempDir tmp;
    Record r;
    const std::string path = tmp.file("empty.mat");
    ASSERT_EQ(0, EXP_WriteMatPlots(W(path).c_str(), &r.md));
    ExpectReaders(path, matcheck::Vars({{"Plots", PlotsVar(r.md)}}));
    // Here the full export only has to succeed; its contents are not read back.
    ASSERT_EQ(0, EXP_WriteMatFile(W(tmp.file("full.mat")).c_str(), &r.md));
}

// The full export: every branch read back by SciPy through a short script.
TEST(MatExport, FullExportCarriesDevicesAnalysisAndPlots) {
    vtest::TempDir tmp;
    Record r;
    r.Texts();
    r.Device();
    r.Plot(L"UV", L"mAU", {0, 1}, {2, 3});
    r.Marks({0.5});
    r.md.analysis.ExStartMode = 2;
    const std::string path = tmp.file("full.mat");
    ASSERT_EQ(0, EXP_WriteMatFile(W(path).c_str(), &r.md));
    // squeeze_me drops dimensions of length one, so the single device and the single plot are used
    // without an index while the two properties need one. The single mark may arrive as a
    // zero-dimensional value, hence the float().
    const std::string script =
        "import scipy.io as s\n"
        "d=s.loadmat('" + path + "',squeeze_me=True,struct_as_record=False)['chDATA']\n"
        "assert d.Analysis.analyst=='Jo Doe', d.Analysis.analyst\n"
        "assert d.Analysis.exstart.mode==2\n"
        "assert d.Analysis.autostop.time==r_time\n"
        "dev=d.Devices.dev\n"
        "assert dev.name=='UV detector' and dev.tdelay==100 and dev.cid.startswith('COM3')\n"
        "assert dev.prop[0].label=='Wavelength A' and dev.prop[0].val==254.5 and dev.prop[0].type==3\n"
        "assert dev.prop[1].val=='lamp'\n"
        "assert d.Plots.inject=='7.3.2026 14:05:09' and d.Plots.station==2\n"
        "assert list(d.Plots.plot.y)==[2.0,3.0] and float(d.Plots.marks)==0.5\n"
        "print('OK')\n";
    std::string withTime = script;
    const std::string key = "r_time";
    // Replaces the first match, so the key must not occur earlier in the script, the spliced path
    // included.
    withTime.replace(withTime.find(key), key.size(), std::to_string(r.md.analysis.AutostopTime));
    // The temporary stream is destroyed at the end of this statement, so the script is complete on
    // disk before Python runs it.
    std::ofstream(tmp.file("full.py")) << withTime;
    const auto run = exptest::Command("/usr/bin/python3 '" + tmp.file("full.py") + "'");
    EXPECT_EQ(0, run.status) << run.output;
    if (matcheck::HaveOctave()) {
        // Octave counts from 1, so prop(1) here is the prop[0] of the Python script.
        const auto oct = exptest::Command("octave-cli --no-gui --quiet --eval \"load('" + path +
                                          "'); assert(chDATA.Devices.dev.prop(1).val == 254.5); "
                                          "assert(strcmp(chDATA.Plots.plot.unit, 'mAU')); disp('OK')\"");
        EXPECT_EQ(0, oct.status) << oct.output;
    }
    // Writes to /dev/full fail with ENOSPC, which the export has to pass on as its own code.
    EXPECT_EQ(ERROR_DISK_FULL, EXP_WriteMatFile(L"/dev/full", &r.md));
    EXPECT_EQ(ERROR_INVALID_HANDLE, EXP_WriteMatPlots(nullptr, &r.md));
}

}  // namespace
