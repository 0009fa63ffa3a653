// The first generation's text report and logs: the four module commands,
// the stepwise reading with its positions, the "Report data" text with its
// "|"-separated fields, and the decoders into report rows.
#include "drivers/frame_a/alog.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_reports.h"
#include "foundation/bytes.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr int kMaxModules = 8;
// One registered driver: its info function serves as the key by which a device is matched to its
// module. A null info marks a free slot, and used slots always come before free ones because
// nothing is ever taken out.
struct Entry {
    DriverInfoFn info;
    const ALOG_Module* module;
};
Entry g_modules[kMaxModules];
std::mutex g_modulesLock;
// Guards the texts, positions and rows of the log states and the report parameter's text. It is
// one lock for all devices, so it is not held across a transaction on the link.
std::mutex g_textLock;

constexpr uint32_t kTitleRow = DLA_ROW_FS20 | DLA_ROW_BOLD | DLA_ROW_CENTER;
constexpr uint32_t kLogTitleRow = DLA_ROW_PARBEFORE | kTitleRow;
constexpr uint32_t kSectionRow = DLA_ROW_PARBEFORE | DLA_ROW_BOLD;
constexpr uint32_t kHeadingRow = DLA_ROW_PARBEFORE | DLA_ROW_UNDERLINE | DLA_ROW_BOLD;

// The order is the section number: ALOG_ReadStep stores section n as field n of the report text,
// and ListReport finds the title by counting the bars it has passed.
const wchar_t* const kSectionTitles[ALOG_SECTIONS] = {L"General",           L"Configuration",      L"Parameters",
                                                      L"Calibration values", L"Limit values",       L"Information values",
                                                      L"Measured values",    L"System values"};

// The request data are the caller's own, handed to the transaction, not
// left in the link's request buffer, where a streaming thread's commands are
// built; the reply's data are at DLA_ReplyData afterwards.
int Transact(DeviceContext* dev, const ALOG_Module* m, uint16_t cmd, const void* data, uint16_t dataLen, uint16_t* got) {
    if (m->transact) return m->transact(dev, cmd, data, dataLen, got);
    return DLA_TransactData(&dev->link, cmd, data, dataLen, got, dev->link.timeout);
}

// A fixed-size reply copied out: 13 when shorter.
int ReadFixed(DeviceContext* dev, uint16_t cmd, uint16_t need, void* out) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    if (!m || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    uint16_t got = 0;
    const int r = Transact(dev, m, cmd, nullptr, 0, &got);
    if (r) return r;
    if (got < need) return ERROR_INVALID_DATA;
    // A null out still runs the command and checks the length of the reply, but copies nothing.
    if (out) std::memcpy(out, DLA_ReplyData(&dev->link), need);
    return 0;
}

// The two text commands' shared reply handling.
int ReadText(DeviceContext* dev, uint16_t cmd, const uint8_t* data, uint16_t dataLen, void* buf, uint32_t* len) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    uint16_t got = 0;
    const int r = Transact(dev, m, cmd, data, dataLen, &got);
    if (r) return r;
    if (got == 0) return ERROR_INVALID_DATA;
    // A null len counts as no room, so a reply with data leaves through the branch below and the
    // later write to *len is never reached with a null pointer. For a reply of 300 bytes and *len
    // of 100, *len becomes 300 and the result is ERROR_BAD_LENGTH; the text is then still in the
    // reply buffer, which ALOG_ReadStep makes use of.
    const uint32_t room = len ? *len : 0;
    if (got > room) {
        if (len) *len = got;
        return ERROR_BAD_LENGTH;
    }
    if (!buf) return ERROR_INVALID_HANDLE;
    std::memcpy(buf, DLA_ReplyData(&dev->link), got);
    *len = got;
    return 0;
}

wchar_t* TextOf(const ParamValue* v) { return v->blob.len ? static_cast<wchar_t*>(v->blob.data) : nullptr; }

