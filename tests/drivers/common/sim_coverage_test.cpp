// Every registry row that talks to an instrument can be tried without
// hardware: `veltar_sim --list` names a simulated instrument for it, or, for
// the few links that only the program itself can stand in for (a USB-HID
// unit, the column oven's module bus), a line that says how to start the
// station so that its own stand-in answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "devices/driver_registry.h"

namespace {

// Rows whose simulated instrument goes by another name in the list (a
// driver for several models, or the model's own name for the unit).
const std::map<std::string, std::string> kServedAs = {
    {"MOLA", "MOLA18"},
    {"QOZ18LAMPTEST", "QOZ18LT"},
    {"MOLALAMPTEST", "MOLA18LT"},
    {"MOLASHTTEST", "MOLA18"},
    {"TAVO-PRSK", "PRSK"},
    {"PELO", "PELO-250"},
    {"DUNRA", "DUNRA10"},
    {"MODBUS", "MODBUS-RTU"},
    {"CTS T40", "CTS-T40"},
    {"HT3X0L", "HT300L"},
    {"SEPARFLOW5-10", "SEPARFLOW"},
    // The resistor tester is the Ethernet A/D converter with its kit.
    {"R-TESTER", "WEZO2800"},
    // The logger only listens: any unit that talks unasked serves it.
    {"LOGGER", "CENTOR-EASY"},
};

// Rows whose link the program stands in for itself, with the setting that
// switches the stand-in on (their list line names it).
const std::map<std::string, std::string> kInProgram = {
    {"BREMO30HID", "VELTAR_HID=sim"},
    {"LCT5100", "VELTAR_ULAN=sim"},
};

// Rows that reach no instrument of their own: they ping whatever host
// they are given.
const char* const kNoInstrument[] = {"PING-DEVICE"};

std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; w && *w; ++w) s += static_cast<char>(*w);
    return s;
}

// The tool's list: model name -> the rest of its line.
std::map<std::string, std::string> ListedModels() {
    std::map<std::string, std::string> models;
    std::FILE* out = popen(VELTAR_SIM_BINARY " --list", "r");
    if (!out) return models;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t blank = text.find(' ');
        models[text.substr(0, blank)] = blank == std::string::npos ? "" : text.substr(blank);
    }
    EXPECT_EQ(pclose(out), 0);
    return models;
}

TEST(SimulatorCoverage, EveryRowThatTalksToAnInstrumentIsServedByTheTool) {
    const std::map<std::string, std::string> listed = ListedModels();
    ASSERT_FALSE(listed.empty());
    int rows = 0;
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        DeviceInfo info;
        ASSERT_EQ(DEV_CallInfo(e->info, &info), 1);
        const std::string id = Narrow(info.id);
        if (info.typeMask & DEVT_VIRTUAL) continue;
        if (std::find(std::begin(kNoInstrument), std::end(kNoInstrument), id) != std::end(kNoInstrument)) continue;
        ++rows;
        const auto as = kServedAs.find(id);
        const std::string model = as == kServedAs.end() ? id : as->second;
        const auto it = listed.find(model);
        if (it == listed.end()) {
            ADD_FAILURE() << "row " << id << ": no simulated " << model << " in veltar_sim --list";
            continue;
        }
        const auto inProgram = kInProgram.find(id);
        if (inProgram != kInProgram.end())
            EXPECT_NE(it->second.find(inProgram->second), std::string::npos) << id << ":" << it->second;
    }
    EXPECT_GE(rows, 100);
    // The table of other names holds no name the list has lost.
    for (const auto& [id, model] : kServedAs) EXPECT_EQ(listed.count(model), 1u) << id << " -> " << model;
}

}  // namespace
