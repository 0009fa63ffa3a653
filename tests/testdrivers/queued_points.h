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
// The same, added to the end of what a test has taken before: a test that
// waits until enough has come takes the points as they come.
void TakeQueuedPointsInto(const ParamRecord* record, QueuedPoints* into);

}  // namespace testkit
