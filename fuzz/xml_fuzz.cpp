// Arbitrary bytes as an XML file: load, walk every element and attribute
// through the getters, free.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/xml.h"
#include "fuzz/fuzz_file.h"

namespace {

// Writes each input to one scratch file that the whole process reuses, loads it as XML and calls
// the getters on whatever tree results. The load's return value is not looked at, so a tree left
// by a failed load is walked and freed like a complete one. Pointers from the tree are used only
// before XML_FreeElements runs.
const fuzz::ScratchFile& Input() {
    static const fuzz::ScratchFile file("xml_fuzz_", ".xml");
    return file;
}

void Walk(const char* enc, XmlElement* el, int level) {
    for (; el; el = el->next) {
        char narrow[16];
        wchar_t wide[16];
        XML_GetText(enc, el, narrow, sizeof narrow);
        // The room is given as 16 elements; sizeof wide would give bytes, four times as many with
        // Linux's wchar_t.
        XML_GetTextW(enc, el, wide, 16);
        char* dup = nullptr;
        if (XML_DupText(enc, el, &dup) == 1) free(dup);
        wchar_t* wdup = nullptr;
        if (XML_DupTextW(enc, el, &wdup) == 1) free(wdup);
        if (el->text) {
            const char* entity = nullptr;
            XML_FindEscapable(el->text, &entity);
            size_t n = 0;
            void* block = nullptr;
            if (XML_HexDecodeAlloc(el->text, &n, &block) == 0) free(block);
        }
        for (XmlAttribute* a = XML_GetFirstAttr(el); a; a = XML_GetNextAttr(a)) {
            XML_GetAttrValue(enc, a, narrow, sizeof narrow);
            XML_GetAttrValueW(enc, a, wide, 16);
            // dup may still hold the pointer freed above, so it is read only when this call
            // returns 1.
            if (XML_DupAttrValue(enc, a, &dup) == 1) {
                XML_FindChildByAttr(enc, el, el->name, a->name, dup);
                free(dup);
            }
            if (XML_DupAttrValueW(enc, a, &wdup) == 1) free(wdup);
            XML_FindAttr(el, a->name);
        }
        XML_CountChildren(el, el->name);
        XML_GetChildCount(el);
        XML_GetAttrCount(el);
        XML_FindNextSibling(el, el->name);
        Walk(enc, el->children.first, level + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Input().Write(data, size)) return 0;
    const std::wstring& path = Input().wide;

    XmlDocument doc{};
    const char* enc = nullptr;
    XML_LoadFile(path.c_str(), &doc, &enc);
    // Without a reported encoding the getters are given UTF-8, never null.
    Walk(enc ? enc : "UTF-8", XML_GetRoot(&doc), 0);
    XML_FreeElements(&doc);
    return 0;
}
