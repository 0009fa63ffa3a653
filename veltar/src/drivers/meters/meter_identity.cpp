#include "drivers/meters/meter_identity.h"

#include <cstring>

namespace {

// Field `index` (0 = first), cut at the next comma or CR; false when the
// reply has fewer fields.
bool Field(const char* reply, int index, std::string* out) {
    const char* p = reply;
    for (int i = 0; i < index; ++i) {
        p = std::strchr(p, ',');
        if (!p) return false;
        ++p;
    }
    out->assign(p, std::strcspn(p, ",\r"));
    return true;
}

}  // namespace

MeterIdentity MET_SplitIdentity(const char* reply, const char* defaultModel) {
    MeterIdentity id;
    if (!reply) return id;
    const char* first = std::strchr(reply, ',');
    if (!first) {
        id.model = defaultModel;
    } else if (const char* second = std::strchr(first + 1, ',')) {
        id.model.assign(first + 1, static_cast<size_t>(second - first - 1));
    } else if (first[1]) {
        // The meters put a blank after a lone comma.
        id.model = first + 2;
    }
    if (!Field(reply, 3, &id.firmware)) id.firmware = "n/a";
    if (!Field(reply, 2, &id.serial)) id.serial = "n/a";
    return id;
}
