// File-name templates and sample ids come from method and sequence files and
// from the user; the data path built from them must stay inside its buffer
// and below the data folder whatever they hold: no "." or ".." steps, no
// empty steps, no absolute path when no folder is given.
//
// Input: template bytes, a NUL, sample-id bytes, a NUL, a user-field name.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "foundation/item_list.h"
#include "model/analysis_settings.h"

namespace {

std::wstring Widen(std::string_view bytes) {
    std::wstring w;
    w.reserve(bytes.size());
    for (unsigned char c : bytes) w += static_cast<wchar_t>(c);
    return w;
}

void CheckBelow(const std::wstring& path, const std::wstring& folder) {
    if (path.size() >= 260) __builtin_trap();
    if (path.compare(0, folder.size(), folder) != 0) __builtin_trap();
    const std::wstring rest = path.substr(folder.size());
    if (!rest.empty() && rest[0] == L'/') __builtin_trap();
    size_t start = 0;
    for (;;) {
        const size_t end = rest.find(L'/', start);
        const std::wstring part = rest.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part == L".." || part == L".") __builtin_trap();
        if (end == std::wstring::npos) break;
        if (part.empty()) __builtin_trap();
        start = end + 1;
    }
    if (rest.find(L'\\') != std::wstring::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t cut1 = in.find('\0');
    const std::wstring templ = Widen(in.substr(0, cut1));
    std::wstring sample, fieldName;
    if (cut1 != std::string_view::npos) {
        std::string_view rest = in.substr(cut1 + 1);
        const size_t cut2 = rest.find('\0');
        sample = Widen(rest.substr(0, cut2));
        if (cut2 != std::string_view::npos) fieldName = Widen(rest.substr(cut2 + 1));
    }

    ItemList* fields = LST_Create(ANL_UserFieldProc);
    UserField f{};
    std::wcsncpy(f.name, fieldName.c_str(), ANL_USERFIELD_NAME_LEN - 1);
    std::wcsncpy(f.value, sample.c_str(), ANL_USERFIELD_VALUE_LEN - 1);
    LST_Append(fields, &f);

    const LocalTimeTz start{};
    wchar_t out[260];
    const std::wstring folder = L"/data/station/";
    if (ANL_MakeDataPath(folder.c_str(), templ.c_str(), L".ch", 1, 2, 3, 4, 5, 6, &start, L"method",
                         sample.c_str(), sample.c_str(), fields, out)) {
        CheckBelow(out, folder);
    }
    // Without a folder the name must stay relative.
    if (ANL_MakeDataPath(nullptr, templ.c_str(), nullptr, 1, 2, 3, 4, 5, 6, &start, nullptr, sample.c_str(),
                         nullptr, fields, out)) {
        CheckBelow(out, L"");
    }
    FileNameContext ctx{};
    ctx.sampleId = sample.c_str();
    ctx.userFields = fields;
    if (ANL_ExpandTemplate(templ.c_str(), out, &ctx) && std::wcslen(out) >= 260) __builtin_trap();
    LST_Destroy(fields);
    return 0;
}