std::wstring Widen(const char* text, size_t n) {
    std::wstring w(n, L'\0');
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xB5 becomes
    // U+00B5, where a signed char would give 0xFFB5 or more.
    for (size_t i = 0; i < n; ++i) w[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return w;
}

void AppendBytes(StrBufW* buf, const char* text, size_t n) {
    const std::wstring w = Widen(text, n);
    UTL_AppendStrBufW(buf, w.c_str(), static_cast<int>(w.size()));
}

// The text the last reply carried, NUL-terminated in the reply buffer.
const char* ReplyText(DeviceContext* dev, uint32_t len) {
    auto* d = reinterpret_cast<char*>(DLA_ReplyData(&dev->link));
    // The terminator can land at offset DLA_MAX_DATA, so the reply buffer needs one byte beyond
    // the largest data. The returned pointer refers to that buffer, and the text has to be copied
    // before the next transaction.
    if (len > DLA_MAX_DATA) len = DLA_MAX_DATA;
    d[len] = '\0';
    return d;
}

bool AddRow(ItemList* rows, uint32_t flags, const std::wstring& text) {
    DLA_CodeTextItem item{flags, -1, const_cast<wchar_t*>(text.c_str()), 0};
    return LST_Append(rows, &item) == 0;
}

bool InsertRow(ItemList* rows, uint32_t at, uint32_t flags, const std::wstring& text) {
    DLA_CodeTextItem item{flags, -1, const_cast<wchar_t*>(text.c_str()), 0};
    return LST_InsertAt(rows, at, &item) == 0;
}

// The count is known only once the text has been walked, so the lists put a plain title first and
// exchange it here at the same index, giving for example "Report list  (12)".
void ReplaceTitle(ItemList* rows, uint32_t at, uint32_t flags, const wchar_t* title, int count) {
    wchar_t text[96];
    PLT_swprintf(text, 96, L"%s  (%d)", title, count);
    LST_RemoveAt(rows, at);
    InsertRow(rows, at, flags, text);
}

// A value's items with their commas; after every eighth comma a new line
// under the value column, when another comma follows.
void AppendValue(std::wstring& row, const wchar_t* v, size_t n) {
    int commas = 0;
    for (size_t i = 0; i < n; ++i) {
        row.push_back(v[i]);
        if (v[i] != L',') continue;
        ++commas;
        // Ten items have nine commas and break into lines of eight and two. Nine items have just
        // eight commas, so nothing follows the eighth but the last item, and it stays on the same
        // line.
        if (commas % 8 == 0 && std::wmemchr(v + i + 1, L',', n - i - 1)) row += L"\n\t";
    }
}

// A number of a range: hexadecimal after "0x", else decimal with ".".
double Number(const wchar_t* p, size_t n) {
    size_t i = 0;
    while (i < n && p[i] == L' ') ++i;
    bool neg = false;
    if (i < n && (p[i] == L'-' || p[i] == L'+')) neg = p[i++] == L'-';
    // Summing in a double avoids integer overflow on long digit strings, and parsing by hand keeps
    // the result independent of the locale. Reading stops at the first character that does not
    // fit: "0x1F]" gives 31, "-12.5" gives -12.5, "1e3" gives 1, and a text without digits gives
    // 0.
    double v = 0;
    if (i + 1 < n && p[i] == L'0' && (p[i + 1] == L'x' || p[i + 1] == L'X')) {
        for (i += 2; i < n; ++i) {
            const wchar_t c = p[i];
            int d = -1;
            if (c >= L'0' && c <= L'9') d = c - L'0';
            else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
            else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
            if (d < 0) break;
            v = v * 16 + d;
        }
    } else {
        for (; i < n && p[i] >= L'0' && p[i] <= L'9'; ++i) v = v * 10 + (p[i] - L'0');
        if (i < n && p[i] == L'.') {
            double scale = 0.1;
            for (++i; i < n && p[i] >= L'0' && p[i] <= L'9'; ++i, scale /= 10) v += (p[i] - L'0') * scale;
        }
    }
    return neg ? -v : v;
}

// The value has the form "5.2[0_10]" and becomes "{5.2}  [0 to 10]". The braces form an RTF group,
// so the colour and bold set for a value outside its limits end with the value. Without a bracket
// followed by an underscore the whole text goes between the braces unchecked.
void AppendRangeValue(std::wstring& row, const wchar_t* v, size_t n) {
    const wchar_t* open = std::wmemchr(v, L'[', n);
    const wchar_t* under = open ? std::wmemchr(open, L'_', n - static_cast<size_t>(open - v)) : nullptr;
    row += L"{";
    if (!under) {
        AppendValue(row, v, n);
        row += L"}";
        return;
    }
    const size_t valueLen = static_cast<size_t>(open - v);
    const double value = Number(v, valueLen);
    const double lo = Number(open + 1, static_cast<size_t>(under - open - 1));
    // The upper part runs to the end of the text and so includes the closing bracket: in
    // "5.2[0_10]" it is the three characters "10]". Number stops at the bracket, while the row
    // text keeps it.
    const size_t hiLen = n - static_cast<size_t>(under + 1 - v);
    const double hi = Number(under + 1, hiLen);
    // Limits in the wrong order mark the value too. Of a comma list just the first number is
    // compared, since Number stops at the comma.
    if (lo > hi || value < lo || value > hi) row += L"\\cf1\\b ";
    AppendValue(row, v, valueLen);
    row += L"}  ";
    row.append(open, under);
    row += L" to ";
    row.append(under + 1, hiLen);
}

int ListReport(const wchar_t* text, ItemList* rows, bool ranges) {
    if (!text || !rows) return 0;
    // The rows may already hold other lists, as they do in ALOG_Rebuild, so the title is found
    // again by this index and not at 0.
    const uint32_t start = LST_Count(rows);
    AddRow(rows, kTitleRow, L"Report list");
    AddRow(rows, DLA_ROW_TABSTOPS, L"3000\t5000");
    int section = 0, count = 0;
    bool titled = false;
    const wchar_t* entry = text;
    for (const wchar_t* p = text; *p; ++p) {
        // A bar ends the section, and text before it that had no closing semicolon is dropped, as
        // is such text at the very end. Empty sections still count, so "|a:1;" is listed under
        // Configuration.
        if (*p == L'|') {
            ++section;
            titled = false;
            entry = p + 1;
            continue;
        }
        if (*p != L';') continue;
        // The section title waits for the first entry, so a section without entries leaves no
        // empty heading.
        if (!titled) {
            AddRow(rows, kSectionRow, section < ALOG_SECTIONS ? kSectionTitles[section] : L"Other");
            titled = true;
        }
        const size_t n = static_cast<size_t>(p - entry);
        // The split is at the first colon, and the label keeps it: "Time:12:30" becomes "Time:", a
        // tab and "12:30". An entry without a colon is all label.
        const wchar_t* colon = std::wmemchr(entry, L':', n);
        std::wstring row(entry, colon ? static_cast<size_t>(colon + 1 - entry) : n);
        row += L"\t";
        // An empty value leaves the label and its tab, without the braces AppendRangeValue would
        // add.
        if (colon && colon + 1 < p) {
            const size_t vn = static_cast<size_t>(p - colon - 1);
            if (ranges) AppendRangeValue(row, colon + 1, vn);
            else AppendValue(row, colon + 1, vn);
        }
        AddRow(rows, 0, row);
        ++count;
        entry = p + 1;
    }
    ReplaceTitle(rows, start, kTitleRow, L"Report list", count);
    return count;
}

int ListLog(const wchar_t* text, ItemList* rows, const wchar_t* title, const wchar_t* headings,
            ALOG_StateTextProc stateText) {
    if (!text || !rows) return 0;
    const uint32_t start = LST_Count(rows);
    AddRow(rows, kLogTitleRow, title);
    AddRow(rows, DLA_ROW_TABSTOPS, L"700\t1400\t3000\t4400\t5800\t7200\t8600\t10000\t10700");
    AddRow(rows, kHeadingRow, headings);
    int count = 0;
    const wchar_t* entry = text;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p != L';') continue;
        std::wstring row;
        int field = 0;
        const wchar_t* f = entry;
        for (const wchar_t* q = entry; q < p; ++q) {
            if (*q != L'_') continue;
            // Fields count from 0, so 3 and 4 are the "Prev. state" and "State" columns of
            // kEventHeadings. For "E_5_1:02:03_2_3_0" the numbers 2 and 3 go through stateText.
            // The field after the last underscore is appended below as it stands.
            if (stateText && (field == 3 || field == 4)) {
                const std::wstring number(f, q);
                const wchar_t* s = stateText(static_cast<int>(std::wcstol(number.c_str(), nullptr, 10)));
                // A state without a text leaves its column empty; the tab still follows, so the
                // later columns stay in place.
                row += s ? s : L"";
            } else {
                row.append(f, q);
            }
            row += L"\t";
            ++field;
            f = q + 1;
        }
        row.append(f, p);
        // Title, tab stops and headings take the indexes start to start + 2. Inserting each entry
        // at start + 3 pushes the earlier ones down, so the last entry of the text is listed
        // first.
        InsertRow(rows, start + 3, 0, row);
        ++count;
        entry = p + 1;
    }
    ReplaceTitle(rows, start, kLogTitleRow, title, count);
    return count;
}

