/*
 * Reads a delimited text file into new plots of a measured-data record, one plot for each column
 * after the time column. A first pass finds where the numbers start and how they are separated;
 * the file is then rewound, the header read up to that point, and the numbers after it. Points
 * gather in NewPlots, which frees them on an early return. The record is touched only once the new
 * plots and table are complete, so an error leaves it as it was.
 */
#include "services/text_import.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/text_conv.h"
#include "model/measured_data.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"

namespace {

constexpr size_t kLineBuffer = 4096;
constexpr uint32_t kFirstCapacity = 1024;
constexpr uint32_t kGrowth = 10000;
constexpr uint32_t kRunstUnknown = 12;

// unique_ptr does not call its deleter for null, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// One line, or one 4095-byte piece of a longer line, without its line end
// (a CR before the LF is dropped: files come from Windows too).
bool ReadLine(FILE* f, char* buf) {
    // The rest of an overlong line comes back as further lines. Both passes read through this
    // function, so their line indices still agree.
    if (!fgets(buf, kLineBuffer, f)) return false;
    size_t n = strlen(buf);
    if (n && buf[n - 1] == '\n') {
        buf[--n] = 0;
        if (n && buf[n - 1] == '\r') buf[--n] = 0;
    }
    return true;
}

// Looks at the first byte only: a line that starts with a blank or a decimal point is not taken as
// data.
bool IsNumeric(const char* line) {
    const char c = line[0];
    return c == '+' || c == '-' || (c >= '0' && c <= '9');
}

// A line that is neither blank nor a comment ('#' first, as the program's
// own exports write their notes): only such a line can be the header.
bool HasText(const char* line) {
    while (*line == ' ' || *line == '\t' || *line == '\r') ++line;
    return *line != 0 && *line != '#';
}

struct Counts {
    size_t semi = 0, tab = 0, dot = 0, comma = 0;
};

Counts Count(const char* line) {
    Counts c;
    for (const char* p = line; *p; ++p) {
        switch (*p) {
        case ';': ++c.semi; break;
        case '\t': ++c.tab; break;
        case '.': ++c.dot; break;
        case ',': ++c.comma; break;
        default: break;
        }
    }
    return c;
}

// Non-negative integer with saturation: cells come from any file.
long ParseCount(const char* p, const char** end) {
    while (*p == ' ') ++p;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        // From 100000000 on, further digits are skipped instead of added, so the result has at
        // most nine digits and fits a 32-bit long. The skipped digits are still consumed, which
        // leaves end behind the whole number.
        if (v < 100000000) v = v * 10 + (*p - '0');
        ++p;
    }
    *end = p;
    return v;
}

long ParseSigned(const char* p, const char** end) {
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const long v = ParseCount(p, end);
    return negative ? -v : v;
}

// "m:ss", "h:mm:ss", either with ".ms", in minutes.
double ParseClock(const char* cell) {
    // "1:30" gives 1 + 30/60 = 1.5 and "0:01.500" gives 1/60 + 500/60000 = 0.025. The digits after
    // the dot are read as a whole number of milliseconds.
    const char* p = cell;
    const long first = ParseSigned(p, &p);
    double minutes = static_cast<double>(first);
    if (*p == ':') ++p;
    long last = ParseCount(p, &p);
    if (*p == ':') {
        ++p;
        // A second colon shows that the first number was hours: "1:02:30" becomes 60 + 2, and the
        // 30 seconds make it 62.5.
        minutes = static_cast<double>(first) * 60 + static_cast<double>(last);
        last = ParseCount(p, &p);
    }
    double value = minutes + static_cast<double>(last) / 60.0;
    if (*p == '.') {
        ++p;
        value += static_cast<double>(ParseCount(p, &p)) / 60000.0;
    }
    return value;
}

double ParseNumber(const std::string& cell, char decimal) {
    const long double v = UTL_ParseDoubleA(cell.c_str(), decimal);
    return static_cast<double>(v);
}

std::vector<std::string> Split(const char* line, char separator) {
    std::vector<std::string> cells;
    const char* start = line;
    for (const char* p = line;; ++p) {
        // The end of the line closes a cell too, so n separators give n + 1 cells, empty ones
        // included, and the result has at least one cell.
        if (*p == separator || *p == 0) {
            cells.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == 0) break;
            start = p + 1;
        }
    }
    return cells;
}

std::wstring Wide(const std::string& utf8) {
    // UTF-8 needs at least one byte for a character, so the byte count plus the NUL is room
    // enough.
    std::vector<wchar_t> buf(utf8.size() + 1);
    if (ICV_Utf8ToWide(utf8.c_str(), buf.data(), buf.size()) == 0) return L"";
    return std::wstring(buf.data());
}

