#include "model/analysis_settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/xml.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Room of every path the expander builds, terminator included.
constexpr size_t kPathChars = MAX_PATH;
// Widths beyond a whole path cannot show in a file name; the bound keeps a
// template like "%99999999V" from asking for gigabytes of zeros.
constexpr long kMaxWidth = static_cast<long>(kPathChars);
// Only this many characters of a "%{name}" take part in the lookup.
constexpr size_t kFieldNameCompared = ANL_USERFIELD_NAME_LEN - 1;

// ---- Template scanning ----------------------------------------------------------

// One template code as the scanner hands it to its caller.
struct TemplateCode {
    wchar_t code;        // the code letter; '{' for a user field
    int width;           // zero-padding width of the counters (2 when none or below 2)
    std::wstring_view name;  // user-field name ('{' only)
};

// Walks the template once, left to right, as the expander defines it: every
// character outside a known code is handed to literal(); for every known
// code, code() supplies the text that takes its place, which is never scanned
// again. stop() is asked after each step so a caller that only needs the
// first few characters can leave early.
template <typename Literal, typename Code, typename Stop>
void ScanTemplate(std::wstring_view t, Literal&& literal, Code&& code, Stop&& stop) {
    size_t i = 0;
    const size_t n = t.size();
    while (i < n && !stop()) {
        if (t[i] != L'%' || i + 1 == n) {
            literal(t.substr(i, 1));
            ++i;
            continue;
        }
        size_t q = i + 1;
        long digits = 0;
        bool anyDigit = false;
        while (q < n && t[q] >= L'0' && t[q] <= L'9') {
            anyDigit = true;
            if (digits <= kMaxWidth) digits = digits * 10 + (t[q] - L'0');
            ++q;
        }
        if (q == n) {
            // Digits run to the end: there is no code letter to act on.
            literal(t.substr(i));
            return;
        }
        TemplateCode c{t[q], 2, {}};
        if (anyDigit && digits > 1) c.width = static_cast<int>(digits < kMaxWidth ? digits : kMaxWidth);
        switch (c.code) {
        case L'%':
        case L'A': case L'B': case L'I': case L'N': case L'V': case L'X':
        case L'C': case L'c': case L'T': case L't': case L'Y': case L'y':
        case L'O': case L'o': case L'D': case L'd': case L'H': case L'h':
        case L'M': case L'm': case L'S': case L's': case L'W': case L'w':
        case L'e': case L'i': case L'a':
            code(c);
            i = q + 1;
            break;
        case L'{': {
            const size_t close = t.find(L'}', q + 1);
            if (close == std::wstring_view::npos) {
                // Only "%{" (and its digits) goes; the name stays as text.
                i = q + 1;
                break;
            }
            c.name = t.substr(q + 1, close - q - 1);
            code(c);
            i = close + 1;
            break;
        }
        default:
            // Unknown code: both characters stay and scanning goes on after them.
            literal(t.substr(i, 2));
            i += 2;
            break;
        }
    }
}

std::wstring Format(const wchar_t* format, int a) { return PLT_FormatW(format, a); }

