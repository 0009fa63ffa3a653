// Arbitrary bytes as the reply lines of the polled meters (the first byte
// picks which): the ALMEMO thermometers' echoed replies and labelled
// values, the USB pH meter's pH, version and calibration lines, and the
// DIGIMATIC indicator's reading. Each is read within its NUL-terminated
// text; a pH is never outside what four digits give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/meters/almemo.h"
#include "drivers/meters/digimatic.h"
#include "drivers/meters/usbph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    double v = 0;
    switch (pick % 3) {
    case 0:
        ALMEMO_StripEcho(text.data(), (pick & 0x10) ? "s" : "t0");
        ALMEMO_ValueAfter(text.data(), (pick & 0x20) ? " 01:" : " 00:", &v);
        break;
    case 1: {
        if (USBPH_ParsePh(text.data(), &v) && (v < 0 || v > 99.99)) __builtin_trap();
        char firmware[16];
        USBPH_Firmware(text.data(), firmware, sizeof firmware);
        if (std::strlen(firmware) > 5) __builtin_trap();
        UsbPhCalibration c{};
        USBPH_ParseCalibration(text.data(), &c);
        uint32_t filter = 7777;
        if (USBPH_ParseFilter(text.data(), &filter) == 0 ? filter > 999 : filter != 7777) __builtin_trap();
        double limit = -1;
        if (USBPH_ParseLimit(text.data(), pick & 0x10, &limit) != 0 && limit != -1) __builtin_trap();
        break;
    }
    default:
        DIGIMATIC_ParseReading(text.data(), &v);
        break;
    }
    return 0;
}
