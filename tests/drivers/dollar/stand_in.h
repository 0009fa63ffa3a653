// A driver's context whose exchanges the line's stand-in answers
// (DOL_SetAnswer): the "$" and "#" exchanges and the polled query of a
// streaming "#" link get the reply under test, or the reply kept for their
// command, so the driver's own code reads it as it would the instrument's,
// without a port. For the reply-forms sweeps: `Reading` gives what a read
// took from a reply cut at its terminator.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "support/reply_forms.h"

namespace standin {

// The reply every exchange gets, unless `g_others` keeps one for its
// command (the other exchanges of a read). One stand-in a process.
inline std::string g_reply;
inline std::map<std::string, std::string> g_others;

inline int Answer(CommLink* link) {
    const auto other = g_others.find(link->txText);
    const std::string& reply = other != g_others.end() ? other->second : g_reply;
    const size_t n = reply.size() < 1024 ? reply.size() : 1024;
    std::memcpy(link->rxText, reply.data(), n);
    link->rxText[n] = 0;
    return 0;
}

class StandIn {
public:
    explicit StandIn(DriverCreateFn create, std::map<std::string, std::string> others = {})
        : dev(DEV_Create(create)) {
        g_others = std::move(others);
        if (dev && !dev->link.txBuf) COM_AllocBuffers(&dev->link);
        DOL_SetAnswer(Answer);
    }
    ~StandIn() {
        DOL_SetAnswer(nullptr);
        g_others.clear();
        if (dev) COM_FreeBuffers(&dev->link);
        DEV_Free(dev);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // The record of that name (and suffix); -1 when there is none.
    int Record(const wchar_t* label, const wchar_t* suffix = L"") const {
        for (int i = 0; i < dev->paramCount; ++i)
            if (std::wcscmp(dev->params[i].label, label) == 0 && std::wcscmp(dev->params[i].suf, suffix) == 0)
                return i;
        ADD_FAILURE() << "no record named so";
        return -1;
    }
    // What `read` took into record `index` from the reply cut at its
    // terminator: the record's value when the read gave 0 and stamped the
    // record with status 0 (a read that fills several records answers for
    // each of them so); none when the line never came whole, the read failed
    // or left the record as it was.
    std::optional<double> Reading(int index, std::string_view bytes, char terminator,
                                  const std::function<int(DeviceContext*)>& read) const {
        const auto line = vtest::LineOf(bytes, terminator);
        if (!line || index < 0) return std::nullopt;
        g_reply = *line;
        ParamRecord& rec = dev->params[index];
        rec.time = -1;
        rec.status = 99;
        if (read(dev) != 0 || rec.time == -1 || rec.status != 0) return std::nullopt;
        return DRV_LoadValue(&rec);
    }
    // The same through the driver's read of that record.
    std::optional<double> Read(int index, std::string_view bytes, char terminator = '\r') const {
        return Reading(index, bytes, terminator, [index](DeviceContext* d) { return d->ops.OpRead(d, index); });
    }

    DeviceContext* dev;
};

}  // namespace standin
