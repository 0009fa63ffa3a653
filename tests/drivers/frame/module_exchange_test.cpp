// Both frame libraries against simulated modules of each generation: the
// library's own commands and the transaction's results under the modules'
// faults, on real loopback connections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/frame_a/dla_frame.h"
#include "devices/driver_registry.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/quiet_probe.h"
#include "platform/core/winerror.h"
#include "sim/netmod/module_sim.h"

using vsim::netmod::FrameFault;
using vsim::netmod::ModuleSim;
using vsim::netmod::Proto;
using vsim::netmod::Reply;

namespace {

// Couples a simulated module with a device linked to it. The order of the members matters: the
// destructor closes the link, then dev is freed, and the module, declared first, goes last.
struct ModuleDevice {
    ModuleSim module;
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{nullptr, DEV_Free};
    // A bare context, or with `create` a driver's with its records.
    explicit ModuleDevice(Proto proto, uint32_t retries = 0, DriverCreateFn create = nullptr) : module(proto) {
        // Port 0 lets the system pick a free port, which module.port() gives to the link below.
        EXPECT_TRUE(module.Start("127.0.0.1", 0));
        dev.reset(create ? DEV_Create(create) : static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))));
        if (!create) DEV_InitContext(dev.get());
        CommLink& l = dev->link;
        l.type = COML_TCP;
        std::wcscpy(l.host, L"127.0.0.1");
        l.port = module.port();
        l.connectTimeout = 1000;
        l.timeout = 400;
        l.retries = retries;
        dev->frameFlags = 1;
        // The frame library sets the buffer sizes before the link opens; on a link without this
        // set-up a long frame does not fit, as the last test here shows.
        if (proto == Proto::A) DLA_InitLink(&l);
        else DLB_InitLink(&l);
        EXPECT_EQ(COM_Open(&l), 0);
    }
    ~ModuleDevice() { COM_Close(&dev->link); }
    CommLink* link() { return &dev->link; }
};

}  // namespace

TEST(ModuleExchangeA, FaultsGiveTheirResults) {
    struct Case {
        const char* name;
        FrameFault fault;
        int want;
        uint32_t errors;
    };
    // The stray bytes include E1, the first byte of the reply magic, so a half match must not lose
    // the frame. Status 0x8003 has no result of its own and becomes ERROR_INVALID_DATA. A reset
    // connection ends in ERROR_TIMEOUT, like silence. Damaged, oversized and missing replies raise
    // the error counter; a status or a wrong sequence does not.
    const Case cases[] = {
        {"late but in time", FrameFault::Late(100), 0, 0},
        {"split", FrameFault::Split(5, 40), 0, 0},
        {"stray bytes first", FrameFault::Stray("\x01\xE1\x02garbage"), 0, 0},
        {"bad crc", FrameFault::BadCrc(), ERROR_CRC, 1},
        {"too long", FrameFault::LengthField(0x4001), ERROR_INVALID_BLOCK, 1},
        {"wrong sequence", FrameFault::WrongSequence(), ERROR_INVALID_BLOCK, 0},
        {"busy", FrameFault::Status(0x8001), ERROR_BUSY, 0},
        {"invalid operation", FrameFault::Status(0x8006), ERROR_INVALID_OPERATION, 0},
        {"unknown status", FrameFault::Status(0x8003), ERROR_INVALID_DATA, 0},
        {"silent", FrameFault::Silent(), ERROR_TIMEOUT, 1},
        {"cut off", FrameFault::Truncated(9), ERROR_TIMEOUT, 1},
        {"reset", FrameFault::Reset(), ERROR_TIMEOUT, 1},
    };
    // A cut or missing reply ends the wait once the module is known to have
    // said all it will.
    drvtest::UseQuietPeers();
    for (const Case& c : cases) {
        ModuleDevice d(Proto::A);
        d.module.TellSilences();
        // A late reply and the gap in a split one at a tenth: still late,
        // still inside the time-out.
        d.module.SetFaultDelayScale(0.1);
        // The handler supplies the good answer; the fault set on the same command then decides how
        // it goes out, if at all.
        d.module.On(0x0123, [](const vsim::netmod::Frame&) { return Reply::Data("abcd"); });
        d.module.SetFault(0x0123, c.fault);
        // The request data go straight into the link's send buffer; DLA_Transact is then told
        // their length, 2, and builds the frame around them.
        std::memcpy(DLA_RequestData(d.link()), "\x05\x06", 2);
        uint16_t len = 0;
        EXPECT_EQ(DLA_Transact(d.link(), 0x0123, 2, &len, 400), c.want) << c.name;
        EXPECT_EQ(d.link()->errors, c.errors) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(len, 4) << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(DLA_ReplyData(d.link())), 4), "abcd") << c.name;
        }
        // The request must have arrived whole in the faulty cases too, since the faults touch the
        // reply. The ASSERT guards the access to element 0 below.
        ASSERT_GE(d.module.RequestCount(), 1u) << c.name;
        EXPECT_TRUE(d.module.Requests()[0].crcOk) << c.name;
        EXPECT_EQ(d.module.Requests()[0].data, std::string("\x05\x06", 2)) << c.name;
    }
}

