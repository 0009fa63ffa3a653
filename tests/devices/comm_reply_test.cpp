// Every command/response transaction path against hostile instruments on a
// pty (and the link API's query over a loopback socket): late replies, tails
// that come after the line went quiet, over-long replies, streams and second
// lines. A reply is either the answer to the command just sent or an error,
// never a stale or cut one taken as good.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/comm_reply.h"
#include "devices/link_test_util.h"
#include "sim/instrument_sim.h"

using linktest::DefaultLink;
using vsim::InstrumentSim;
using vsim::SimEntry;

namespace {

// A short reply time-out keeps the waits small: the quiet span is 100 ms.
constexpr int kTimeoutMs = 200;

// ---- the transaction paths ----------------------------------------------------------

enum class Api { Port, Link, LinkTcp };

std::string WithoutEnd(std::string text) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

int Query(CommLink& l, const std::string& command, std::string& reply) {
    std::snprintf(l.txBuf, l.txSize, "%s\r", command.c_str());
    const int r = COM_Query(&l);
    reply = l.rxBuf;
    return r;
}

struct Path {
    const char* name;
    Api api;
    bool text;  // the caller reads the reply up to its first NUL, without a count
    // Sends command (without its CR) and gives the reply without its CR.
    int (*run)(CommLink& link, const std::string& command, std::string& reply);
};

const Path kPaths[] = {
    {"COM_TransactRetry", Api::Port, true,
     [](CommLink& l, const std::string& c, std::string& reply) {
         std::snprintf(l.txText, sizeof l.txText, "%s\r", c.c_str());
         const int r = COM_TransactRetry(&l);
         reply = l.rxText;
         return r;
     }},
    {"COM_TransactInto", Api::Port, true,
     [](CommLink& l, const std::string& c, std::string& reply) {
         std::snprintf(l.txText, sizeof l.txText, "%s\r", c.c_str());
         std::vector<char> buf(1025);
         const int r = COM_TransactInto(&l, static_cast<DWORD>(buf.size()), buf.data());
         reply = buf.data();
         return r;
     }},
    {"COM_PortQuery", Api::Port, true,
     [](CommLink& l, const std::string& c, std::string& reply) {
         std::vector<char> buf(1025);
         DWORD got = 0;
         const int r = COM_PortQuery(reinterpret_cast<HANDLE>(l.handle), (c + "\r").c_str(), buf.data(),
                                     static_cast<DWORD>(buf.size()), 13, &got);
         reply = buf.data();
         return r;
     }},
    {"COM_Query", Api::Link, true, Query},
    {"COM_Query over TCP", Api::LinkTcp, true, Query},
    {"COM_QueryBuffer", Api::Link, false,
     [](CommLink& l, const std::string& c, std::string& reply) {
         const std::string line = c + "\r";
         std::memcpy(l.txBuf, line.data(), line.size());
         uint32_t got = 0;
         const int r = COM_QueryBuffer(&l, static_cast<uint32_t>(line.size()), &got);
         reply = WithoutEnd(std::string(l.rxBuf, got));
         return r;
     }},
    {"COM_WriteReadLogged", Api::Link, false,
     [](CommLink& l, const std::string& c, std::string& reply) {
         const std::string line = c + "\r";
         char buf[1024];
         uint32_t got = 0;
         const int r = COM_WriteReadLogged(&l, line.data(), static_cast<uint32_t>(line.size()), buf, sizeof buf,
                                           &got, l.timeout);
         reply = WithoutEnd(std::string(buf, got));
         return r;
     }},
};

// One transaction as it came out.
struct Outcome {
    std::string command;
    std::string expected;  // the instrument's answer to this very command
    int result = -1;
    std::string reply;
    uint32_t quietWaits = 0;  // the line's quiet-span listens so far, this transaction's included
};

// A path's own instrument and link; every path runs on a thread of its own,
// so the whole table takes about as long as one path.
class PathRun {
public:
    PathRun(const Path& path, std::vector<SimEntry> table) : path_(path) {
        sim_ = std::make_unique<InstrumentSim>(std::move(table));
        ok_ = path.api == Api::LinkTcp ? sim_->StartTcp() : sim_->StartPty();
    }
    ~PathRun() {
        if (path_.api == Api::Port)
            COM_CloseLinkPort(&link_);
        else
            COM_Close(&link_);
        sim_->Stop();
    }
    bool started() const { return ok_; }
    bool text() const { return path_.text; }
    const std::string& ptyPath() const { return sim_->path(); }
    // Opens the link (after the ports are mapped, before the threads start:
    // the port table is read from the environment).
    int Open(int comPort) {
        if (path_.api == Api::LinkTcp) {
            link_ = linktest::TcpLink(sim_->port());
        } else {
            link_ = DefaultLink(comPort);
        }
        link_.timeout = kTimeoutMs;
        return path_.api == Api::Port ? COM_OpenLinkPort(&link_) : COM_Open(&link_);
    }
    // Until the instrument has answered n commands in full and, over TCP,
    // its last bytes have come through. Not a look for bytes to read: a
    // reader held up past an unasked line has already read it.
    void WaitForReplies(size_t n) {
        ASSERT_TRUE(sim_->WaitForReplies(n));
        ASSERT_TRUE(sim_->WaitDelivered());
    }
    // Until what the instrument sent unasked can be read at the program's end
    // of the line. A pty hands bytes over on a kernel worker: a line that
    // only got there once the next command's purge had run would go unseen.
    void WaitForInput() {
        for (int ms = 0; ms < 5000 && COM_Available(&link_) <= 0; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(COM_Available(&link_), 0);
    }
    Outcome Run(const std::string& command, const std::string& expected) {
        Outcome o;
        o.command = command;
        o.expected = expected;
        o.result = path_.run(link_, command, o.reply);
        o.quietWaits = COM_ReplyQuietWaits(link_.handle);
        return o;
    }
    std::vector<Outcome> outcomes;

private:
    const Path& path_;
    std::unique_ptr<InstrumentSim> sim_;
    CommLink link_ = DefaultLink();
    bool ok_ = false;
};

// A reply as a failure message shows it.
std::string Short(const std::string& reply) {
    return "\"" + (reply.size() > 24 ? reply.substr(0, 24) + "...\" (" + std::to_string(reply.size()) + " bytes)"
                                      : reply + "\"");
}

// The outcomes of the last ForEveryPath, per path.
std::vector<std::pair<std::string, std::vector<Outcome>>> gathered;

// Runs body(run) for every path at once, each on its own instrument.
template <class Body>
void ForEveryPath(const std::vector<SimEntry>& table, Body body) {
    std::vector<std::unique_ptr<PathRun>> runs;
    std::vector<std::pair<int, std::string>> ports;
    int com = 11;
    for (const Path& p : kPaths) {
        runs.push_back(std::make_unique<PathRun>(p, table));
        ASSERT_TRUE(runs.back()->started()) << p.name;
        if (p.api != Api::LinkTcp) ports.emplace_back(com, runs.back()->ptyPath());
        ++com;
    }
    linktest::MapPorts(ports);
    com = 11;
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i]->Open(com++), 0) << kPaths[i].name;
    std::vector<std::thread> threads;
    for (auto& run : runs) threads.emplace_back([&body, r = run.get()] { body(*r); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kPaths[i].name);
        for (const Outcome& o : runs[i]->outcomes) {
            // The one thing no path may ever do.
            if (o.result == 0) {
                EXPECT_TRUE(o.reply == o.expected)
                    << o.command << " was answered with " << Short(o.reply) << " instead of " << o.expected;
            }
        }
    }
    // Each fixture below looks at the outcomes in order, per path.
    for (size_t i = 0; i < runs.size(); ++i) gathered.emplace_back(kPaths[i].name, std::move(runs[i]->outcomes));
}

