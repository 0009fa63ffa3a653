// Arbitrary bytes as what the maker's small units send: the mixing unit's
// replies to each read, the digital source's voltage replies, the HID
// starter's reports at every report length a unit may declare, and the
// resistor tester's markings and nominal list as a user types them. Values
// stay in their ranges and nothing is read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/virtual/digital_source.h"
#include "drivers/virtual/hid_starter.h"
#include "drivers/virtual/mixing_unit.h"
#include "drivers/virtual/resistor_tester.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::unique_ptr<char[]> reply(new char[size + 1]);
    std::memcpy(reply.get(), data, size);
    reply[size] = 0;

    for (int index : {KRM_VALVE1, KRM_VALVE2, KRM_OUTPUTS, KRM_STATUS, KRM_PORTSHI}) {
        uint32_t value = 0xA5A5A5A5u;
        const int r = KRM_DecodeReply(index, reply.get(), &value);
        if (r < 0 || r > 2) __builtin_trap();
        if (r != 0 && value != 0xA5A5A5A5u) __builtin_trap();
        if (r == 0 && index == KRM_OUTPUTS && value > 3) __builtin_trap();
        if (r == 0 && index == KRM_PORTSHI && ((value & 0xFF) > 4 || (value >> 8) > 12)) __builtin_trap();
    }

    for (const char* letters : {"VGr", "VGw"}) {
        double mV = 12345.0;
        const int r = DSRC_ParseVoltageReply(reply.get(), letters, &mV);
        if (r < 0 || r > 2) __builtin_trap();
        if (r != 0 && mV != 12345.0) __builtin_trap();
        if (r == 0 && mV != mV) __builtin_trap();
    }

    static DeviceContext* starter = DEV_Create(B30H_Create);
    if (starter && size > 0) {
        const uint32_t reportLen = 1 + data[0] % 16;
        B30H_DecodeReports(starter, data + 1, static_cast<uint32_t>(size - 1), reportLen, 1000.0);
        const double voltage = starter->params[B30H_VOLTAGE].val.d;
        if (voltage != voltage || voltage < 0 || voltage > 65535) __builtin_trap();
    }

    // The same bytes as the tester's settings texts, two bytes a character.
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    const double ohms = RTST_ParseResistance(text.c_str(), static_cast<int>(text.size()));
    if (ohms != ohms || ohms < 0) __builtin_trap();
    RtstNominalList list{};
    if (RTST_ParseNominalList(text.c_str(), &list) == 0) {
        if (list.count == 0) __builtin_trap();
        for (uint32_t i = 1; i < list.count; ++i)
            if (!(list.values[i - 1] < list.values[i])) __builtin_trap();
        const double nearest = RTST_Nearest(&list, ohms);
        if (nearest != nearest) __builtin_trap();
    }
    RTST_FreeNominalList(&list);
    wchar_t shown[16];
    if (RTST_FormatResistance(ohms, shown, 16) >= 0 && std::wcslen(shown) >= 16) __builtin_trap();
    return 0;
}