TEST(ModuleExchangeA, SequenceRunsOnFromRequestToRequest) {
    ModuleDevice d(Proto::A);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DLA_StopErrorSound(d.dev.get()), 0);
    ASSERT_EQ(d.module.RequestCount(), 3u);
    // The set-up starts the sequence at 0, so the three requests carry 0, 1 and 2.
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(d.module.Requests()[i].seq, i);
    EXPECT_EQ(d.module.StopSounds(), 3);
}

TEST(ModuleExchangeA, DescriptionTextsBeepAndConfiguration) {
    // The configuration query's pause on the kit's clock, and its answer
    // window closed once the module has sent all it will.
    drvtest::TimeScale scale(0.01);
    drvtest::UseQuietPeers();
    ModuleDevice d(Proto::A);
    d.module.TellSilences();
    d.module.SetUserSpec("Column\xe9 oven");
    wchar_t text[21] = {};
    ASSERT_EQ(DLA_ReadUserSpec(d.dev.get(), 0xFFFF, text, 20), 0);
    EXPECT_STREQ(text, L"Column\u00e9 oven");
    ASSERT_EQ(DLA_WriteUserSpec(d.dev.get(), 0xFFFF, L"Lab 7 \u00e9", 7), 0);
    // The seven characters go out as one byte each, U+00E9 as E9, and zeros fill the module's 20:
    // 7 + 13.
    EXPECT_EQ(d.module.UserSpec(), std::string("Lab 7 \xe9", 7) + std::string(13, '\0'));
    d.module.SetAdvSpec("ADV-1");
    ASSERT_EQ(DLA_ReadAdvSpec(d.dev.get(), 0xFFFF, text, 20), 0);
    EXPECT_STREQ(text, L"ADV-1");
    ASSERT_EQ(DLA_Beep(d.dev.get(), 1), 0);
    EXPECT_EQ(d.module.Beeps(), std::vector<unsigned>{1});
    uint32_t block[48] = {};
    ASSERT_EQ(DLA_QueryModuleConfig(d.dev.get(), block), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 6), "WEXAR5");
    // Set last, so that it cannot spoil the description read above. This command reports status
    // 0x8002 as ERROR_INVALID_FUNCTION.
    d.module.SetFault(DLA_CMD_USERSPEC, FrameFault::Status(0x8002));
    EXPECT_EQ(DLA_ReadUserSpec(d.dev.get(), 0xFFFF, text, 20), ERROR_INVALID_FUNCTION);
}

// Each module driver's own text records keep the module's 20 characters:
// what is read into them and written back from them arrives whole.
TEST(ModuleExchange, TheDriversTextRecordsKeepTheModulesTwentyCharacters) {
    // user and adv are indexes into the driver's params; an adv of 0 marks a driver whose second
    // text is not checked.
    struct Row {
        const wchar_t* id;
        Proto proto;
        uint16_t user, adv;
    };
    const Row rows[] = {
        {L"NVLM7000", Proto::A, 90, 0},   {L"NVVA7000", Proto::A, 59, 60}, {L"NVDA7000", Proto::A, 59, 60},
        {L"NVDC7000", Proto::A, 59, 60},  {L"NVDR7000", Proto::A, 59, 60}, {L"NVO7000", Proto::B, 50, 51},
        {L"RQ12", Proto::B, 50, 51},      {L"NVD7000", Proto::B, 51, 52},  {L"NVP7000", Proto::B, 72, 73},
        {L"ZEZ7000", Proto::B, 69, 70},
    };
    // Both texts are exactly 20 characters long, so a record with room for only 19 would lose the
    // last one and fail the comparison.
    const std::string user = "user spec text 12345";
    const std::string adv = "ADV-7 0123456789abcd";
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::wstring(r.id));
        DriverCreateFn create = nullptr;
        // Walks the table up to the entry without info and stops at the first driver with this id.
        for (const DriverRegistryEntry* e = DriverRegistry; e->info && !create; ++e) {
            DeviceInfo info;
            if (DEV_CallInfo(e->info, &info) && std::wcscmp(info.id, r.id) == 0) create = e->create;
        }
        // With a null create, ModuleDevice would build a bare context, which has no driver records
        // to read into.
        ASSERT_NE(create, nullptr);
        ModuleDevice d(r.proto, 0, create);
        DeviceContext* dev = d.dev.get();
        d.module.SetUserSpec(user);
        d.module.SetAdvSpec(adv);
        const bool a = r.proto == Proto::A;
        // No output buffer is given, so the record is the only place where the text is looked for
        // afterwards.
        ASSERT_EQ(a ? DLA_ReadUserSpec(dev, r.user, nullptr, 0) : DLB_ReadUserSpec(dev, r.user, nullptr, 0), 0);
        if (r.adv) {
            ASSERT_EQ(a ? DLA_ReadAdvSpec(dev, r.adv, nullptr, 0) : DLB_ReadAdvSpec(dev, r.adv, nullptr, 0), 0);
            EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[r.adv].val.blob.data), L"ADV-7 0123456789abcd");
        }
        const auto* stored = static_cast<const wchar_t*>(dev->params[r.user].val.blob.data);
        ASSERT_NE(stored, nullptr);
        EXPECT_STREQ(stored, L"user spec text 12345");
        // Blanks the module's text, so that the final comparison can pass only if the write
        // carries the record's text back.
        d.module.SetUserSpec(std::string(20, '\0'));
        const int n = static_cast<int>(std::wcslen(stored));
        ASSERT_EQ(a ? DLA_WriteUserSpec(dev, 0xFFFF, stored, n) : DLB_WriteUserSpec(dev, 0xFFFF, stored, n), 0);
        EXPECT_EQ(d.module.UserSpec(), user);
    }
}