std::wstring ReplaceCode(const TemplateCode& c, const FileNameContext& ctx) {
    const bool upper = c.code >= L'A' && c.code <= L'Z';
    const SYSTEMTIME& tm = upper ? ctx.start.time : ctx.now.time;
    switch (c.code) {
    case L'%': return L"%";
    case L'A': return PLT_FormatW(L"%0*ld", c.width, ctx.A);
    case L'B': return PLT_FormatW(L"%0*ld", c.width, ctx.B);
    case L'I': return PLT_FormatW(L"%0*ld", c.width, ctx.I);
    case L'N': return PLT_FormatW(L"%0*ld", c.width, ctx.N);
    case L'V': return PLT_FormatW(L"%0*ld", c.width, ctx.V);
    case L'X': return PLT_FormatW(L"%ld", ctx.X);
    case L'C': case L'c':
        return PLT_FormatW(L"%04d%02d%02d", static_cast<int>(tm.wYear), static_cast<int>(tm.wMonth),
                           static_cast<int>(tm.wDay));
    case L'T': case L't':
        return PLT_FormatW(L"%02d%02d%02d", static_cast<int>(tm.wHour), static_cast<int>(tm.wMinute),
                           static_cast<int>(tm.wSecond));
    case L'Y': case L'y': return Format(L"%04d", tm.wYear);
    case L'O': case L'o': return Format(L"%02d", tm.wMonth);
    case L'D': case L'd': return Format(L"%02d", tm.wDay);
    case L'H': case L'h': return Format(L"%02d", tm.wHour);
    case L'M': case L'm': return Format(L"%02d", tm.wMinute);
    case L'S': case L's': return Format(L"%02d", tm.wSecond);
    case L'W': case L'w': return Format(L"%d", tm.wDayOfWeek);
    case L'e': return ctx.methodName ? ctx.methodName : L"";
    case L'i': return ctx.sampleId ? ctx.sampleId : L"";
    case L'a': return ctx.analyst ? ctx.analyst : L"";
    case L'{': {
        std::wstring_view key = c.name.substr(0, kFieldNameCompared);
        for (ItemNode* node = LST_Walk(ctx.userFields, LSTW_FIRST, 0); node; node = LST_Walk(node, LSTW_NEXT, 0)) {
            void* data = nullptr;
            LST_GetData(node, &data);
            const auto* field = static_cast<const UserField*>(data);
            if (field && UTL_FieldViewW(field->name, ANL_USERFIELD_NAME_LEN) == key)
                return std::wstring(UTL_FieldViewW(field->value, ANL_USERFIELD_VALUE_LEN));
        }
        return L"";
    }
    default: return L"";
    }
}

// The expansion, cut at limit characters (the rest could not be used). For
// a file name (asName) the typed texts (method, sample id, analyst, user
// fields) lose every separator: only the template itself names sub-folders.
std::wstring Expand(std::wstring_view templ, const FileNameContext& ctx, size_t limit, bool asName = false) {
    std::wstring out;
    ScanTemplate(
        templ, [&](std::wstring_view text) { out.append(text); },
        [&](const TemplateCode& c) {
            std::wstring value = ReplaceCode(c, ctx);
            if (asName) UTL_FixFileName(value.data());
            out += value;
        },
        [&] { return out.size() >= limit; });
    if (out.size() > limit) out.resize(limit);
    return out;
}

