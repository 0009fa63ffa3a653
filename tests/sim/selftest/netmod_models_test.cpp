// The network modules by name: every model starts the way it is asked and
// identifies as its kind (the CCD test devices, which answer nothing, by
// their scan packets); the list names them all.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "sim/netmod/netmod_models.h"
#include "sim/selftest/frame_talk.h"

namespace vsim::netmod {
namespace {

using test::FrameTalk;

struct Known {
    const char* name;
    const char* stem;  // what its identification begins with; null: streams scans instead
};
// Stems are compared as prefixes, so they may be shorter than the full identification.
const Known kModels[] = {{"NVO7000", "NVO7"},  {"RQ12", "NVO7_RQ12"},   {"NVx7000_FIFO", "NV"},
                         {"NVD7000", "NVD7800"}, {"NVD7600", "NVD7600"}, {"NVD7400", "NVD7400"},
                         {"ZEZ7000", "NVF7"},  {"NVP7000", "NVP7010"},  {"NVLM7000", "NVLM7004"},
                         {"NVVA7000", "NVVA7"}, {"NVDC7000", "NVDC7"},   {"NVDR7000", "NVDR7"},
                         {"NVDA7000", "NVDA7"}, {"DUNOK-RI", nullptr}, {"VANTU-RI", nullptr}};

TEST(NetmodModels, EveryModelStartsAndIdentifiesOnTheLoopbackOrItsPty) {
    // The sizes are compared first, because the loop below would not notice a model that the
    // program has and this table lacks.
    ASSERT_EQ(NetmodModels().size(), std::size(kModels));
    for (const Known& k : kModels) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(IsNetmodModel(k.name));
        for (bool pty : {false, true}) {
            NetmodServe how;
            how.pty = pty;
            how.address = "127.0.0.2";
            how.com = 4;
            std::string where;
            // The module lives for one pass of the loop, so the next one can use the same address
            // again.
            std::unique_ptr<ModuleSim> m = StartNetmodModel(k.name, how, &where);
            ASSERT_TRUE(m);
            EXPECT_NE(where.find(k.name), std::string::npos) << where;
            FrameTalk talk(*m);
            ASSERT_TRUE(talk.ok());
            if (k.stem) {
                const Frame r = talk.Ask(0x0000);
                EXPECT_EQ(r.data.substr(0, std::strlen(k.stem)), k.stem) << where;
            } else {
                // These devices send without being asked, so the test takes the next packet
                // instead of sending a request.
                EXPECT_EQ(talk.Next().cmd, 0x0400) << where;
            }
            // NVLM7000 has no TCP and is served on a pty even when none was asked for, so its line
            // must name the COM port in both passes.
            if (pty || std::string(k.name) == "NVLM7000") {
                EXPECT_NE(where.find("VELTAR_COMPORTS=\"COM4=" + m->path()), std::string::npos) << where;
            }
        }
    }
    EXPECT_FALSE(StartNetmodModel("NVX1234", NetmodServe{}, nullptr));
}

TEST(NetmodModels, TheListNamesEveryModelWithItsLine) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ListNetmodModels(out);
    // The text and its size are valid only after the stream is flushed or closed. The buffer then
    // belongs to the caller, which copies it and frees it.
    std::fclose(out);
    const std::string list(text, size);
    std::free(text);
    for (const Known& k : kModels) EXPECT_NE(list.find(k.name), std::string::npos) << k.name;
    // The spaces are part of the check: they fix the column at which the description starts.
    EXPECT_NE(list.find("NVDA7000           PDA detector, frame A, pushes packets (TCP port 10001, serial 230400 baud)"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("NVLM7000           leakage module, frame A (no TCP, serial 115200 baud)"), std::string::npos)
        << list;
}

}  // namespace
}  // namespace vsim::netmod
