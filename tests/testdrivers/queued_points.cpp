/*
 * Empties a record's data queue block by block into two parallel lists, so t[i] and v[i] belong
 * together; without a queue nothing is added.
 */
#include "testdrivers/queued_points.h"

namespace testkit {

QueuedPoints TakeQueuedPoints(const ParamRecord* record) {
    QueuedPoints p;
    TakeQueuedPointsInto(record, &p);
    return p;
}

void TakeQueuedPointsInto(const ParamRecord* record, QueuedPoints* into) {
    DataQueueUse use(record);
    DataBlock b{};
    while (use.queue() && DEV_PopDataBlock(use.queue(), &b) == 1) {
        for (uint32_t i = 0; i < b.count; ++i) {
            into->t.push_back(b.times[i]);
            into->v.push_back(b.values[i]);
        }
        // Freed before the next pop overwrites b.
        DEV_FreeDataBlock(&b);
    }
}

}  // namespace testkit
