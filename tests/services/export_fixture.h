// Shared by the export and import tests: measured-data records built by hand
// and the independent checkers run as child processes.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "model/measured_data.h"
#include "platform/core/plt_files.h"
#include "support/test_support.h"

namespace exptest {

struct Record {
    MeasData md;
    Record() { CH_Init(&md); }
    ~Record() { CH_Free(&md); }
    // A copy would share the record's heap pointers, and CH_Free would then run on them twice.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Appends a plot; selected sets its export flag.
    void Plot(const wchar_t* legend, const wchar_t* unit, const std::vector<double>& x, const std::vector<double>& y,
              bool selected = true, const wchar_t* quantity = L"absorbance") {
        // The count comes from x alone, so a y that is not empty must be at least as long.
        CH_AddPlot(&md, legend, L"", legend, quantity, unit, nullptr, 1, static_cast<uint32_t>(x.size()),
                   x.empty() ? nullptr : x.data(), y.empty() ? nullptr : y.data());
        if (selected) md.plotSet.plots[md.plotSet.plotCount - 1].flags |= CH_EXPORT_SELECTED;
    }
    void Marks(const std::vector<double>& times) {
        // Releases the marks of an earlier call, so a second call replaces them; free accepts null
        // on the first.
        free(md.plotSet.marks);
        // Asks for at least one element because calloc with a count of zero may return null.
        md.plotSet.marks = static_cast<MarkRecord*>(calloc(times.size() ? times.size() : 1, sizeof(MarkRecord)));
        for (size_t i = 0; i < times.size(); ++i) md.plotSet.marks[i].time = times[i];
        md.plotSet.markCount = static_cast<uint32_t>(times.size());
    }
    void SelectAll() {
        md.exportSel = {CH_EXPORT_SELECTED, CH_EXPORT_SELECTED, CH_EXPORT_SELECTED, CH_EXPORT_SELECTED,
                        CH_EXPORT_SELECTED};
    }
    void Texts() {
        wcscpy(md.analysis.SampleID, L"S 1 ü");
        wcscpy(md.analysis.Description, L"Blank run");
        wcscpy(md.analysis.Analyst, L"Jo Doe");
        wcscpy(md.analysis.Note, L"note \u03bc");
        wcscpy(md.origin, L"/data/run1.ch");
        wcscpy(md.methodPath, L"/methods/m.mxl");
        md.plotSet.station = 2;
        SYSTEMTIME& t = md.plotSet.inject.time;
        // The text export test expects this moment as 7.3.2026 14:05:09, so changing it here
        // breaks that test.
        t.wYear = 2026;
        t.wMonth = 3;
        t.wDay = 7;
        t.wHour = 14;
        t.wMinute = 5;
        t.wSecond = 9;
        md.plotSet.inject.bias = -60;
        md.plotSet.inject.daylightBias = -60;
    }
    // One device with a double and a text property.
    void Device() {
        // Call this once per record: the pointer is overwritten without freeing an earlier array.
        md.devices = static_cast<DevSnapshot*>(calloc(1, sizeof(DevSnapshot)));
        md.deviceCount = 1;
        DevSnapshot& d = md.devices[0];
        d.name = wcsdup(L"UV detector");
        d.model = 1;
        wcscpy(d.label, L"UV1");
        const wchar_t ids[] = L"UV\0Variant\0fw1.2\0SN42\0";
        // The id holds several strings separated by NULs. wcscpy would stop after "UV", so the
        // whole array is copied, including the closing empty string.
        wmemcpy(d.id, ids, sizeof ids / sizeof ids[0]);
        wcscpy(d.cid, L"COM3");
        d.tdelay = 100;
        d.propertyCount = 2;
        d.properties = static_cast<ParamRecord*>(calloc(2, sizeof(ParamRecord)));
        wcscpy(d.properties[0].label, L"Wavelength");
        wcscpy(d.properties[0].suf, L" A");
        wcscpy(d.properties[0].unit, L"nm");
        d.properties[0].type = DVT_DOUBLE;
        d.properties[0].val.d = 254.5;
        wcscpy(d.properties[1].label, L"Name");
        d.properties[1].type = DVT_TEXT;
        d.properties[1].val.blob.data = wcsdup(L"lamp");
        // The length is in bytes and counts the terminator: four letters plus one NUL.
        d.properties[1].val.blob.len = 5 * sizeof(wchar_t);
    }
};

// The status stays -1 when the command could not be started or did not exit normally, for example
// when a signal ended it.
struct Run {
    int status = -1;
    std::string output;
};

inline Run Command(const std::string& cmd) {
    Run r;
    // popen captures standard output only, so error messages are redirected into the same pipe and
    // show up in the output.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // Only closed after reading to the end, since a child still writing could otherwise be cut off
    // by a broken pipe.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string FixtureDir() {
    return vtest::FixturesDir("services");
}

// The independent checker with the system interpreter.
inline Run Check(const std::string& args, const std::string& expectedJson, const std::string& jsonPath) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the checker opens it.
    std::ofstream(jsonPath, std::ios::binary) << expectedJson;
    // The paths are quoted for the shell but args is not, so it can carry several arguments and
    // callers must quote within it themselves.
    return Command("/usr/bin/python3 '" + FixtureDir() + "/export_check.py' " + args + " '" + jsonPath + "'");
}

inline std::wstring W(const std::string& s) { return PLT_Utf8ToWide(s.c_str()); }

// Seventeen significant digits let each finite double be read back exactly; 0.1 becomes
// 0.10000000000000001. Values should be finite, as JSON has no form for NaN or infinity. An empty
// vector gives [].
inline std::string Json(const std::vector<double>& v) {
    std::string s = "[";
    char buf[40];
    for (size_t i = 0; i < v.size(); ++i) {
        snprintf(buf, sizeof buf, "%.17g", v[i]);
        s += (i ? "," : "") + std::string(buf);
    }
    return s + "]";
}

}  // namespace exptest
