// The second-generation modules' device and component logs are read by the
// request worker (the first step clears the list, asks the module and takes
// the reply's chunk into it) while the log window writes its document from
// them on the GUI thread. A document is the one of the list before a chunk or
// after it, never of a chunk half taken or half sorted, or of records freed
// under the writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/gen2_device.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "support/list_refill_race.h"

namespace {

// A reply of eight records in no order, so the chunk is sorted as it is taken.
std::vector<uint8_t> LogChunkReply(size_t recordSize) {
    const uint16_t ids[8] = {7, 2, 5, 0, 6, 1, 4, 3};
    std::vector<uint8_t> reply(4 + 8 * recordSize);
    DLB_Put16(reply.data(), 0);
    DLB_Put16(reply.data() + 2, 8);
    for (int i = 0; i < 8; ++i) {
        uint8_t* r = reply.data() + 4 + i * recordSize;
        DLB_Put16(r, ids[i]);
        r[2] = static_cast<uint8_t>(ids[i] % 3);  // state, or the operation's high byte
        DLB_Put32(r + 4, 600u * ids[i] + 1);
        r[8] = static_cast<uint8_t>(1u << ids[i]);  // an error bit, or the first character
    }
    return reply;
}

TEST(ModuleLogLists, ADocumentWrittenWhileTheWorkerTakesAChunkIsOfTheListBeforeOrAfterIt) {
    struct Case {
        const char* name;
        int component;
        ItemList* (*make)();
        size_t recordSize;
        // The document as the log window writes it, or as the whole-list report does.
        int (*write)(DeviceContext* dev, StrBufW* out, ItemList* list);
    };
    const Case cases[] = {
        {"device log in the window", 0, DLB_NewLogList, sizeof(DLB_LogEntry),
         [](DeviceContext* dev, StrBufW* out, ItemList* list) {
             return DLB_WriteLogLists(dev, out, list, nullptr, 0, nullptr, 0);
         }},
        {"component log in the window", 1, DLB_NewCompLogList, sizeof(DLB_CompLogEntry),
         [](DeviceContext* dev, StrBufW* out, ItemList* list) {
             return DLB_WriteLogLists(dev, out, nullptr, list, 0, nullptr, 0);
         }},
        {"device log alone", 0, DLB_NewLogList, sizeof(DLB_LogEntry), DLB_BuildDeviceLogReport},
        {"component log alone", 1, DLB_NewCompLogList, sizeof(DLB_CompLogEntry), DLB_BuildCompLogReport},
    };
    auto* dev = static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext)));
    gen2test::DevicePtr owner(dev, DEV_Free);
    DEV_InitContext(dev);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> reply = LogChunkReply(c.recordSize);
        ItemList* list = c.make();
        StrBufW* out = UTL_CreateStrBufW(nullptr);
        EXPECT_EQ(vtest::MixedDocumentsWhileRefilled(
                      list,
                      [&] {
                          DLB_TakeLogChunk(list, c.component, reply.data(), static_cast<uint32_t>(reply.size()), 0,
                                           DLB_LOG_CHUNK);
                      },
                      [&] {
                          EXPECT_EQ(c.write(dev, out, list), 1);
                          return vtest::DocumentText(out);
                      }),
                  0);
        UTL_FreeStrBufW(out);
        DLB_FreeList(&list);
    }
}

}  // namespace