// Values that stay in force where the header is missing or gives nothing better. Numbering
// includes the time column, so the first plot starts out as "Signal 2".
void DefaultColumn(ImportColumn& c, size_t i) {
    wmemset(c.name, 0, 64);
    wcscpy(c.name, L"Signal");
    swprintf(c.suffix, 8, L" %d", static_cast<int>(i));
    wcscpy(c.quantity, L"voltage");
    wcscpy(c.unit, L"mV");
    UNIT_InitConversion(&c.conversion);
}

// Splits "Detector A [mV]" into name "Detector", suffix " A" and unit "mV". Without a bracket the
// default unit and quantity remain.
void ReadHeaderCell(const std::string& cell, ImportColumn& c, const DefaultUnits* units) {
    std::string namePart = cell, unit;
    const size_t open = cell.find('[');
    if (open != std::string::npos) {
        namePart = cell.substr(0, open);
        while (!namePart.empty() && namePart.back() == ' ') namePart.pop_back();
        // Without a closing bracket the rest of the cell is the unit.
        const size_t close = cell.find(']', open + 1);
        unit = cell.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    const size_t blank = namePart.rfind(' ');
    // A last word of at most six bytes becomes the suffix, which with its blank and the NUL fills
    // the eight characters of the field. In "Detector temperature" the last word is longer, so it
    // stays in the name.
    if (blank != std::string::npos && namePart.size() - blank <= 7) {
        UTL_CopyTextW(c.name, 64, Wide(namePart.substr(0, blank)));
        UTL_CopyTextW(c.suffix, 8, L" " + Wide(namePart.substr(blank + 1)).substr(0, 6));
    } else {
        UTL_CopyTextW(c.name, 64, Wide(namePart));
        c.suffix[0] = 0;
    }
    if (open != std::string::npos) {
        UTL_CopyTextW(c.unit, 8, Wide(unit));
        // A unit without a known quantity is still kept as text, with the default quantity and the
        // initial conversion.
        if (const wchar_t* quantity = UNIT_QuantityOfUnit(c.unit)) {
            UTL_CopyTextW(c.quantity, 64, quantity);
            UNIT_MakeDefaultConversion(UNIT_FindQuantity(quantity), c.unit, units, &c.conversion);
        }
    }
}

// The points of the new plots while they are read; freed unless handed over.
struct NewPlots {
    // Each plot has one block that starts at x and holds y as well, so freeing x frees both.
    std::vector<PlotRecord> plots;
    ~NewPlots() {
        for (PlotRecord& p : plots) free(p.x);
    }
    bool Append(size_t i, double x, double y) {
        PlotRecord& p = plots[i];
        if (p.count == p.capacity) {
            // Keeps the capacity within 31 bits, so the 32-bit sum below cannot wrap.
            if (p.capacity > 0x7FFFFFFFu - kGrowth) return false;
            const uint32_t capacity = p.capacity + kGrowth;
            auto* block = static_cast<double*>(realloc(p.x, size_t{capacity} * 2 * sizeof(double)));
            // A failed realloc leaves the old block valid and still held by p.x, so the destructor
            // frees it.
            if (!block) return false;
            // y starts at the capacity, so growing moves it: from offset 1024 to 11024, then to
            // 21024. In that second step the ranges overlap, hence memmove.
            memmove(block + capacity, block + p.capacity, size_t{p.count} * sizeof(double));
            p.x = block;
            p.y = block + capacity;
            p.capacity = capacity;
        }
        p.x[p.count] = x;
        p.y[p.count] = y;
        ++p.count;
        return true;
    }
};

}  // namespace