// ListLog translates the columns at positions 3 and 4, so moving the two state columns means
// changing it too.
const wchar_t kEventHeadings[] = L"Type\tId\tTime (h:m:s)\tPrev. state\tState\tErrors\tWarnings\tFlags\tCode\tText";

}  // namespace

// Registering the same info function again replaces its module; a new one takes the first free
// slot. When all kMaxModules slots are taken by others, the call changes nothing.
void ALOG_Register(DriverInfoFn info, const ALOG_Module* module) {
    std::lock_guard<std::mutex> hold(g_modulesLock);
    for (Entry& e : g_modules) {
        if (e.info == info || !e.info) {
            e = {info, module};
            return;
        }
    }
}

// The lock covers just the search. The pointer is used after it is released, so a registered
// module has to stay alive as long as devices may look it up.
const ALOG_Module* ALOG_ModuleOf(const DeviceContext* dev) {
    if (!dev || !dev->ops.OpInfo) return nullptr;
    std::lock_guard<std::mutex> hold(g_modulesLock);
    for (const Entry& e : g_modules)
        if (e.info == dev->ops.OpInfo) return e.module;
    return nullptr;
}

ALOG_State* ALOG_StateOf(DeviceContext* dev) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    return m && m->state ? m->state(dev) : nullptr;
}

