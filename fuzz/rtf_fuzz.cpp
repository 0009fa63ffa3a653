// Arbitrary bytes as rich edit RTF: reading never fails or reads outside
// the input, and what the writer makes of the result reads back as the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/gui/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plt_rtf::Document doc;
    if (!plt_rtf::Parse(reinterpret_cast<const char*>(data), size, &doc)) return 0;
    const std::wstring text = doc.PlainText();
    const std::string again = plt_rtf::Write(doc);
    plt_rtf::Document back;
    if (!plt_rtf::Parse(again.data(), again.size(), &back)) std::abort();
    if (back.PlainText() != text) std::abort();
    return 0;
}
