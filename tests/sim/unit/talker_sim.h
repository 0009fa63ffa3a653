// A unit that only talks: it puts bytes on a line and never expects an
// answer, for a program that only listens (a traffic logger). On a
// pseudo-terminal (TalkerSim, any baud rate: it does not check the port's
// settings) or as a loopback TCP server (TalkerTcpSim, to the newest
// connection). Whatever the listener writes back is kept (Received()),
// so a test can prove it never wrote.
//
// How a test drives it:
//   vsim::TalkerSim line;                  // or TalkerTcpSim + Start("127.0.0.1")
//   ASSERT_TRUE(line.Start());             // line.path() is the port
//   line.Send("ABC\r\n");                  // now
//   line.SendEvery("\x01\x02", 10, 100);   // 100 times, one every 10 ms
//   ASSERT_TRUE(line.WaitSent(2 + 200));   // all of it written
//   EXPECT_EQ(line.Received(), "");        // the listener said nothing
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "sim/dollar/dollar_sim.h"
#include "sim/netmod/tcp_sim.h"

namespace vsim {

struct TalkerSchedule;

class TalkerSim : public DollarSim {
public:
    TalkerSim();
    // `bytes` every periodMs, `times` times (from the next tick on).
    void SendEvery(const std::string& bytes, int periodMs, int times);
    // Waits until this many bytes have been written to the line.
    bool WaitSent(size_t bytes, int limitMs = 5000) const;

private:
    explicit TalkerSim(std::shared_ptr<TalkerSchedule> s);
    std::shared_ptr<TalkerSchedule> schedule_;
};

class TalkerTcpSim : public netmod::TcpSim {
public:
    TalkerTcpSim();
    ~TalkerTcpSim() override;
    void SendEvery(const std::string& bytes, int periodMs, int times);
    bool WaitSent(size_t bytes, int limitMs = 5000) const;

protected:
    void OnBytes(int, const std::string&) override {}
    void OnTick() override;

private:
    std::shared_ptr<TalkerSchedule> schedule_;
};

}  // namespace vsim