// ---- hostile answers ----------------------------------------------------------------

// How the instrument answers the command A of a case. B follows at once,
// then C, D and E until one is answered. What may come of them:
// - no transaction takes another one's reply (ForEveryPath checks it);
// - A's result is the fault's, or, for a reply that is only late, its own
//   reply when the reader was held up past it;
// - B is answered, or at worst times out, unless the fault leaves a stale
//   line in its way (then an error is fine);
// - the line recovers: C, D or E gets its answer (on a machine that is not
//   loaded, C).
struct Fault {
    const char* name;
    SimEntry answer;  // command and times are filled in per case
    std::vector<int> first;
    bool nextClean;
    // A path that hands on the reply with its count reads these bytes as the
    // good reply (empty: the case is the same on every path).
    std::string counted = {};
};

bool IsTextPath(const std::string& name) {
    for (const Path& p : kPaths)
        if (name == p.name) return p.text;
    return false;
}

SimEntry Reply(std::string text, int delayMs = 0, size_t splitAt = 0, int gapMs = 0) {
    SimEntry e;
    e.reply = std::move(text);
    e.delayMs = delayMs;
    e.splitAt = splitAt;
    e.splitGapMs = gapMs;
    return e;
}

std::string Lines(const std::string& line, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += line + "\r";
    return out;
}

