// What the MOLA tests share: a created device's link opened on its polled
// path with the buffers the family's open gives it, without the open itself.
#pragma once

#include <gtest/gtest.h>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"

namespace molatest {

inline void OpenPolled(DeviceContext* dev) {
    dev->link.dynBuffers = 1;
    dev->link.txSize = 1024;
    dev->link.rxSize = 16384;
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    if (!dev->link.txBuf) {
        ASSERT_EQ(COM_AllocBuffers(&dev->link), 0);
    }
}

}  // namespace molatest