// Which of the text codes the template really expands ("%%i" does not,
// "%3i" does).
void FindTextCodes(std::wstring_view templ, bool* sample, bool* analyst) {
    *sample = *analyst = false;
    ScanTemplate(
        templ, [](std::wstring_view) {},
        [&](const TemplateCode& c) {
            if (c.code == L'i') *sample = true;
            if (c.code == L'a') *analyst = true;
        },
        [] { return false; });
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The expanded part of a data path must stay below the data folder whatever
// a template, a sample id or a device field holds: no "." or ".." steps, no
// empty steps, and no leading separator that would make it a path of its own
// (after the separator fix only '/' is left).
std::wstring ContainBelowFolder(const std::wstring& name, bool folderEndsOpen) {
    std::wstring out;
    out.reserve(name.size());
    size_t i = 0;
    if (!folderEndsOpen && !name.empty() && name[0] == L'/') {
        // The folder was given without its separator; one stays between them.
        out += L'/';
    }
    while (i < name.size()) {
        const size_t end = name.find(L'/', i);
        const size_t stop = end == std::wstring::npos ? name.size() : end;
        std::wstring part = name.substr(i, stop - i);
        if (part == L"." || part == L"..") part.assign(part.size(), L'_');
        if (!part.empty()) {
            if (!out.empty() && out.back() != L'/') out += L'/';
            out += part;
        }
        if (end == std::wstring::npos) break;
        i = end + 1;
        // A name that ends in a separator keeps it (a template naming a folder).
        if (i == name.size() && !out.empty() && out.back() != L'/') out += L'/';
    }
    return out;
}

// ---- XML helpers ------------------------------------------------------------------

const char* Bool(int32_t flag) { return flag ? "True" : "False"; }

bool ReadFlag(const char* enc, XmlElement* parent, const char* name) {
    char text[16];
    XmlElement* el = XML_FindChild(parent, name);
    return el && XML_GetText(enc, el, text, sizeof text) == 1 && std::strcmp(text, "True") == 0;
}

// atoi without its undefined overflow: values beyond int saturate.
int32_t ReadInt(const char* enc, XmlElement* parent, const char* name) {
    char text[64];
    XmlElement* el = XML_FindChild(parent, name);
    if (!el || XML_GetText(enc, el, text, sizeof text) != 1) return 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(v);
}

double ReadDouble(const char* enc, XmlElement* parent, const char* name) {
    char text[128];
    XmlElement* el = XML_FindChild(parent, name);
    if (!el || XML_GetText(enc, el, text, sizeof text) != 1) return 0.0;
    return static_cast<double>(UTL_ParseDoubleA(text, '.'));
}

// Wide text of a child into a fixed field: true unless the text is there
// but cannot be converted.
bool ReadText(const char* enc, XmlElement* parent, const char* name, wchar_t* field, size_t room) {
    XmlElement* el = XML_FindChild(parent, name);
    const int r = XML_GetTextW(enc, el, field, room);
    if (r != 1) field[0] = L'\0';
    return r != -2;
}

int AddText(const char* enc, XmlElement* parent, const char* name, const wchar_t* field, size_t room) {
    // Fields filled to the brim by a caller may lack their terminator.
    const std::wstring text(UTL_FieldViewW(field, room));
    return XML_AddElementW(enc, &parent->children, nullptr, name, text.c_str());
}

int AddNarrow(const char* enc, XmlElement* parent, const char* name, const char* text) {
    return XML_AddElement(enc, &parent->children, nullptr, name, text);
}

int AddInt(const char* enc, XmlElement* parent, const char* name, int32_t value) {
    char text[32];
    UTL_SprintfDotA(text, sizeof text, "%ld", value);
    return AddNarrow(enc, parent, name, text);
}

int AddGroup(const char* enc, XmlElement* parent, const char* name, XmlElement** group) {
    return XML_AddElement(enc, &parent->children, group, name, nullptr);
}

}  // namespace

// ---- User fields ----------------------------------------------------------------------

int ANL_UserFieldProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    switch (op) {
    case LSTOP_CREATE: {
        if (!arg) {
            *slot = nullptr;
            return 1;
        }
        auto* copy = static_cast<UserField*>(std::malloc(sizeof(UserField)));
        if (copy) std::memcpy(copy, arg, sizeof(UserField));
        *slot = copy;
        return copy ? 1 : 0;
    }
    case LSTOP_FREE:
        std::free(*slot);
        *slot = nullptr;
        return 1;
    default:
        return 1;
    }
}

// ---- Records ------------------------------------------------------------------------------

int ANL_InitSettings(AnalysisSettings* s) {
    if (!s) return 0;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    UTL_CopyTextW(s->SampleID, ANL_SAMPLEID_LEN, L"Sample");
    const wchar_t* analyst = TR_GetTextW(L"Anonymous");
    UTL_CopyTextW(s->Analyst, ANL_ANALYST_LEN, analyst ? analyst : L"Anonymous");
    s->AutostopEnable = 0;
    s->AutostopTime = 10.0;
    s->ExStartEnable = 1;
    s->ExStartMode = 0;
    s->MarkEnable = 1;
    s->MarkMode = 0;
    s->AutoFile = 1;
    UTL_CopyTextW(s->Directory, ANL_DIRECTORY_LEN, ANL_DEFAULT_DIRECTORY);
    UTL_CopyTextW(s->Mask, ANL_MASK_LEN, ANL_DEFAULT_MASK);
    s->MaxRuns = 1;
    return 1;
}

int ANL_ClearSettings(AnalysisSettings* s) {
    if (!s) return 0;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    return 1;
}