std::vector<Fault> Faults() {
    SimEntry silent;
    silent.act = SimEntry::Act::Drop;
    constexpr int kQuiet = kTimeoutMs / 2;
    // Inside the quiet span behind the time-out, and well past it.
    constexpr int kInside = kTimeoutMs + kQuiet / 2;
    constexpr int kPast = kTimeoutMs + kQuiet + kTimeoutMs * 4 / 5;
    const std::vector<int> late = {ERROR_TIMEOUT, 0};
    return {
        {"silent", silent, {ERROR_TIMEOUT}, true},
        // The next command must not read it.
        {"late inside the quiet span", Reply("45.678\r", kInside), late, true},
        // It comes after the line went quiet, together with B's answer.
        {"late past the quiet span", Reply("45.678\r", kPast), late, false},
        {"tail past the quiet span", Reply("45.678\r", 0, 3, kPast), late, false},
        {"over-long", Reply(std::string(1500, '9') + "\r"), {ERROR_MORE_DATA}, true},
        {"a stream of bytes behind the reply", Reply("45.678\r" + std::string(30000, 'X')), {0}, true},
        // Lines that came together are no reply on any path.
        {"a stream of lines behind the reply", Reply("45.678\r" + Lines("9.999", 2000)), {ERROR_INVALID_DATA},
         true},
        {"a second line behind the reply", Reply("45.678\rOK\r"), {ERROR_INVALID_DATA}, true},
        {"stray bytes behind the reply", Reply("45.678\rEX"), {0}, true},
        {"a NUL inside the digits", Reply(std::string("45.6\0" "78\r", 8)), {ERROR_INVALID_DATA}, true,
         std::string("45.6\0" "78", 7)},
    };
}

bool OneOf(int result, const std::vector<int>& allowed) {
    return std::find(allowed.begin(), allowed.end(), result) != allowed.end();
}

class ReplyRules : public linktest::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        gathered.clear();
    }
};

