// The line's exchanges answered from a script instead of a link
// (DOL_SetAnswer): each exchange records the command it sent and takes the
// next step's result and reply (a time-out once the script is used up), so
// parsers, record updates and command sequences are checked line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "drivers/dollar/dollar_line.h"
#include "platform/core/winerror.h"

namespace hashtest {

struct Step {
    int result;
    std::string reply;
};

// One script a process: the answer hook is a plain function.
inline std::deque<Step> g_script;
inline std::vector<std::string> g_sent;

inline int ScriptedAnswer(CommLink* link) {
    g_sent.emplace_back(link->txText);
    if (g_script.empty()) return ERROR_TIMEOUT;
    const Step s = g_script.front();
    g_script.pop_front();
    std::memcpy(link->rxText, s.reply.c_str(), s.reply.size() + 1);
    return s.result;
}

// A test whose exchanges follow its script.
class ScriptedLine : public ::testing::Test {
protected:
    void SetUp() override {
        g_script.clear();
        g_sent.clear();
        DOL_SetAnswer(ScriptedAnswer);
    }
    void TearDown() override { DOL_SetAnswer(nullptr); }
    static void Script(std::initializer_list<Step> steps) { g_script.assign(steps.begin(), steps.end()); }
};

}  // namespace hashtest
