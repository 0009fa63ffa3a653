// What a driver has queued for one record so far, taken out point by point:
// the tests of the streaming drivers compare it with what their simulated
// unit sent. The queue is left empty.
#pragma once

#include <vector>

#include "devices/signals.h"

namespace testkit {

struct QueuedPoints {
    std::vector<double> t, v;
};

QueuedPoints TakeQueuedPoints(const ParamRecord* record);

}  // namespace testkit
