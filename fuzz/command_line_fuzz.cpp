// Arbitrary text as the program's command line: split into arguments, then
// the start-up lookups run over whatever came out (station, method, data
// files until none is left, sequence), and argv made from the same bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/station_choice.h"
#include "foundation/item_list.h"
#include "platform/core/plt_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring line = PLT_Utf8ToWide(bytes.c_str());
    ItemList* args = LST_Create(LST_WStringItemProc);
    APP_SplitCommandLine(line.c_str(), args);
    wchar_t out[APP_ARG_BUFFER];
    APP_FindArgument(args, ARGM_PREFIX | ARGM_CONSUME, L"-i ", 3, out, APP_ARG_BUFFER);
    APP_FindArgument(args, ARGM_PREFIX | ARGM_CONSUME, L"-m ", 3, out, APP_ARG_BUFFER) ||
        APP_FindArgument(args, ARGM_SUFFIX | ARGM_CONSUME, L".mxl", 0, out, APP_ARG_BUFFER);
    for (int guard = 0; guard < 4096; ++guard)
        if (!APP_FindArgument(args, ARGM_PREFIX | ARGM_CONSUME, L"-ch ", 4, out, APP_ARG_BUFFER) &&
            !APP_FindArgument(args, ARGM_SUFFIX | ARGM_CONSUME, L".ch", 0, out, APP_ARG_BUFFER))
            break;
    APP_FindArgument(args, ARGM_EXACT, nullptr, 0, out, 4);
    LST_Destroy(args);

    // The same bytes as argv, split at NUL bytes.
    std::vector<std::string> words;
    std::string word;
    for (char c : bytes) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ItemList* fromArgv = LST_Create(LST_WStringItemProc);
    APP_ArgumentsFromArgv(static_cast<int>(argv.size()), argv.data(), fromArgv);
    LST_Destroy(fromArgv);
    return 0;
}