int ANL_CopySettings(const AnalysisSettings* from, AnalysisSettings* to) {
    if (!from || !to) return ERROR_INVALID_HANDLE;
    if (from == to) return ERROR_SUCCESS;
    std::memset(static_cast<void*>(to), 0, sizeof *to);
    std::memcpy(to->SampleID, from->SampleID, sizeof to->SampleID);
    std::memcpy(to->Description, from->Description, sizeof to->Description);
    std::memcpy(to->Analyst, from->Analyst, sizeof to->Analyst);
    std::memcpy(to->Note, from->Note, sizeof to->Note);
    to->AutostopEnable = from->AutostopEnable;
    to->AutostopTime = from->AutostopTime;
    to->ExStartEnable = from->ExStartEnable;
    to->ExStartMode = from->ExStartMode;
    to->MarkEnable = from->MarkEnable;
    to->MarkMode = from->MarkMode;
    to->AutoFile = from->AutoFile;
    std::memcpy(to->Directory, from->Directory, sizeof to->Directory);
    std::memcpy(to->Mask, from->Mask, sizeof to->Mask);
    to->MaxRuns = from->MaxRuns;
    to->ConfirmConf = from->ConfirmConf;
    to->ConfirmFile = from->ConfirmFile;
    to->OverWrite = from->OverWrite;
    to->ShowDataWindow = from->ShowDataWindow;
    return ERROR_SUCCESS;
}

int ANL_CompareSettings(const AnalysisSettings* a, const AnalysisSettings* b) {
    if (!a || !b) return 1;
    if (UTL_FieldViewW(a->SampleID, ANL_SAMPLEID_LEN) != UTL_FieldViewW(b->SampleID, ANL_SAMPLEID_LEN) ||
        UTL_FieldViewW(a->Description, ANL_DESCRIPTION_LEN) != UTL_FieldViewW(b->Description, ANL_DESCRIPTION_LEN) ||
        UTL_FieldViewW(a->Analyst, ANL_ANALYST_LEN) != UTL_FieldViewW(b->Analyst, ANL_ANALYST_LEN) ||
        UTL_FieldViewW(a->Note, ANL_NOTE_LEN) != UTL_FieldViewW(b->Note, ANL_NOTE_LEN))
        return 1;
    if (a->AutostopEnable != b->AutostopEnable ||
        std::memcmp(&a->AutostopTime, &b->AutostopTime, sizeof a->AutostopTime) != 0)
        return 1;
    if (a->ExStartEnable != b->ExStartEnable || a->ExStartMode != b->ExStartMode) return 1;
    if (a->MarkEnable != b->MarkEnable || a->MarkMode != b->MarkMode) return 1;
    if (a->AutoFile != b->AutoFile || std::memcmp(a->Directory, b->Directory, sizeof a->Directory) != 0 ||
        std::memcmp(a->Mask, b->Mask, sizeof a->Mask) != 0 || a->MaxRuns != b->MaxRuns ||
        a->ConfirmConf != b->ConfirmConf || a->ConfirmFile != b->ConfirmFile || a->OverWrite != b->OverWrite ||
        a->ShowDataWindow != b->ShowDataWindow)
        return 1;
    return 0;
}

int ANL_Validate(AnalysisSettings* s, int* error) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    err = ERROR_SUCCESS;
    if (!s) {
        err = ERROR_INVALID_HANDLE;
        return 0;
    }
    if (!s->AutoFile) return 1;

    wchar_t folder[kPathChars];
    const std::wstring directory(UTL_FieldViewW(s->Directory, ANL_DIRECTORY_LEN));
    if (UTL_AbsPathFromModule(directory.c_str(), folder) != 0 || !UTL_AddBackslash(folder) ||
        !UTL_CheckPath(folder, 3)) {
        err = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    if (s->MaxRuns == 0) s->MaxRuns = 1;

    bool usesSample = false, usesAnalyst = false;
    FindTextCodes(UTL_FieldViewW(s->Mask, ANL_MASK_LEN), &usesSample, &usesAnalyst);
    const std::wstring sample(UTL_FieldViewW(s->SampleID, ANL_SAMPLEID_LEN));
    const std::wstring analyst(UTL_FieldViewW(s->Analyst, ANL_ANALYST_LEN));
    if ((usesSample && !UTL_IsValidFileName(sample.c_str())) ||
        (usesAnalyst && !UTL_IsValidFileName(analyst.c_str()))) {
        err = ERROR_INVALID_NAME;
        return 0;
    }
    return 1;
}

// ---- "Analysis" element ----------------------------------------------------------------

