// Arbitrary bytes into the item-tree container reader: the header check, the
// CPART and the FPART, then the getters and the writer over whatever was read.
// The item lists are also read past a failed header or CRC check, so that the
// fuzzer reaches the item parser without having to forge checksums.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/tree_file.h"

namespace {

void Touch(TreeItem* item) {
    char narrow[16];
    wchar_t wide[16];
    TTC_GetTextA(item, narrow, sizeof narrow);
    TTC_GetTextW(item, wide, 16);
    TTC_GetUtf8A(item, narrow, sizeof narrow);
    TTC_GetUtf8W(item, wide, 16);
    wchar_t* dup = nullptr;
    if (TTC_DupUtf8W(item, &dup) == 0) free(dup);
    if (TTC_DupTextW(item, &dup) == 0) free(dup);
    TTC_CountChildren(item, "plot");
    TTC_FindChildById(item, 1);
    for (TreeItem* c = item->children.first; c; c = c->next) Touch(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!fp) return 0;
    TreeFile* file = TTC_NewFile();
    const int head = TTC_ReadHeader(fp, file, TTCS_CH);
    int rc = 0;
    if (size >= TTC_HEADER_SIZE) {
        fseek(fp, TTC_HEADER_SIZE, SEEK_SET);
        const uint32_t cpart = head == 0 ? file->cpartSize : TTC_TO_END;
        rc = TTC_ReadList(fp, cpart, &file->cpart, data[size - 1] & 1);
        if (rc == 0 && cpart != TTC_TO_END) rc = TTC_ReadList(fp, TTC_TO_END, &file->fpart, 0);
    }
    fclose(fp);

    for (TreeItem* it = file->cpart.first; it; it = it->next) Touch(it);
    for (TreeItem* it = file->fpart.first; it; it = it->next) Touch(it);
    TreeItem* joined = TTC_JoinFpartData(file, 1, TTCT_DOUBLE, 2);
    if (joined) {
        free(joined->data);
        TTC_FreeItem(joined);
    }
    if (rc == 0) {
        char* out = nullptr;
        size_t len = 0;
        if (FILE* mem = open_memstream(&out, &len)) {
            TTC_ComputeSizes(file);
            TTC_WriteList(mem, &file->cpart);
            TTC_Dump(mem, file);
            fclose(mem);
        }
        free(out);
    }
    TTC_FreeFile(file);
    return 0;
}
