// The scripted link as a driver test meets it: the exact bytes of a
// sequence, the replies played back, and every difference reported.
#include <gtest/gtest.h>

#include "devices/comm_port.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/scripted_link.h"

namespace {

constexpr int kPort = 3;
enum { SET_TEMP = 1, REF_INDEX = 12 };

// Joins a KRAN device to a scripted link. Each test calls Play first, since dev and link are not
// set up for the script before that.
class ScriptedKran : public drvtest::DriverFixture {
protected:
    // A failed ASSERT returns from Play only, before the device is created; the test body itself
    // is not stopped by it.
    void Play(std::vector<drvtest::ScriptStep> script) {
        link = std::make_unique<drvtest::ScriptedLink>(std::move(script));
        ASSERT_TRUE(link->Start());
        Create(KRAN_Create, kPort, link->path(), true);
    }
    void StopSimulator() override {
        // The link is null until Play has run.
        if (link) link->Stop();
    }
    std::unique_ptr<drvtest::ScriptedLink> link;
};

TEST_F(ScriptedKran, IdentificationAndAReadAreTheirBytesExactly) {
    Play({
        {"$?IT\r", "$KRAN-A SW2.1 SN77\r"},
        {"$?IT\r", "$KRAN-A SW2.1 SN77\r"},
        {"$?DI\r", "$1234\r"},
    });
    wchar_t model[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"KRAN");
    EXPECT_EQ(dev->ops.OpRead(dev, REF_INDEX), 0);
    // The reply $1234 is read as 1.234, so the driver divides the number by 1000.
    EXPECT_DOUBLE_EQ(Param(REF_INDEX).val.d, 1.234);
    EXPECT_TRUE(link->WaitDone());
    EXPECT_TRUE(link->Mismatches().empty());
    EXPECT_EQ(link->Received(), "$?IT\r$?IT\r$?DI\r");
}

TEST_F(ScriptedKran, DifferencesAreReportedAndTheSequenceGoesOn) {
    Play({{"$?ST\r", "$4000\r"}});
    EXPECT_EQ(dev->ops.OpRead(dev, REF_INDEX), 0) << "answered although it was not what the script wanted";
    ASSERT_TRUE(link->WaitDone());
    // Steps count from 0, and the carriage return is reported as a visible backslash and r.
    EXPECT_EQ(link->Mismatches(), (std::vector<std::string>{"step 0: expected $?ST\\r, got $?DI\\r"}));
    // The only step is used up, so this request gets no reply and the read returns 1460 instead of
    // 0.
    EXPECT_EQ(dev->ops.OpRead(dev, SET_TEMP), 1460) << "silence after the script";
    EXPECT_EQ(link->Mismatches().back(), "after the script: $?ST\\r");
}

}  // namespace
