/*
 * Exports chromatogram records to netCDF files and reads them back by other means: ncdump,
 * Python's netCDF4 and the netCDF C library. A record is filled with texts, a plot and marks,
 * written by EXP_WriteAiaNetcdf, and compared with values worked out in the test. The plot is
 * resampled onto an even grid, so several tests concern the grid's interval, its last point and
 * the interpolation. Others cover failed writes, symbolic links at the target and the time zone in
 * the stamps.
 */
#include "services/aia_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <netcdf.h>

#include <cmath>

#include "foundation/arrays.h"
#include "platform/core/winerror.h"
#include "services/export_fixture.h"
#include "support/test_support.h"

using exptest::Record;
using exptest::W;

namespace {

// Seventeen significant digits are enough to give back the same double, so the expected JSON loses
// nothing. Floats are widened exactly before they are printed.
std::string Num(double v) {
    char buf[40];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string Floats(const std::vector<float>& v) {
    std::vector<double> d(v.begin(), v.end());
    return exptest::Json(d);
}

TEST(AiaExport, ChromatogramReadBackByNcdumpAndNetcdf4) {
    vtest::TempDir tmp;
    Record r;
    r.Texts();
    r.SelectAll();
    // 5 minutes of 3001 points: 10 points a second, interval 1/600 minute.
    std::vector<double> x(3001), y(3001);
    // The run lasts 300 seconds, so 3001 points make 10.003 a second. The small fraction is
    // dropped and the rate becomes 10 Hz.
    for (int i = 0; i < 3001; ++i) {
        x[i] = i * 5.0 / 3000;
        y[i] = std::sin(i / 100.0) * 50;
    }
    r.Plot(L"UV 254", L"mAU", x, y);
    r.Marks({1.5, 3.25});
    // The space and the accented letter test the conversion of the path. The space is also why the
    // path is quoted in the commands below.
    const std::string path = tmp.file("run \u00e9.cdf");
    // The last argument is the sampling interval in minutes. Zero has the writer derive it from
    // the data.
    ASSERT_EQ(0, EXP_WriteAiaNetcdf(W(path).c_str(), &r.md, 1, 0));

    const auto dump = exptest::Command("ncdump -h '" + path + "'");
    ASSERT_EQ(0, dump.status) << dump.output;
    for (const char* name : {"ordinate_values", "actual_sampling_interval", "mark_retention_time",
                             ":dataset_completeness = \"C1\"", ":retention_unit = \"Minutes\"", "point_number = 3001",
                             ":injection_date_time_stamp = ", ":dataset_date_time_stamp = ", ":experiment_title = ",
                             ":dataset_origin = ", "float actual_delay_time"})
        EXPECT_NE(std::string::npos, dump.output.find(name)) << name;

    // The last grid point lies past the last sample and must not read 0.
    ASSERT_GT(3000 * static_cast<double>(1.0f / (60.0f * 10.0f)), x.back());

    // Expected values: the same float grid the writer resamples onto.
    const float interval = 1.0f / (60.0f * 10.0f);
    std::vector<float> values(3001);
    for (int k = 0; k < 3001; ++k) {
        double v = 0;
        const double t = k * static_cast<double>(interval);
        // The data lie on the grid, so linear interpolation between neighbours.
        const double pos = t * 600.0;
        // The cap keeps y[i + 1] inside the 3001 samples. At k = 3000 the position is just over
        // 3000, and an uncapped i would read y[3001].
        const int i = std::min(2999, static_cast<int>(std::floor(pos)));
        v = y[i] + (y[i + 1] - y[i]) * (pos - i);
        // The float grid's last step lands past the data: that place takes
        // the last sample's value.
        values[k] = t > x.back() ? static_cast<float>(y.back()) : static_cast<float>(v);
    }
    // The extremes are taken from the original samples, not the resampled values, and are narrowed
    // to float only when printed.
    double mn = y[0], mx = y[0];
    for (double v : y) mn = std::min(mn, v), mx = std::max(mx, v);
    // Some attributes are expected under two spellings, such as "experiment_title" and "experiment
    // title", so both must be kept. Numbers are compared as the file's float values.
    const std::string expected =
        std::string(R"({"dims":{"_2_byte_string":2,"_255_byte_string":255,"_unlimited":"unlimited","point_number":3001,)") +
        R"("mark_number":2},"vars":{)" + R"("actual_sampling_interval":{"dims":[],"data":)" +
        Num(interval) +
        "}," + R"("actual_run_time_length":{"dims":[],"data":5},)" + R"("actual_delay_time":{"dims":[],"data":0},)" +
        R"("actual_delayed_time":{"dims":[],"data":0},)" +
        R"("detector_maximum_value":{"dims":[],"data":)" + Num(static_cast<float>(mx)) + "}," +
        R"("detector_minimum_value":{"dims":[],"data":)" + Num(static_cast<float>(mn)) + "}," +
        R"("mark_retention_time":{"dims":["mark_number"],"data":[1.5,3.25]},)" +
        R"("ordinate_values":{"dims":["point_number"],"data":)" + Floats(values) + "}}," +
        R"("global":{"dataset_completeness":"C1","aia_template_revision":"1.0","sample_amount":"0",)" +
        R"("injection_date_time_stamp":"20260307140509+0200","operator_name":"Jo Doe",)" +
        R"("injection_data_time_stamp":"20260307140509+0200",)" +
        R"("sample_id":"S 1 \u00fc","sample_name":"Blank run","sample_note":"note \u03bc",)" +
        R"("source_file_reference":"/data/run1.ch","detection_method_name":"/methods/m.mxl",)" +
        R"("detector_name":"UV 254","detector_unit":"mAU","retention_unit":"Minutes",)" +
        R"("administrative_comments":"","experiment_title":"","dataset_origin":"",)" +
        R"("experiment title":"","dataset-origin":""},)" +
        R"("attrs":{"ordinate_values":{"uniform_sampling_flag":"Y","autosampler_position":"-1"}}})";
    const auto check = exptest::Check("aia '" + path + "'", expected, tmp.file("aia.json"));
    EXPECT_EQ(0, check.status) << check.output;
}

TEST(AiaExport, WithoutPlotDefaultsApply) {
    vtest::TempDir tmp;
    Record r;
    const std::string path = tmp.file("empty.nc");
    ASSERT_EQ(0, EXP_WriteAiaNetcdf(W(path).c_str(), &r.md, 1, 0));
    // In netCDF a dimension of length 0 means an unlimited one, so without points or marks their
    // dimensions are left out and the ordinates use the unlimited dimension with no records. The
    // maximum of -1000 lies below the minimum of 1000, as no sample has moved either.
    const std::string expected =
        R"({"dims":{"_unlimited":"unlimited"},"absent_dims":["point_number","mark_number"],)"
        R"("vars":{"ordinate_values":{"dims":["_unlimited"],"data":[]},"detector_maximum_value":{"dims":[],"data":-1000},)"
        R"("detector_minimum_value":{"dims":[],"data":1000},"actual_run_time_length":{"dims":[],"data":0}},)"
        R"("global":{"detector_name":"","detector_unit":""}})";
    const auto check = exptest::Check("aia '" + path + "'", expected, tmp.file("e.json"));
    EXPECT_EQ(0, check.status) << check.output;
}

// The derived rate: the fraction part from 0.1 on rounds up, below 1 Hz is 1 Hz.
TEST(AiaExport, SamplingIntervalFromRate) {
    vtest::TempDir tmp;
    const std::string path = tmp.file("rate.cdf");
    struct Case {
        double pointsPerSecond;
        double hz;
    } cases[] = {{10.05, 10}, {10.2, 11}, {0.5, 1}};
    for (const Case& c : cases) {
        Record r;
        r.md.exportSel.plots = CH_EXPORT_SELECTED;
        const int n = 1000;
        // Run length is chosen so that points divided by seconds gives the row's rate: 1000 / 10.2
        // is about 98 s. That rate rounds up to 11 Hz, an interval of 1/660 minute.
        const double seconds = n / c.pointsPerSecond;
        std::vector<double> x(n), y(n, 1.0);
        for (int i = 0; i < n; ++i) x[i] = i * (seconds / 60.0) / (n - 1);
        r.Plot(L"A", L"mV", x, y);
        ASSERT_EQ(0, EXP_WriteAiaNetcdf(W(path).c_str(), &r.md, 1, 0));
        const auto run = exptest::Command(
            "/usr/bin/python3 -c \"import netCDF4;d=netCDF4.Dataset('" + path +
            "');print(repr(float(d.variables['actual_sampling_interval'][...])))\"");
        ASSERT_EQ(0, run.status) << run.output;
        // The tolerance is far smaller than the step between neighbouring rates: 1/600 and 1/660
        // differ by about 1.5e-4.
        EXPECT_NEAR(1.0 / (60.0 * c.hz), std::stod(run.output), 1e-7) << c.pointsPerSecond;
    }
}

TEST(AiaExport, FailuresLeaveNoFile) {
    vtest::TempDir tmp;
    Record r;
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"A", L"mV", {0, 1}, {0, 1});
    EXPECT_EQ(ERROR_INVALID_HANDLE, EXP_WriteAiaNetcdf(nullptr, &r.md, 1, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, EXP_WriteAiaNetcdf(L"/tmp/x.cdf", nullptr, 1, 0));
    EXPECT_EQ(2, EXP_WriteAiaNetcdf(W(tmp.file("missing/a.cdf")).c_str(), &r.md, 1, 0));
    // On Linux /dev/full can be opened, but writes to it fail for lack of space, which gives a
    // full disk without filling one.
    EXPECT_EQ(ERROR_DISK_FULL, EXP_WriteAiaNetcdf(L"/dev/full", &r.md, 1, 0));
    struct stat st;
    // The device itself must survive (the library replaces what it creates).
    ASSERT_EQ(0, stat("/dev/full", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_NE(0, stat(tmp.file("missing/a.cdf").c_str(), &st));
}

// netCDF opens the file it writes by name itself: that name must lead to the
// temporary file whatever was put at the temporary file's name.
TEST(AiaExport, WriteReplacesALinkNeverWritingThroughOne) {
    vtest::TempDir tmp;
    Record r;
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"A", L"mV", {0, 1, 2}, {0, 1, 4});
    // The first callback saves and reports success; the second checks that the target starts with
    // "CDF", the mark of the classic netCDF format.
    vtest::ExpectSavesNeverFollowLinks(
        tmp.file("link.cdf"), [&] { return EXP_WriteAiaNetcdf(W(tmp.file("link.cdf")).c_str(), &r.md, 1, 0) == 0; },
        [&] { return vtest::ReadFileBytes(tmp.file("link.cdf")).rfind("CDF", 0) == 0; });
}

// The time stamps carry the zone with the sign of the whole offset: a zone
// less than an hour west of UTC is not written as east of it.
TEST(AiaExport, InjectionStampKeepsTheZoneSignUnderAnHour) {
    vtest::TempDir tmp;
    // The bias is in minutes to be added to local time to reach UTC, so its sign is the reverse of
    // the stamp's. Standard and daylight parts are summed first: 90 - 60 = 30 gives -0030. The
    // hour part of 30 minutes is 0 and carries no sign, so the sign must come from the whole sum.
    const struct {
        int32_t bias, daylightBias;
        const char* stamp;
    } cases[] = {
        {30, 0, "20260307140509-0030"},  {1, 0, "20260307140509-0001"},   {90, -60, "20260307140509-0030"},
        {0, 0, "20260307140509+0000"},   {-345, 0, "20260307140509+0545"}, {570, 0, "20260307140509-0930"},
    };
    for (const auto& c : cases) {
        Record r;
        r.Texts();
        r.md.plotSet.inject.bias = c.bias;
        r.md.plotSet.inject.daylightBias = c.daylightBias;
        const std::string path = tmp.file("zone.cdf");
        ASSERT_EQ(0, EXP_WriteAiaNetcdf(W(path).c_str(), &r.md, 1, 0)) << c.stamp;
        int id = -1;
        ASSERT_EQ(NC_NOERR, nc_open(path.c_str(), NC_NOWRITE, &id));
        for (const char* name : {"injection_date_time_stamp", "injection_data_time_stamp"}) {
            size_t n = 0;
            std::string text;
            if (nc_inq_attlen(id, NC_GLOBAL, name, &n) == NC_NOERR) {
                // The library does not add a terminator, so the string is sized from the
                // attribute's length first. A missing attribute leaves the text empty and fails
                // the comparison.
                text.resize(n);
                if (nc_get_att_text(id, NC_GLOBAL, name, text.data()) != NC_NOERR) text.clear();
            }
            // Cuts at a stored terminator if there is one; otherwise find gives npos and the whole
            // text is kept.
            EXPECT_EQ(c.stamp, text.substr(0, text.find('\0'))) << name;
        }
        nc_close(id);
    }
}

}  // namespace

namespace {

// Returns an empty vector when opening, looking up or reading fails, so callers must check for
// that before comparing. The single dim suffices because the ordinates have one dimension;
// nc_inq_vardimid writes one id for each.
std::vector<float> ReadOrdinates(const std::string& path) {
    int id = -1, var = -1, dim = -1;
    size_t n = 0;
    std::vector<float> v;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return v;
    if (nc_inq_varid(id, "ordinate_values", &var) == NC_NOERR && nc_inq_vardimid(id, var, &dim) == NC_NOERR &&
        nc_inq_dimlen(id, dim, &n) == NC_NOERR) {
        v.resize(n);
        if (n && nc_get_var_float(id, var, v.data()) != NC_NOERR) v.clear();
    }
    nc_close(id);
    return v;
}

}  // namespace

// The writer resamples in one loop of its own; it must give exactly what the
// general resampler gives through the export's store callback, on uneven
// data with repeated x values as well.
TEST(AiaExport, ResampledValuesEqualTheGeneralResampler) {
    vtest::TempDir tmp;
    Record r;
    r.SelectAll();
    std::vector<double> x, y;
    double t = 0;
    // Every fifth step is zero, beginning with the first, so samples 0 and 1 both lie at x = 0.
    // The other steps vary between 0.001 and 0.003.
    for (int i = 0; i < 2000; ++i) {
        x.push_back(t);
        y.push_back(std::cos(i / 37.0) * 80 + (i % 7));
        t += (i % 5 == 0) ? 0.0 : 0.001 * (1 + i % 3);  // uneven steps, some repeated x
    }
    r.Plot(L"RI", L"nRIU", x, y);
    const std::string path = tmp.file("uneven.cdf");
    ASSERT_EQ(0, EXP_WriteAiaNetcdf(W(path).c_str(), &r.md, 1, 0.0005));
    const std::vector<float> got = ReadOrdinates(path);
    ASSERT_FALSE(got.empty());

    // The 16 spare places leave room should the general resampler deliver a few more points than
    // the file holds. They are cut off before comparing.
    std::vector<float> want(got.size() + 16, 0.0f);
    AiaValues buffer{want.data(), static_cast<uint32_t>(want.size())};
    // The step is rounded to float and widened again, as the export's grid is built from a float
    // interval. The plain double 0.0005 would shift the grid points slightly, and the comparison
    // below allows no tolerance.
    UTL_ResampleLinear(static_cast<UINT>(x.size()), x.data(), y.data(), 0.0, static_cast<double>(0.0005f),
                       EXP_StoreFloatCallback, &buffer);
    want.resize(got.size());
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "point " << k;
}