TEST_F(ReplyRules, HostileAnswersAreErrorsAndTheNextCommandGetsItsOwnAnswer) {
    const std::vector<Fault> faults = Faults();
    const char* const kNext[] = {"B", "C", "D", "E"};
    std::vector<SimEntry> table;
    for (size_t k = 0; k < faults.size(); ++k) {
        SimEntry a = faults[k].answer;
        a.command = "A" + std::to_string(k);
        table.push_back(a);
        for (const char* c : kNext)
            table.push_back(SimEntry{c + std::to_string(k), c + std::string(".") + std::to_string(k) + "\r"});
    }
    // Per case: A, B, then C, D, E up to the first answered one.
    ForEveryPath(table, [&](PathRun& run) {
        for (size_t k = 0; k < faults.size(); ++k) {
            const std::string n = std::to_string(k);
            const bool counted = !run.text() && !faults[k].counted.empty();
            run.outcomes.push_back(run.Run("A" + n, counted ? faults[k].counted : "45.678"));
            for (const char* c : kNext) {
                run.outcomes.push_back(run.Run(c + n, c + std::string(".") + n));
                if (c != kNext[0] && run.outcomes.back().result == 0) break;
            }
        }
    });
    for (const auto& [path, outcomes] : gathered) {
        SCOPED_TRACE(path);
        size_t at = 0;
        for (size_t k = 0; k < faults.size(); ++k) {
            SCOPED_TRACE(faults[k].name);
            const std::string n = std::to_string(k);
            ASSERT_LT(at + 2, outcomes.size());
            const Outcome& a = outcomes[at];
            const Outcome& b = outcomes[at + 1];
            const bool counted = !IsTextPath(path) && !faults[k].counted.empty();
            EXPECT_TRUE(OneOf(a.result, counted ? std::vector<int>{0} : faults[k].first))
                << a.result << " " << Short(a.reply);
            if (k == 4) {
                EXPECT_GE(a.reply.size(), 1023u) << "a cut reply still shows what fitted";
            }
            const std::vector<int> next = faults[k].nextClean ? std::vector<int>{0, ERROR_TIMEOUT}
                                                              : std::vector<int>{0, ERROR_TIMEOUT, ERROR_INVALID_DATA};
            EXPECT_TRUE(OneOf(b.result, next)) << b.result << " " << Short(b.reply);
            at += 2;
            bool recovered = false;
            while (at < outcomes.size() && outcomes[at].command.substr(1) == n) recovered = outcomes[at++].result == 0;
            EXPECT_TRUE(recovered) << "the line never recovered";
        }
    }
}

// An instrument slower than the time-out: every reply comes a quarter
// time-out late, seven commands in a row. No command may take an earlier
// one's answer.
TEST_F(ReplyRules, ASlowInstrumentNeverAnswersTheNextCommand) {
    std::vector<SimEntry> table;
    for (int k = 1; k <= 7; ++k) table.push_back(Reply("R" + std::to_string(k) + "\r", kTimeoutMs * 5 / 4));
    for (int k = 1; k <= 7; ++k) table[size_t(k - 1)].command = "S" + std::to_string(k);
    ForEveryPath(table, [&](PathRun& run) {
        for (int k = 1; k <= 7; ++k)
            run.outcomes.push_back(run.Run("S" + std::to_string(k), "R" + std::to_string(k)));
    });
    ASSERT_FALSE(gathered.empty());
}