int IMP_LoadTextFile(const wchar_t* path, MeasData* md, int append) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    std::string file;
    if (!PLT_PathToUtf8(path, file)) return ERROR_FILE_NOT_FOUND;
    FilePtr f(PLT_fopen(file.c_str(), "rb"));
    if (!f) return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kLineBuffer]);
    if (!buf) return ERROR_OUTOFMEMORY;

    // Where the numbers start and how they are laid out. The data begin with
    // the first of two agreeing numeric lines, wherever it stands: a blank or
    // comment line between the two does not move the start onto itself.
    long dataStart = -1;
    Counts agreed;
    {
        long previousIndex = -1;
        Counts previous;
        for (long index = 0; ReadLine(f.get(), buf.get()); ++index) {
            if (!IsNumeric(buf.get())) continue;
            const Counts c = Count(buf.get());
            // Semicolons and tabs must match in number. Commas count only when both are absent,
            // since otherwise they may be decimal signs: "1,5;2" and "2;3" agree.
            if (previousIndex >= 0 && c.semi == previous.semi && c.tab == previous.tab &&
                (c.semi || c.tab || c.comma == previous.comma)) {
                dataStart = previousIndex;
                agreed = c;
                break;
            }
            previous = c;
            previousIndex = index;
        }
    }
    // Without two agreeing lines there is nothing to import; the result is 0 and the record stays
    // unchanged.
    if (dataStart < 0) return 0;

    char separator;
    char decimal = '.';
    size_t columns;
    // On a tie the semicolon wins over the tab. The comma comes last because it may be a decimal
    // sign.
    if (agreed.semi > 0 && agreed.semi >= agreed.tab) {
        separator = ';';
        columns = agreed.semi + 1;
    } else if (agreed.tab > 0 && agreed.tab >= agreed.semi) {
        separator = '\t';
        columns = agreed.tab + 1;
    } else if (agreed.comma > 0) {
        separator = ',';
        columns = agreed.comma + 1;
    } else {
        // A single column of numbers has no time to go with its values.
        return IMP_ERROR_FORMAT;
    }
    // "0,5;1,25" is read with a decimal comma; one dot in the agreed line keeps the dot.
    if (separator != ',' && agreed.dot == 0 && agreed.comma > 0) decimal = ',';

    const ProgramSettings* settings = SET_GetCurrent();
    // Stands in when no current record is set: no preferred units, and plot styles that are all
    // zero.
    static const ProgramSettings kDefaults{};
    if (!settings) settings = &kDefaults;

    std::vector<ImportColumn> cols;
    NewPlots fresh;
    try {
        cols.resize(columns);
        // Cannot wrap: each accepted separator occurs at least once, so there are two columns or
        // more.
        fresh.plots.resize(columns - 1);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    for (size_t i = 0; i < columns; ++i) DefaultColumn(cols[i], i + 1);

    // The header: the last line with text before the data. Blank and
    // comment lines between it and the numbers are passed over, so that the
    // names and units, above all the time unit, are not lost.
    rewind(f.get());
    {
        std::string header;
        // The index is tested before the read, so the loop stops with the first data line still
        // unread, ready for the number loop.
        for (long index = 0; index < dataStart && ReadLine(f.get(), buf.get()); ++index)
            if (HasText(buf.get())) header = buf.get();
        if (!header.empty()) {
            // A header whose cell count differs from the data cannot be matched to columns, so the
            // defaults stay.
            const std::vector<std::string> cells = Split(header.c_str(), separator);
            if (cells.size() == columns)
                for (size_t i = 0; i < columns; ++i) ReadHeaderCell(cells[i], cols[i], &settings->Units);
        }
    }
    UnitConversion timeConversion;
    UNIT_MakeTimeToMinutes(cols[0].unit, &timeConversion);

    const uint32_t existing = append ? (md->plotSet.plots ? md->plotSet.plotCount : 0) : 0;
    for (size_t i = 0; i + 1 < columns; ++i) {
        PlotRecord& p = fresh.plots[i];
        const ImportColumn& c = cols[i + 1];
        // Whatever is not set below stays zero.
        memset(&p, 0, sizeof p);
        p.type = 1;
        p.flags = 0x100;
        p.idx = static_cast<uint16_t>(i);
        p.deviceIndex = -1;
        // Counts from 1 and continues after the present plots: with three of them the first new
        // one is 4. The styles continue likewise and wrap after 16.
        p.number = static_cast<uint32_t>(existing + i + 1);
        UTL_CopyFieldW(p.label, CH_LABEL_LEN, c.name);
        UTL_CopyFieldW(p.suffix, CH_SUFFIX_LEN, c.suffix);
        swprintf(p.legend, CH_LEGEND_LEN, L"%.*ls%.*ls", 64, c.name, 8, c.suffix);
        UTL_CopyFieldW(p.quantity, CH_QUANTITY_LEN, c.quantity);
        UTL_CopyFieldW(p.unit, CH_UNIT_LEN, c.unit);
        p.sc_xm = 1;
        p.sc_ym = 1;
        p.style = settings->DefPlotStyle[(existing + i) % SET_PLOTSTYLE_COUNT];
        ACQ_SetupUnitConversion(&p, &settings->Units);
        p.x = static_cast<double*>(malloc(size_t{kFirstCapacity} * 2 * sizeof(double)));
        if (!p.x) return ERROR_OUTOFMEMORY;
        p.capacity = kFirstCapacity;
        p.y = p.x + kFirstCapacity;
    }

    // The numbers: every numeric line from the data start on.
    while (ReadLine(f.get(), buf.get())) {
        const char* line = buf.get();
        if (!IsNumeric(line) || !strchr(line, separator)) continue;
        const std::vector<std::string> cells = Split(line, separator);
        double t;
        // Clock times are already in minutes, so the header's time unit is not applied to them.
        if (cells[0].find(':') != std::string::npos) {
            t = ParseClock(cells[0].c_str());
        } else {
            t = ParseNumber(cells[0], decimal);
            UNIT_Apply(&timeConversion, &t);
        }
        // A short line adds no point to the plots it lacks, so plots may differ in length; surplus
        // cells are ignored.
        for (size_t k = 1; k < cells.size() && k < columns; ++k)
            if (!fresh.Append(k - 1, t, ParseNumber(cells[k], decimal))) return ERROR_OUTOFMEMORY;
    }

    // y directly behind x, as every record keeps its points.
    for (PlotRecord& p : fresh.plots) {
        // An empty plot carries null pointers, which also keeps realloc from being asked for zero
        // bytes.
        if (p.count == 0) {
            free(p.x);
            p.x = p.y = nullptr;
            p.capacity = 0;
            continue;
        }
        // Must come before the shrink, which would cut y off: with 3 points and a capacity of
        // 1024, y moves from offset 1024 to 3.
        memmove(p.x + p.count, p.y, size_t{p.count} * sizeof(double));
        // If shrinking fails, the larger block simply stays in use.
        if (auto* shrunk = static_cast<double*>(realloc(p.x, size_t{p.count} * 2 * sizeof(double)))) p.x = shrunk;
        p.y = p.x + p.count;
        p.capacity = p.count;
    }

    const uint32_t oldCount = append ? existing : 0;
    const size_t total = size_t{oldCount} + fresh.plots.size();
    auto* table = static_cast<PlotRecord*>(calloc(total ? total : 1, sizeof(PlotRecord)));
    if (!table) return ERROR_OUTOFMEMORY;

    if (!append) {
        MeasData blank;
        if (int rc = CH_Init(&blank); rc != 0) {
            CH_Free(&blank);
            free(table);
            return rc;
        }
        // Overwrites the record without freeing its former contents, so a caller that replaces
        // must pass one that holds nothing left to free.
        memcpy(md, &blank, sizeof blank);
        md->unsaved = 0;
        UTL_CopyTextW(md->origin, CH_PATH_LEN, path);
        UTL_CopyTextW(md->path, CH_PATH_LEN, path);
        md->plotSet.status = kRunstUnknown;
        // The file name without folder and last extension serves as sample id: "/data/run1.txt"
        // gives "run1".
        std::wstring title(path);
        const size_t slash = title.find_last_of(L'/');
        if (slash != std::wstring::npos) title.erase(0, slash + 1);
        const size_t dot = title.find_last_of(L'.');
        if (dot != std::wstring::npos) title.erase(dot);
        UTL_CopyTextW(md->analysis.SampleID, ANL_SAMPLEID_LEN, title);
        struct stat st{};
        // The file's modification time, as local time, stands for the injection time. tm counts
        // years from 1900 and months from 0.
        if (fstat(fileno(f.get()), &st) == 0) {
            struct tm tm{};
            const time_t mtime = st.st_mtim.tv_sec;
            localtime_r(&mtime, &tm);
            SYSTEMTIME& s = md->plotSet.inject.time;
            s.wYear = static_cast<WORD>(tm.tm_year + 1900);
            s.wMonth = static_cast<WORD>(tm.tm_mon + 1);
            s.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
            s.wDay = static_cast<WORD>(tm.tm_mday);
            s.wHour = static_cast<WORD>(tm.tm_hour);
            s.wMinute = static_cast<WORD>(tm.tm_min);
            s.wSecond = static_cast<WORD>(tm.tm_sec);
            s.wMilliseconds = static_cast<WORD>(st.st_mtim.tv_nsec / 1000000);
            UTL_GetTimeZoneBias(&md->plotSet.inject);
        }
    } else if (oldCount) {
        // Copies the plot structs only; their point arrays now belong to the new table, so just
        // the old table is freed below.
        memcpy(table, md->plotSet.plots, size_t{oldCount} * sizeof(PlotRecord));
    }
    for (size_t i = 0; i < fresh.plots.size(); ++i) {
        table[oldCount + i] = fresh.plots[i];
        // Otherwise the destructor of fresh would free points that the record now uses.
        fresh.plots[i].x = nullptr;  // handed over
    }
    if (append) free(md->plotSet.plots);
    md->plotSet.plots = table;
    md->plotSet.plotCount = static_cast<uint32_t>(total);
    // Needs the new table in place. Appending keeps the record's earlier analysis time.
    if (!append) md->analysisTime = CH_GetEndTime(&md->plotSet);
    md->fromRun = 1;
    md->modified = 1;
    return 0;
}
