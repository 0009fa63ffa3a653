// Arbitrary bytes as a block descriptor and the block it describes: the
// info and table descriptor decoders, the value texts of every kind and
// type over the block, and the list item and number list readers.
//
// Input: one control byte, the descriptor (one character a byte, up to the
// first zero byte), then the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "devices/property_values.h"
#include "foundation/str_buf.h"

namespace {

// The descriptor's ";"-fields as a double-NUL list, for the list kinds.
std::wstring AsList(const std::wstring& text) {
    std::wstring list = text;
    for (wchar_t& c : list)
        if (c == L';') c = 0;
    list.push_back(0);
    list.push_back(0);
    return list;
}

void FormatKinds(const std::wstring& descriptor, const std::vector<unsigned char>& block, uint8_t control) {
    const std::wstring list = AsList(descriptor);
    static const uint32_t kinds[] = {0,  DPK_SWITCH, DPK_READOUT, DPK_LIST,    DPK_RANGE,    DPK_ONOFF, DPK_BITS,
                                     DPK_HEX, DPK_HEXREV, DPK_TRIGGER, DPK_INFOLIST, DPK_INFO, 77};
    // A text value is a wide text whose stored length may be shorter than
    // the characters it holds, never longer.
    std::wstring text(block.begin(), block.end());
    for (uint32_t type = 0; type <= 9; ++type) {
        for (uint32_t kind : kinds) {
            ParamRecord rec{};
            rec.type = type;
            rec.guit = kind;
            rec.flags = DPF_MAKEDECIMALS(control & 0xF);
            rec.guid = (kind == DPK_INFO || kind == DPK_INFOLIST) ? descriptor.c_str() : list.c_str();
            if (control & 0x10) {
                rec.conversion.valid = 1;
                rec.conversion.factor = (control & 0x20) ? 0.0 : 1000.0;
                rec.conversion.offset = 1.5;
                rec.conversion.unit = L"u";
            }
            ParamValue value{};
            if (type == DVT_BLOB) {
                value.blob.len = static_cast<uint32_t>(block.size());
                value.blob.data = block.empty() ? nullptr : const_cast<unsigned char*>(block.data());
            } else if (type == DVT_TEXT) {
                const size_t chars = text.size() + 1;
                value.blob.len = static_cast<uint32_t>((control & 0x40 ? chars / 2 : chars) * sizeof(wchar_t));
                value.blob.data = const_cast<wchar_t*>(text.c_str());
            } else {
                if (!block.empty()) std::memcpy(value.bytes, block.data(), block.size() < 8 ? block.size() : 8);
            }
            DEV_FormatValue(&rec, &value);
            wchar_t label[DEV_PARAM_LABEL_LEN];
            DEV_FormatParamLabel(&rec, label, 3);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    size_t i = 1;
    std::wstring descriptor;
    while (i < size && data[i]) descriptor.push_back(static_cast<wchar_t>(data[i++]));
    if (i < size) ++i;
    const std::vector<unsigned char> block(data + i, data + size);
    const uint32_t length = static_cast<uint32_t>(block.size());
    const unsigned char* bytes = block.empty() ? nullptr : block.data();

    InfoTableDesc desc;
    if (DEV_ParseTableDesc(descriptor.c_str(), &desc)) {
        DEV_CountVisibleColumns(&desc);
        for (uint32_t c = 0; c < desc.columnCount; ++c) DEV_IsTextColumn(&desc.columns[c]);
        // Every cell of the first whole rows, as the change records name them.
        wchar_t cell[80];
        const uint32_t rows = desc.rowSize ? length / desc.rowSize : 0;
        for (uint32_t r = 0; r < rows && r < 16; ++r) {
            uint32_t offset = 0;
            for (uint32_t c = 0; c < desc.columnCount; ++c) {
                DEV_FormatInfoCell(cell, 1 + (control >> 2) % 80, &desc.columns[c],
                                   bytes + r * desc.rowSize + offset);
                offset += static_cast<uint32_t>(desc.columns[c].size);
            }
        }
        DEV_FreeTableDesc(&desc);
    }
    static const int sizes[] = {1, 7, 64, 300, DEV_VALUE_TEXT_LEN};
    std::vector<wchar_t> out(DEV_VALUE_TEXT_LEN);
    const int room = sizes[control % 5];
    DEV_FormatInfoTable(out.data(), room, descriptor.c_str(), bytes, length, 0);
    DEV_FormatInfoTable(out.data(), room, descriptor.c_str(), bytes, length, 1);

    if (StrBufW* buf = UTL_CreateStrBufW(nullptr)) {
        DEV_FormatInfoList(buf, descriptor.c_str(), bytes, length);
        DEV_FormatInfoRtf(buf, descriptor.c_str(), bytes, length);
        UTL_FreeStrBufW(buf);
    }

    int itemLength = 0;
    DEV_FindListItem(descriptor.c_str(), static_cast<int>(control) - 128, L',', control & 0x1F, &itemLength);
    DEV_FindListItem(descriptor.c_str(), -1, L';', control >> 3, nullptr);

    // Number lists up to the first zero, from the block's bytes.
    std::vector<int> numbers(block.begin(), block.end());
    numbers.push_back(0);
    std::vector<wchar_t> list(numbers.size() * 14 + 1);
    DEV_MakeNumberList(list.data(), -1, numbers.data(), 0.5);
    DEV_MultiStrLength(list.data());

    FormatKinds(descriptor, block, control);
    return 0;
}