// An instrument that adds a line of its own a little after a good reply.
// When it came before the next command went out it is dropped and the
// command gets its own answer; when it comes with the next answer in one
// piece, neither line is taken for it. No wait is spent on lines that never
// talk unasked.
TEST_F(ReplyRules, ALineSentUnaskedIsNeverTheNextCommandsAnswer) {
    struct Case {
        const char* name;
        SimEntry first;   // the answer to A
        bool waitForSim;  // B goes out only once the instrument has said all of it
        std::string nextReply;
        std::vector<int> next;  // B's result
    };
    // A reader held up past the unasked line reads it together with A's
    // answer: two lines, no reply.
    const std::vector<int> heldUp = {0, ERROR_INVALID_DATA};
    const std::vector<Case> cases = {
        {"5 ms behind the reply", Reply("45.678\r9.99\r", 0, 7, 5), true, "", {0}},
        {"40 ms behind the reply", Reply("45.678\r9.99\r", 0, 7, 40), true, "", {0}},
        {"90 ms behind the reply", Reply("45.678\r9.99\r", 0, 7, 90), true, "", {0}},
        {"with the next answer", Reply("45.678\r"), false, "9.99\r", {ERROR_INVALID_DATA}},
        {"twice with the next answer", Reply("45.678\r"), false, "9.99\r9.98\r", {ERROR_INVALID_DATA}},
    };
    auto firstAllowed = [&](const Case& c) { return c.waitForSim ? heldUp : std::vector<int>{0}; };
    std::vector<SimEntry> table;
    for (size_t k = 0; k < cases.size(); ++k) {
        const std::string n = std::to_string(k);
        SimEntry a = cases[k].first;
        a.command = "A" + n;
        table.push_back(a);
        table.push_back(SimEntry{"B" + n, cases[k].nextReply + "B." + n + "\r"});
        table.push_back(SimEntry{"C" + n, "C." + n + "\r"});
    }
    ForEveryPath(table, [&](PathRun& run) {
        size_t asked = 0;
        for (size_t k = 0; k < cases.size(); ++k) {
            const std::string n = std::to_string(k);
            run.outcomes.push_back(run.Run("A" + n, "45.678"));
            ++asked;
            if (cases[k].waitForSim) run.WaitForReplies(asked);
            run.outcomes.push_back(run.Run("B" + n, "B." + n));
            run.outcomes.push_back(run.Run("C" + n, "C." + n));
            asked += 2;
        }
    });
    for (const auto& [path, outcomes] : gathered) {
        SCOPED_TRACE(path);
        ASSERT_EQ(outcomes.size(), cases.size() * 3);
        for (size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE(cases[k].name);
            EXPECT_TRUE(OneOf(outcomes[3 * k].result, firstAllowed(cases[k])))
                << outcomes[3 * k].result << " " << Short(outcomes[3 * k].reply);
            EXPECT_TRUE(OneOf(outcomes[3 * k + 1].result, cases[k].next))
                << outcomes[3 * k + 1].result << " " << Short(outcomes[3 * k + 1].reply);
            EXPECT_EQ(outcomes[3 * k + 2].result, 0) << "the line recovers";
        }
    }
}

// An instrument that has shown it talks unasked (a line of its own was
// dropped before a command) keeps its line suspect for a while. A line of
// its own that comes as each of the next commands goes out, with the answer
// close behind it, is never taken for that answer; one that comes a while
// after a good reply is dropped while the line settles before the next
// command, instead of being read as its answer.
TEST_F(ReplyRules, ALineThatHasShownItTalksStaysSuspectForAWhile) {
    constexpr int kQuiet = kTimeoutMs / 2;
    std::vector<SimEntry> table = {Reply("W.0\rNOISE\r", 0, 4, kQuiet / 5)};
    table.back().command = "W";
    constexpr int kAhead = 4;
    for (int k = 1; k <= kAhead; ++k) {
        const std::string n = std::to_string(k);
        table.push_back(Reply("NOISE\rS." + n + "\r", 0, 6, kQuiet / 5));
        table.back().command = "S" + n;
    }
    // Past the quiet span behind its reply, inside the one before the next command.
    table.push_back(Reply("T.1\rLATE\r", 0, 4, kQuiet * 13 / 10));
    table.back().command = "T1";
    // Late enough that a command sent at once would read LATE alone first.
    table.push_back(Reply("T.2\r", kQuiet * 3 / 10));
    table.back().command = "T2";
    table.push_back(SimEntry{"T3", "T.3\r"});
    ForEveryPath(table, [&](PathRun& run) {
        run.outcomes.push_back(run.Run("W", "W.0"));
        run.WaitForReplies(1);
        // Unless a reader held up read the line of its own with the reply.
        if (run.outcomes.back().result == 0) run.WaitForInput();
        for (int k = 1; k <= kAhead; ++k) {
            const std::string n = std::to_string(k);
            run.outcomes.push_back(run.Run("S" + n, "S." + n));
        }
        for (int k = 1; k <= 3; ++k) {
            const std::string n = std::to_string(k);
            run.outcomes.push_back(run.Run("T" + n, "T." + n));
        }
    });
    for (const auto& [path, outcomes] : gathered) {
        SCOPED_TRACE(path);
        ASSERT_EQ(outcomes.size(), size_t(1 + kAhead + 3));
        EXPECT_TRUE(OneOf(outcomes[0].result, {0, ERROR_INVALID_DATA})) << outcomes[0].result;
        for (int k = 1; k <= kAhead; ++k)
            EXPECT_EQ(outcomes[size_t(k)].result, ERROR_INVALID_DATA)
                << outcomes[size_t(k)].command << ": " << Short(outcomes[size_t(k)].reply);
        // A reader held up past LATE reads it behind T1's answer: two lines.
        for (size_t i = 1 + kAhead; i < 1 + kAhead + 2; ++i)
            EXPECT_TRUE(OneOf(outcomes[i].result, {0, ERROR_INVALID_DATA}))
                << outcomes[i].command << ": " << outcomes[i].result << " " << Short(outcomes[i].reply);
        EXPECT_EQ(outcomes.back().result, 0) << "the line recovers";
    }
}