// The caller has to keep the result in a variable, since a discarded one unlocks at once. The
// mutex is not recursive: ALOG_ReadStep, ALOG_Rebuild and ALOG_Start take it themselves and would
// block if called with it held.
std::unique_lock<std::mutex> ALOG_Lock() { return std::unique_lock<std::mutex>(g_textLock); }

int ALOG_ReadLogCounts(DeviceContext* dev, uint16_t out[4]) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    if (!m) return ERROR_INVALID_HANDLE;
    uint8_t bytes[8];
    const int r = ReadFixed(dev, m->countsCmd, 8, bytes);
    // Each count is two bytes, low byte first: 0x2C 0x01 is 300. The index is the log number, by
    // which ALOG_ReadStep looks the count up.
    if (r == 0 && out)
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return r;
}

int ALOG_ReadReportSizes(DeviceContext* dev, void* out20) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    if (!m) return ERROR_INVALID_HANDLE;
    uint8_t bytes[20];
    const int r = ReadFixed(dev, m->sizesCmd, 20, bytes);
    if (r == 0 && out20) {
        // The caller's buffer has to hold ten 16-bit numbers and be aligned for them.
        auto* o = static_cast<uint16_t*>(out20);
        for (int i = 0; i < 10; ++i) o[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return r;
}

int ALOG_ReadLogText(DeviceContext* dev, uint16_t log, uint16_t first, uint16_t count, void* buf, uint32_t* len) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    if (!m || !dev->link.txBuf || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    // Four 16-bit numbers, low byte first: log 1, first entry 40 and count 20 go out as 01 00 28
    // 00 14 00 00 00.
    uint8_t d[8];
    StoreLE16(d, log);
    StoreLE16(d + 2, first);
    StoreLE16(d + 4, count);
    StoreLE16(d + 6, 0);
    return ReadText(dev, m->textCmd, d, sizeof d, buf, len);
}

int ALOG_ReadReportSection(DeviceContext* dev, uint16_t section, void* buf, uint32_t* len) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    if (!m || !dev->link.txBuf || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    uint8_t d[4];
    StoreLE16(d, section);
    StoreLE16(d + 2, 0);
    return ReadText(dev, m->sectionCmd, d, sizeof d, buf, len);
}

// chars includes the terminator, while blob.len counts bytes. The blob only grows, and when memory
// runs out the old one stays valid. A successful growth may move it, so a pointer taken from
// TextOf earlier has to be fetched again.
int ALOG_GrowText(ParamValue* value, uint32_t chars) {
    if (!value) return ERROR_INVALID_HANDLE;
    const uint32_t want = chars * static_cast<uint32_t>(sizeof(wchar_t));
    const uint32_t have = value->blob.data ? value->blob.len : 0;
    if (have >= want) return 0;
    void* grown = std::realloc(have ? value->blob.data : nullptr, want);
    if (!grown) return ERROR_OUTOFMEMORY;
    // Zeroing the new part means that a text which ended within the old size is still terminated,
    // and a fresh blob reads as empty.
    std::memset(static_cast<char*>(grown) + have, 0, want - have);
    value->blob.data = grown;
    value->blob.len = want;
    return 0;
}

int ALOG_InitReportText(ParamValue* value, int n) {
    if (!value) return ERROR_INVALID_HANDLE;
    if (n > ALOG_MAX_FIELDS) n = ALOG_MAX_FIELDS;
    // Fields are separated, not ended, by bars: 4 fields give "|||", while 1, 0 or a negative
    // number gives an empty text.
    const uint32_t bars = n > 1 ? static_cast<uint32_t>(n - 1) : 0;
    if (ALOG_GrowText(value, bars + 1)) return ERROR_OUTOFMEMORY;
    wchar_t* t = TextOf(value);
    for (uint32_t i = 0; i < bars; ++i) t[i] = L'|';
    t[bars] = L'\0';
    return 0;
}

// Works on a copy of the text: it finds the field by counting bars, replaces what lies up to the
// next bar and writes the whole back. Setting field 1 of "a|b|c" to "xy" gives "a|xy|c". A
// negative len means text is NUL-terminated. The lock is not taken here; ALOG_ReadStep holds it
// around the call.
int ALOG_SetReportField(ParamValue* value, int index, const char* text, int len) {
    if (!value) return ERROR_INVALID_HANDLE;
    if (index < 0) index = 0;
    if (index > ALOG_MAX_FIELDS - 1) index = ALOG_MAX_FIELDS - 1;
    if (!text) text = "";
    const size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
    const wchar_t* old = TextOf(value);
    const size_t capacity = value->blob.len / sizeof(wchar_t);
    // The search for the terminator is bounded by the blob's size, so a text that fills it
    // completely is not read past its end.
    std::wstring s = old ? std::wstring(old, wcsnlen(old, capacity)) : std::wstring();
    size_t at = 0;
    for (int f = 0; f < index; ++f) {
        const size_t bar = s.find(L'|', at);
        if (bar == std::wstring::npos) {
            // Bars that are still missing are added in one go: for field 3 of "a|b" the search
            // fails at f = 1, two bars make it "a|b||", and the new text goes at the end.
            s.append(static_cast<size_t>(index - f), L'|');
            at = s.size();
            break;
        }
        at = bar + 1;
    }
    size_t end = s.find(L'|', at);
    if (end == std::wstring::npos) end = s.size();
    s.replace(at, end - at, Widen(text, n));
    // One more than the length, for the terminator copied below. The blob may move here, which is
    // why TextOf is called again afterwards.
    if (ALOG_GrowText(value, static_cast<uint32_t>(s.size() + 1))) return ERROR_OUTOFMEMORY;
    wchar_t* t = TextOf(value);
    std::wmemcpy(t, s.c_str(), s.size() + 1);
    return 0;
}

int ALOG_CreateBuffers(ALOG_State* st) {
    if (!st) return ERROR_INVALID_HANDLE;
    // Freeing first allows a repeated call without a leak. The result is all three buffers or
    // none, so a failure leaves no half-made state.
    ALOG_FreeBuffers(st);
    st->errWarnText = UTL_CreateStrBufW(L"");
    st->actionText = UTL_CreateStrBufW(L"");
    st->compText = UTL_CreateStrBufW(L"");
    if (st->errWarnText && st->actionText && st->compText) return 0;
    ALOG_FreeBuffers(st);
    return ERROR_OUTOFMEMORY;
}

void ALOG_FreeBuffers(ALOG_State* st) {
    if (!st) return;
    for (StrBufW** b : {&st->errWarnText, &st->actionText, &st->compText}) {
        UTL_FreeStrBufW(*b);
        *b = nullptr;
    }
}

// The positions and counts of the state are left as they were, so reading from the beginning needs
// a step with ALOG_STEP_RESTART after this.
int ALOG_Start(ALOG_State* st) {
    if (!st) return ERROR_INVALID_HANDLE;
    auto hold = ALOG_Lock();
    if (st->rows) LST_Destroy(st->rows);
    st->rows = LST_Create(DLA_CodeTextItemProc);
    const int r = ALOG_CreateBuffers(st);
    return st->rows ? r : ERROR_OUTOFMEMORY;
}

void ALOG_Stop(ALOG_State* st) {
    if (!st) return;
    if (st->rows) LST_Destroy(st->rows);
    // Cleared so that ALOG_Rebuild and ALOG_BuildReport see there is no list, and a later
    // ALOG_Start does not destroy it twice.
    st->rows = nullptr;
    ALOG_FreeBuffers(st);
}

// One call reads at most one report section and one chunk of each requested log, so a long text
// spreads over several calls. The state remembers where to go on, and done turns 1 when nothing
// requested is left. The lock is taken just to change the state, never during a transaction; an
// error return leaves done at 0.
int ALOG_ReadStep(DeviceContext* dev, uint32_t flags, int32_t* done) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    ALOG_State* st = ALOG_StateOf(dev);
    if (!m || !st || !dev->params || m->reportParam >= dev->paramCount) return ERROR_INVALID_HANDLE;
    if (done) *done = 0;
    const bool anyLog = (flags & ALOG_STEP_LOGS) != 0;
    if (flags & ALOG_STEP_RESTART) {
        if (flags & ALOG_STEP_REPORT) {
            // The result of the size query is not passed on. When it fails the sizes stay zero,
            // and the section part below then finds nothing to read.
            uint16_t sizes[10] = {};
            ALOG_ReadReportSizes(dev, sizes);
            auto hold = ALOG_Lock();
            st->sectionIndex = 0;
            st->sectionsRead = 0;
            std::memcpy(st->sectionLen, sizes, sizeof sizes);
        }
        if (anyLog) {
            uint16_t counts[4] = {};
            ALOG_ReadLogCounts(dev, counts);
            auto hold = ALOG_Lock();
            if (flags & ALOG_STEP_ACTION) {
                st->posAction = 0;
                UTL_ClearStrBufW(st->actionText);
            }
            if (flags & ALOG_STEP_ERRWARN) {
                st->posErrWarn = 0;
                UTL_ClearStrBufW(st->errWarnText);
            }
            if (flags & ALOG_STEP_COMP) {
                st->posComp = 0;
                UTL_ClearStrBufW(st->compText);
            }
            // The counts of all logs are replaced, even when just one is restarted. A log that was
            // not requested keeps its position and text, and a later step goes on from there up to
            // the new count.
            std::memcpy(st->counts, counts, sizeof counts);
        }
    }
    bool complete = true;
    if ((flags & ALOG_STEP_REPORT) && st->sectionIndex < ALOG_SECTIONS) {
        uint32_t index = st->sectionIndex;
        bool nothing = false;
        // Runs of empty sections are passed over within one step: with lengths 5, 0, 0, 7 the step
        // after section 0 reads section 3. When only empty ones remain, the index returns to 0 and
        // the report counts as complete.
        if (st->sectionLen[index] == 0) {
            while (index < ALOG_SECTIONS && st->sectionLen[index] == 0) ++index;
            if (index >= ALOG_SECTIONS) {
                st->sectionIndex = 0;
                nothing = true;
            }
        } else if ((flags & ALOG_STEP_SKIPGENERAL) && index == 0 && (st->sectionsRead & 1)) {
            // General is not read again once its bit is in sectionsRead, which a restart clears.
            // The length of section 1 is not looked at here; if it is empty, the reply is handled
            // as an empty one below.
            index = 1;
        }
        if (!nothing) {
            uint32_t len = 0;
            // With no buffer and a length of 0, any reply with data comes back as
            // ERROR_BAD_LENGTH, which is the good case here: the text is taken straight from the
            // reply buffer. ERROR_INVALID_DATA, the result for an empty reply, blanks the field.
            const int r = ALOG_ReadReportSection(dev, static_cast<uint16_t>(index), nullptr, &len);
            const char* text = "";
            if (r == ERROR_BAD_LENGTH) text = ReplyText(dev, len);
            else if (r != ERROR_INVALID_DATA) return r;
            {
                auto hold = ALOG_Lock();
                ALOG_SetReportField(&dev->params[m->reportParam].val, static_cast<int>(index), text, -1);
                st->sectionsRead |= 1u << index;
            }
            if (index == ALOG_SECTIONS - 1) {
                st->sectionIndex = 0;
            } else {
                // Reported as incomplete even if the remaining sections are all empty; the next
                // step finds that out and finishes.
                st->sectionIndex = index + 1;
                complete = false;
            }
        }
    } else if (flags & ALOG_STEP_REPORT) {
        st->sectionIndex = 0;
    }
    struct Part {
        uint32_t flag;
        uint16_t log;
        uint32_t* position;
        StrBufW* text;
    };
    const Part parts[] = {{ALOG_STEP_ERRWARN, ALOG_LOG_ERRWARN, &st->posErrWarn, st->errWarnText},
                          {ALOG_STEP_ACTION, ALOG_LOG_ACTION, &st->posAction, st->actionText},
                          {ALOG_STEP_COMP, ALOG_LOG_COMP, &st->posComp, st->compText}};
    for (const Part& p : parts) {
        if (!(flags & p.flag)) continue;
        const uint32_t count = st->counts[p.log];
        if (*p.position < count) {
            // The last chunk is cut to what remains: were ALOG_CHUNK 20, a log of 45 entries would
            // be read as 20, 20 and 5.
            const uint32_t n = count - *p.position < ALOG_CHUNK ? count - *p.position : ALOG_CHUNK;
            uint32_t len = 0;
            const int r = ALOG_ReadLogText(dev, p.log, static_cast<uint16_t>(*p.position), static_cast<uint16_t>(n),
                                           nullptr, &len);
            // Unlike a report section, a log chunk may not be empty. The step ends with the
            // position unmoved, so the next one asks for the same entries again, and logs later in
            // the table wait until then.
            if (r != ERROR_BAD_LENGTH) return r;
            const char* text = ReplyText(dev, len);
            auto hold = ALOG_Lock();
            // The text and the position change under one hold of the lock, and only after a good
            // reply, so a repeated step neither doubles nor skips entries.
            if (p.text) AppendBytes(p.text, text, std::strlen(text));
            *p.position += n;
        }
        if (*p.position < count) complete = false;
    }
    if (done) *done = complete ? 1 : 0;
    return 0;
}