int ANL_ReadXml(const char* encoding, XmlElementList* elements, AnalysisSettings* settings) {
    if (!elements || !settings) return ERROR_INVALID_HANDLE;
    // A file whose prolog names no encoding is UTF-8.
    const char* enc = encoding ? encoding : "UTF-8";
    XmlElement* an = XML_FindElement(elements, "Analysis");
    if (!an) return ERROR_BAD_FORMAT;

    // Read into a scratch record: a section that fails half-way must not
    // leave the method with half of its analysis settings gone.
    auto* s = static_cast<AnalysisSettings*>(std::calloc(1, sizeof(AnalysisSettings)));
    if (!s) return ERROR_OUTOFMEMORY;
    int rc = ERROR_SUCCESS;
    if (!ReadText(enc, an, "SampleID", s->SampleID, ANL_SAMPLEID_LEN) ||
        !ReadText(enc, an, "Description", s->Description, ANL_DESCRIPTION_LEN) ||
        !ReadText(enc, an, "Analyst", s->Analyst, ANL_ANALYST_LEN) ||
        !ReadText(enc, an, "Note", s->Note, ANL_NOTE_LEN))
        rc = ERROR_OUTOFMEMORY;

    if (rc == ERROR_SUCCESS) {
        if (XmlElement* g = XML_FindChild(an, "Autostop")) {
            s->AutostopEnable = ReadFlag(enc, g, "Enable");
            s->AutostopTime = ReadDouble(enc, g, "Time");
        }
        if (XmlElement* g = XML_FindChild(an, "ExStart")) {
            s->ExStartEnable = ReadFlag(enc, g, "Enable");
            s->ExStartMode = ReadInt(enc, g, "Mode");
        }
        if (XmlElement* g = XML_FindChild(an, "Mark")) {
            s->MarkEnable = ReadFlag(enc, g, "Enable");
            s->MarkMode = ReadInt(enc, g, "Mode");
        }
        if (XmlElement* g = XML_FindChild(an, "AutoFile")) {
            s->AutoFile = ReadFlag(enc, g, "Enable");
            if (!ReadText(enc, g, "Mask", s->Mask, ANL_MASK_LEN) ||
                !ReadText(enc, g, "Directory", s->Directory, ANL_DIRECTORY_LEN)) {
                rc = ERROR_INVALID_DATA;
            } else {
                s->MaxRuns = static_cast<uint32_t>(ReadInt(enc, g, "MaxRuns"));
                s->ConfirmConf = ReadFlag(enc, g, "ConfirmConf");
                s->ConfirmFile = ReadFlag(enc, g, "ConfirmFile");
                s->OverWrite = ReadFlag(enc, g, "OverWrite");
                s->ShowDataWindow = ReadFlag(enc, g, "ShowDataWindow");
            }
        }
    }
    if (rc == ERROR_SUCCESS) std::memcpy(static_cast<void*>(settings), s, sizeof *s);
    std::free(s);
    return rc;
}