// What a line's standing costs its transactions, counted rather than timed:
// a line in good standing listens for no quiet span before a command or
// behind a reply; one that has just talked unasked does for a few
// transactions, and then is in good standing again.
TEST_F(ReplyRules, OnlyALineThatTalkedUnaskedListensForQuietSpans) {
    constexpr int kGood = 6;
    constexpr int kMostGuarded = 30;
    std::vector<SimEntry> table = {Reply("X.0\rNOISE\r", 0, 4, kTimeoutMs / 10), SimEntry{"Q", "Q.0\r"}};
    table[0].command = "X";
    table[0].times = 1;
    ForEveryPath(table, [&](PathRun& run) {
        for (int i = 0; i < kGood; ++i) run.outcomes.push_back(run.Run("Q", "Q.0"));
        run.outcomes.push_back(run.Run("X", "X.0"));
        run.WaitForReplies(kGood + 1);
        if (run.outcomes.back().result == 0) run.WaitForInput();
        // Until a transaction listens no more, then a few beyond that.
        uint32_t before = run.outcomes.back().quietWaits;
        int calm = 0;
        for (int i = 0; i < kMostGuarded + kGood && calm < kGood; ++i) {
            run.outcomes.push_back(run.Run("Q", "Q.0"));
            calm = run.outcomes.back().quietWaits == before ? calm + 1 : 0;
            before = run.outcomes.back().quietWaits;
        }
    });
    for (const auto& [path, outcomes] : gathered) {
        SCOPED_TRACE(path);
        ASSERT_GT(outcomes.size(), size_t(kGood + 1));
        for (int i = 0; i < kGood; ++i) {
            EXPECT_EQ(outcomes[size_t(i)].result, 0);
            EXPECT_EQ(outcomes[size_t(i)].quietWaits, 0u) << "a line in good standing waits for nothing";
        }
        // The transactions after the unasked line, each with what it added.
        std::vector<uint32_t> added;
        for (size_t i = kGood + 1; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i].result, 0) << i;
            added.push_back(outcomes[i].quietWaits - outcomes[i - 1].quietWaits);
        }
        const auto guarded = std::find(added.begin(), added.end(), 0u) - added.begin();
        EXPECT_GE(guarded, 2) << "the next transactions settle and listen behind their replies";
        EXPECT_LE(guarded, kMostGuarded) << "the suspicion ends";
        ASSERT_GE(added.size(), size_t(guarded + kGood));
        for (size_t i = size_t(guarded); i < added.size(); ++i)
            EXPECT_EQ(added[i], 0u) << "in good standing again: " << i;
    }
}