int ALOG_ReadWholeReport(DeviceContext* dev) {
    int32_t done = 0;
    int r = 0;
    // Each step reads a section or finds the rest empty and ends, so ALOG_SECTIONS steps are
    // enough. Only the first one restarts; restarting in each would read the first section over
    // and over.
    for (int step = 0; step < ALOG_SECTIONS && !done; ++step) {
        r = ALOG_ReadStep(dev, step == 0 ? (ALOG_STEP_RESTART | ALOG_STEP_REPORT) : ALOG_STEP_REPORT, &done);
        if (r) break;
    }
    return r;
}

// Returns -1 for a parameter that is neither the report nor the logs. Reading the report parameter
// repeatedly goes round the sections, one a call, as the index returns to 0 after the last.
int ALOG_Read(DeviceContext* dev, int index) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    ALOG_State* st = ALOG_StateOf(dev);
    if (!m || !st) return -1;
    if (index == m->reportParam) return ALOG_ReadStep(dev, ALOG_STEP_REPORT | ALOG_STEP_SKIPGENERAL, nullptr);
    if (index != m->logsParam) return -1;
    uint32_t flags;
    {
        // The flags are copied out and the lock released, because ALOG_ReadStep takes the same
        // lock. They are not changed here, so a restart flag acts on each read until whoever set
        // it removes it.
        auto hold = ALOG_Lock();
        flags = st->stepFlags;
    }
    int32_t done = 0;
    const int r = ALOG_ReadStep(dev, flags, &done);
    auto hold = ALOG_Lock();
    st->stepDone = done;
    st->stepResult = r;
    return r;
}