int ANL_WriteXml(const char* enc, XmlElement* parent, const AnalysisSettings* s) {
    if (!parent || !s) return ERROR_INVALID_HANDLE;
    XmlElement* an = nullptr;
    XmlElement* g = nullptr;
    char number[64];
    int rc;
    if ((rc = AddGroup(enc, parent, "Analysis", &an))) return rc;
    if ((rc = AddText(enc, an, "SampleID", s->SampleID, ANL_SAMPLEID_LEN))) return rc;
    if ((rc = AddText(enc, an, "Description", s->Description, ANL_DESCRIPTION_LEN))) return rc;
    if ((rc = AddText(enc, an, "Analyst", s->Analyst, ANL_ANALYST_LEN))) return rc;
    if ((rc = AddText(enc, an, "Note", s->Note, ANL_NOTE_LEN))) return rc;

    if ((rc = AddGroup(enc, an, "Autostop", &g))) return rc;
    if ((rc = AddNarrow(enc, g, "Enable", Bool(s->AutostopEnable)))) return rc;
    UTL_SprintfDotA(number, sizeof number, "%g", s->AutostopTime);
    if ((rc = AddNarrow(enc, g, "Time", number))) return rc;

    if ((rc = AddGroup(enc, an, "ExStart", &g))) return rc;
    if ((rc = AddNarrow(enc, g, "Enable", Bool(s->ExStartEnable)))) return rc;
    if ((rc = AddInt(enc, g, "Mode", s->ExStartMode))) return rc;

    if ((rc = AddGroup(enc, an, "Mark", &g))) return rc;
    if ((rc = AddNarrow(enc, g, "Enable", Bool(s->MarkEnable)))) return rc;
    if ((rc = AddInt(enc, g, "Mode", s->MarkMode))) return rc;

    if ((rc = AddGroup(enc, an, "AutoFile", &g))) return rc;
    if ((rc = AddNarrow(enc, g, "Enable", Bool(s->AutoFile)))) return rc;
    if ((rc = AddText(enc, g, "Mask", s->Mask, ANL_MASK_LEN))) return rc;
    if ((rc = AddText(enc, g, "Directory", s->Directory, ANL_DIRECTORY_LEN))) return rc;
    if ((rc = AddInt(enc, g, "MaxRuns", static_cast<int32_t>(s->MaxRuns)))) return rc;
    if ((rc = AddNarrow(enc, g, "ConfirmConf", Bool(s->ConfirmConf)))) return rc;
    if ((rc = AddNarrow(enc, g, "ConfirmFile", Bool(s->ConfirmFile)))) return rc;
    if ((rc = AddNarrow(enc, g, "OverWrite", Bool(s->OverWrite)))) return rc;
    return AddNarrow(enc, g, "ShowDataWindow", Bool(s->ShowDataWindow));
}

// ---- File names ------------------------------------------------------------------------

int ANL_ExpandTemplate(const wchar_t* templ, wchar_t* out, const FileNameContext* context) {
    if (!templ || !out || !context) return 0;
    const std::wstring text = Expand(templ, *context, kPathChars - 1);
    UTL_CopyTextW(out, kPathChars, text);
    return 1;
}

int ANL_BuildPath(const wchar_t* directory, const wchar_t* templ, const wchar_t* extension,
                  FileNameContext* context, wchar_t* out) {
    if (!templ || !context) return 0;
    UTL_GetLocalTimeTz(&context->now);
    // Copied first: out may be the very buffer that holds the directory.
    const std::wstring folder(UTL_FieldViewW(directory, kPathChars - 1));
    const std::wstring ext(UTL_FieldViewW(extension, kPathChars - 1));
    const size_t limit = kPathChars - 1;
    if (folder.size() + ext.size() >= limit) return 0;

    std::wstring name = Expand(templ, *context, limit, true);
    UTL_FixFilePath(name.data());
    std::replace(name.begin(), name.end(), L'\\', L'/');
    // Too long a name is cut rather than refused: an analysis that cannot be
    // saved is lost, a shortened name is not.
    const size_t room = limit - folder.size() - ext.size();
    if (name.size() > room) name.resize(room);
    name = ContainBelowFolder(name, folder.empty() || IsSeparator(folder.back()));

    wchar_t path[kPathChars];
    UTL_CopyTextW(path, kPathChars, folder + name);
    if (!ext.empty()) UTL_AddExtension(ext.c_str(), path);
    if (out) UTL_CopyTextW(out, kPathChars, path);
    return 1;
}

int ANL_MakeDataPath(const wchar_t* directory, const wchar_t* templ, const wchar_t* extension, int32_t V,
                     int32_t I, int32_t N, int32_t X, int32_t A, int32_t B, const LocalTimeTz* start,
                     const wchar_t* methodName, const wchar_t* sampleId, const wchar_t* analyst,
                     ItemList* userFields, wchar_t* out) {
    FileNameContext ctx{};
    ctx.V = V;
    ctx.I = I;
    ctx.N = N;
    ctx.X = X;
    ctx.A = A;
    ctx.B = B;
    if (start)
        ctx.start = *start;
    else
        UTL_GetLocalTimeTz(&ctx.start);
    ctx.methodName = methodName;
    ctx.sampleId = sampleId;
    ctx.analyst = analyst;
    ctx.userFields = userFields;
    return ANL_BuildPath(directory, templ, extension, &ctx, out);
}