TEST(ModuleExchangeB, FaultsGiveTheirResults) {
    struct Case {
        const char* name;
        FrameFault fault;
        int want;
        size_t requests;
    };
    // With two retries a failed reception leads to at most three requests. Times(1) spoils the
    // first reply alone, hence 2 requests. A sound frame with a wrong sequence or a status is
    // final after one.
    const Case cases[] = {
        {"answered", FrameFault::Late(0), 0, 1},
        {"one bad crc then good", FrameFault::BadCrc().Times(1), 0, 2},
        {"always bad crc", FrameFault::BadCrc(), ERROR_CRC, 3},
        {"too long", FrameFault::LengthField(0x2001), ERROR_INVALID_BLOCK, 3},
        {"wrong sequence is not repeated", FrameFault::WrongSequence(), ERROR_INVALID_BLOCK, 1},
        {"status", FrameFault::Status(0x8004), ERROR_INVALID_LEVEL, 1},
        {"silent", FrameFault::Silent(), ERROR_TIMEOUT, 3},
    };
    drvtest::UseQuietPeers();
    for (const Case& c : cases) {
        ModuleDevice d(Proto::B, 2);
        d.module.TellSilences();
        // The explicit length of 4 is needed because the data begin with a zero byte, which would
        // end a plain C string.
        d.module.On(0x0040, [](const vsim::netmod::Frame&) { return Reply::Data(std::string("\x00\x00\x01\x02", 4)); });
        d.module.SetFault(0x0040, c.fault);
        uint16_t len = 0;
        EXPECT_EQ(DLB_Transact(d.link(), 0x0040, 0, &len, 300), c.want) << c.name;
        EXPECT_EQ(d.module.RequestCount(), c.requests) << c.name;
        // One error counts for the whole transaction, not for each attempt: "always bad crc" takes
        // 3 requests and leaves 1, while success after a repeat leaves 0.
        EXPECT_EQ(d.link()->errors, c.want == 0 || c.requests == 1 ? 0u : 1u) << c.name;
        for (const auto& rq : d.module.Requests()) EXPECT_EQ(rq.seq, 0) << c.name;
        if (c.want == 0) {
            uint32_t v;
            std::memcpy(&v, DLB_ReplyData(d.link()), 4);
            EXPECT_EQ(DLB_SwapU32(&v), 0x102u) << c.name;
        }
    }
}

TEST(ModuleExchangeB, SendCommandTurnsTheModulesErrorIntoOne) {
    ModuleDevice d(Proto::B);
    d.module.SetUnknownStatus(0x8002);
    // The module answers a command it does not know with the status set above. Command 83 is 0x53,
    // which it does know: it stops the sound and is counted.
    EXPECT_EQ(DLB_SendCommand(d.link(), 0x0777), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(DLB_SendCommand(d.link(), 83), 0);
    EXPECT_EQ(d.module.StopSounds(), 1);
}

// Built by hand, as ModuleDevice would call DLA_InitLink and so set frame-sized buffers. The 2000
// data bytes make a frame of 2012 that never becomes whole in the small buffer, so the wait runs
// out. Sending 600 bytes would need 612 and is refused.
TEST(ModuleExchangeA, ReplyLargerThanTheLinksOwnBufferRunsIntoTheTimeOut) {
    ModuleSim module(Proto::A);
    ASSERT_TRUE(module.Start("127.0.0.1", 0));
    module.On(0x0123, [](const vsim::netmod::Frame&) { return Reply::Data(std::string(2000, 'x')); });
    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev(
        static_cast<DeviceContext*>(calloc(1, sizeof(DeviceContext))), DEV_Free);
    DEV_InitContext(dev.get());
    CommLink& l = dev->link;
    l.type = COML_TCP;
    std::wcscpy(l.host, L"127.0.0.1");
    l.port = module.port();
    l.connectTimeout = 1000;
    l.dynBuffers = 0;  // the link's own small buffers, not set up for frames
    ASSERT_EQ(COM_Open(&l), 0);
    EXPECT_EQ(DLA_Transact(&l, 0x0123, 0, nullptr, 300), ERROR_TIMEOUT);
    EXPECT_EQ(DLA_Transact(&l, 0x0123, 600, nullptr, 300), ERROR_INVALID_HANDLE);  // no room to send
    // No ModuleDevice closes this link, so it is closed here, before dev is freed and the module
    // goes.
    COM_Close(&l);
}