int ALOG_ListReport(const wchar_t* text, ItemList* rows) { return ListReport(text, rows, false); }
int ALOG_ListRangeReport(const wchar_t* text, ItemList* rows) { return ListReport(text, rows, true); }

int ALOG_ListComponentLog(const wchar_t* text, ItemList* rows) {
    // No state texts here: the columns at positions 3 and 4 are Opcode and Text, which have to
    // stay as they came.
    return ListLog(text, rows, L"Component list", L"Type\tId\tTime (h:m:s)\tOpcode\tText", nullptr);
}

int ALOG_ListErrorLog(const wchar_t* text, ItemList* rows, ALOG_StateTextProc stateText) {
    return ListLog(text, rows, L"Error/warning list", kEventHeadings, stateText);
}

int ALOG_ListActionLog(const wchar_t* text, ItemList* rows, ALOG_StateTextProc stateText) {
    return ListLog(text, rows, L"Action list", kEventHeadings, stateText);
}

// Refills the one row list from the texts read so far: report, errors and warnings, actions,
// components. The list functions append, hence the clearing first, and a null text adds no rows at
// all. The lock is held throughout, so no step changes a text while it is being walked.
int ALOG_Rebuild(DeviceContext* dev) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    ALOG_State* st = ALOG_StateOf(dev);
    if (!m || !st || !st->rows || !dev->params) return ERROR_INVALID_HANDLE;
    auto hold = ALOG_Lock();
    LST_Clear(st->rows);
    const wchar_t* report = m->reportParam < dev->paramCount ? TextOf(&dev->params[m->reportParam].val) : nullptr;
    if (m->rangeCheck) ALOG_ListRangeReport(report, st->rows);
    else ALOG_ListReport(report, st->rows);
    ALOG_ListErrorLog(UTL_GetStrBufTextW(st->errWarnText), st->rows, m->stateText);
    ALOG_ListActionLog(UTL_GetStrBufTextW(st->actionText), st->rows, m->stateText);
    ALOG_ListComponentLog(UTL_GetStrBufTextW(st->compText), st->rows);
    return 0;
}

int ALOG_BuildReport(DeviceContext* dev, StrBufW* out) {
    const ALOG_Module* m = ALOG_ModuleOf(dev);
    if (!m || !out) return 0;
    if (m->plain) return DLA_BuildInfoReport(dev, out, m->reportParams, nullptr);
    ALOG_State* st = ALOG_StateOf(dev);
    if (!st || !st->rows) return DLA_BuildInfoReport(dev, out, m->reportParams, nullptr);
    // This has to come before the lock below, which it takes itself. The lock is then taken again
    // so that the rows stay unchanged while the report is built from them.
    ALOG_Rebuild(dev);
    auto hold = ALOG_Lock();
    DLA_InfoReportLists lists{};
    lists.reportRows = st->rows;
    return DLA_BuildInfoReport(dev, out, m->reportParams, &lists);
}