// The rules alone, on the bytes a read brought: the port API counts a reply
// without its terminator, the link API with it (up to the last one of the
// read's chunk).
TEST(ReplyJudgement, OneTerminatedLineIsAReplyAnythingElseIsNot) {
    struct Case {
        const char* name;
        int result;        // of the read
        std::string reply;  // as counted
        bool ended;
        std::string after;   // the same read's bytes behind the reply
        std::string behind;  // what came after the read
        bool listening;
        bool strict;  // the line was suspect
        int expected;
        bool suspect;
        bool unasked = false;  // more than the reply's line came: the instrument talked unasked
    } cases[] = {
        {"a reply", 0, "1.23", true, "", "", false, false, 0, false},
        {"a reply with its terminator counted", 0, "1.23\r", true, "", "", false, false, 0, false},
        {"an empty reply", 0, "", true, "", "", false, false, 0, false},
        {"its line feed behind it", 0, "1.23", true, "\n", "", false, true, 0, false},
        {"stray bytes behind it", 0, "1.23", true, "EX", "", false, false, 0, true, true},
        {"stray bytes after the read", 0, "1.23", true, "", "EX", false, true, 0, true, true},
        {"a line behind it on a good line", 0, "1.23", true, "OK\r", "", false, false, ERROR_INVALID_DATA, true,
         true},
        {"a line waiting behind the read on a good line", 0, "1.23", true, "", "OK\r", false, false,
         ERROR_INVALID_DATA, true, true},
        {"a line behind the rest of its line end", 0, "1.23", true, "\nOK\r", "", false, false,
         ERROR_INVALID_DATA, true, true},
        {"only line ends behind it on a good line", 0, "1.23", true, "\n\r\n", "", false, false, 0, false},
        {"a line behind it after a failure", 0, "1.23", true, "OK\r", "", false, true, ERROR_INVALID_DATA, true,
         true},
        {"a line after the read after a failure", 0, "1.23", true, "O", "K\r", false, true, ERROR_INVALID_DATA,
         true, true},
        {"two lines counted as one", 0, "45.678\rOK\r", true, "", "", false, false, ERROR_INVALID_DATA, true,
         true},
        {"two lines, the last cut off", 0, "45.678\rOK", true, "", "", false, false, ERROR_INVALID_DATA, true,
         true},
        {"a full buffer without its terminator", 0, std::string(1024, '9'), false, "", "", false, false,
         ERROR_MORE_DATA, true},
        {"a time-out", ERROR_TIMEOUT, "45.", false, "", "", false, false, ERROR_TIMEOUT, true},
        {"a broken write", ERROR_WRITE_FAULT, "", false, "", "", false, false, ERROR_WRITE_FAULT, true},
        {"listening takes the first line of a stream", 0, "1.23", true, "4.56\r7.8", "", true, true, 0, false},
        {"listening into a full buffer", 0, std::string(64, 'X'), false, "", "", true, false, ERROR_MORE_DATA,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyRead read;
        read.result = c.result;
        read.bytes = c.reply.data();
        read.count = static_cast<uint32_t>(c.reply.size());
        read.ended = c.ended;
        read.after = c.after.data();
        read.afterCount = static_cast<uint32_t>(c.after.size());
        read.listening = c.listening;
        const ReplyJudgement j =
            COM_JudgeReply(read, c.behind.data(), static_cast<uint32_t>(c.behind.size()), '\r', c.strict);
        EXPECT_EQ(j.result, c.expected);
        EXPECT_EQ(j.suspect, c.suspect);
        EXPECT_EQ(j.unasked, c.unasked);
    }
}

TEST(ReplyJudgement, TheQuietSpanFollowsTheTimeOut) {
    struct {
        uint32_t timeout, quiet;
    } cases[] = {{0, 0}, {30, 30}, {100, 50}, {300, 150}, {1000, 500}, {5000, 500}};
    for (const auto& c : cases) EXPECT_EQ(COM_ReplyQuietMs(c.timeout), c.quiet) << c.timeout;
}

}  // namespace
