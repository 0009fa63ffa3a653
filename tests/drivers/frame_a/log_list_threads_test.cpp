// The NVDA7000's device and component logs are read by the request worker
// (the first step clears the list, asks the module and takes the reply's
// batch into it) while the log window writes its document from them on the
// GUI thread. A document is the one of the list before a batch or after it,
// never of a batch half taken or half sorted, or of records freed under the
// writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "drivers/frame_a/detector_fixture.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/nvda7000.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "sim/netmod/nvda7000_sim.h"
#include "support/list_refill_race.h"

namespace {

class NvdaLogLists : public dettest::DetectorTest<vsim::netmod::Nvda7000Sim> {
protected:
    void SetUp() override { Connect(NVDA_Create); }
};

// A batch in no order of time, so it is sorted as it is taken: a record's id,
// its seconds, its state (or operation) and a little text.
std::string NvdaLogBatch(uint16_t count, size_t recordSize) {
    const uint16_t ids[8] = {7, 2, 5, 0, 6, 1, 4, 3};
    std::string d = dettest::Le16(0) + dettest::Le16(count);
    for (uint16_t i = 0; i < count; ++i) {
        std::string r = dettest::Le16(ids[i]) + std::string(6, '\0') + dettest::Le32(600u * ids[i] + 1);
        r.resize(recordSize, '\0');
        r[19] = static_cast<char>(ids[i] % 3);
        r[22] = static_cast<char>(ids[i]);
        r[24] = static_cast<char>('a' + ids[i]);
        d += r;
    }
    return d;
}

TEST_F(NvdaLogLists, ADocumentWrittenWhileTheWorkerTakesABatchIsOfTheListBeforeOrAfterIt) {
    Open();
    NvdaState& s = *NVDA_State(dev);
    s.log = DLA_NewLogList();
    s.compLog = DLA_NewCompLogList();
    struct Case {
        const char* name;
        bool comp;
        uint16_t cmd;
        uint16_t batch;  // what the driver asks for at once
        size_t recordSize;
        int (*read)(DeviceContext* dev, int clearFirst);
    };
    const Case cases[] = {
        {"device log", false, NVDA_CMD_LOG, 8, DLA_LOG_ENTRY_SIZE, NVDA_ReadLog},
        {"component log", true, NVDA_CMD_COMPLOG, 4, DLA_COMPLOG_ENTRY_SIZE, NVDA_ReadCompLog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = NvdaLogBatch(c.batch, c.recordSize);
        sim.On(c.cmd, [reply](const vsim::netmod::Frame&) { return vsim::netmod::Reply::Data(reply); });
        ItemList* list = c.comp ? s.compLog : s.log;
        StrBufW* out = UTL_CreateStrBufW(nullptr);
        EXPECT_EQ(vtest::MixedDocumentsWhileRefilled(
                      list, [&] { c.read(dev, 1); },
                      [&] {
                          // As the log window writes it.
                          EXPECT_EQ(DLA_BuildLogReport(dev, out, c.comp ? nullptr : list, c.comp ? list : nullptr,
                                                       0, nullptr, 0),
                                    1);
                          return vtest::DocumentText(out);
                      }),
                  0);
        UTL_FreeStrBufW(out);
    }
    DLA_FreeList(&s.log);
    DLA_FreeList(&s.compLog);
}

}  // namespace
