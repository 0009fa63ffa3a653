// Every registry row that talks to an instrument can be tried without
// hardware: `veltar_sim --list` names a simulated instrument for it, or, for
// the few links that only the program itself can stand in for (a USB-HID
// unit, the column oven's module bus), a line that says how to start the
// station so that its own stand-in answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/driver_registry.h"
#include "platform/core/plt_files.h"
#include "sim/selftest/tool_talk.h"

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

// All each started unit prints until it is stopped: on the network at any
// free port where it takes one, else on its serial line. The units start side
// by side; a unit's first line comes with the others of its start, in one write.
std::map<std::string, std::string> ServingLines(const std::vector<std::string>& models) {
    using vsim::test::Tool;
    std::vector<std::unique_ptr<Tool>> tools;
    for (const std::string& m : models)
        tools.push_back(std::make_unique<Tool>(std::vector<std::string>{m, "--port", "0"}, true));
    std::map<std::string, std::string> said;
    std::vector<size_t> serial;
    for (size_t i = 0; i < models.size(); ++i) {
        said[models[i]] = tools[i]->Line();
        if (said[models[i]].rfind(models[i] + " on ", 0) == 0) continue;
        EXPECT_EQ(tools[i]->Exit(), 2) << said[models[i]];  // refused: a serial unit takes no port
        tools[i] = std::make_unique<Tool>(std::vector<std::string>{models[i]}, true);
        serial.push_back(i);
    }
    for (size_t i : serial) said[models[i]] = tools[i]->Line();
    for (const auto& tool : tools) kill(tool->pid, SIGINT);  // stopped as Ctrl-C stops it, all at once
    for (size_t i = 0; i < models.size(); ++i) {
        std::string& lines = said[models[i]];
        EXPECT_EQ(tools[i]->Exit(), 0) << lines;
        for (std::string line = tools[i]->Line(); !line.empty(); line = tools[i]->Line()) lines += "\n" + line;
        lines += "\n";
    }
    return said;
}

// The device list hides the rows of the maker's internal category unless the
// user's settings name it: a unit that serves such a row says how, with the
// settings file the station reads, or a user looks for its row in vain.
TEST(SimulatorCoverage, UnitsOfHiddenRowsSayHowToShowThem) {
    std::vector<std::pair<std::string, std::string>> hidden;  // row, model
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        DeviceInfo info;
        ASSERT_EQ(DEV_CallInfo(e->info, &info), 1);
        if (!info.category || std::wcscmp(info.category, L"TAVO_INTERNAL") != 0) continue;
        const std::string id = Narrow(info.id);
        const auto as = kServedAs.find(id);
        hidden.emplace_back(id, as == kServedAs.end() ? id : as->second);
    }
    EXPECT_EQ(hidden.size(), 25u);
    std::vector<std::string> models = {"ZELM"};  // a unit of rows the list shows
    for (const auto& [id, model] : hidden)
        if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
    const std::map<std::string, std::string> said = ServingLines(models);
    const std::string settings = PLT_WideToUtf8(PLT_GetAppDataDir().c_str()) + "VELTAR/veltar.ini";
    for (const auto& [id, model] : hidden) {
        const std::string& lines = said.at(model);
        EXPECT_NE(lines.find("\"Devices...\" lists " + id + " only with the internal devices shown: with the station "
                             "closed, set DeviceFilter = \"TAVO_INTERNAL\" in the [Miscellaneous] section of " +
                             settings + "\n"),
                  std::string::npos)
            << id << " served by " << model << ":\n" << lines;
    }
    const std::string& zelm = said.at("ZELM");
    EXPECT_NE(zelm.find("VELTAR_COMPORTS"), std::string::npos) << zelm;
    EXPECT_EQ(zelm.find("DeviceFilter"), std::string::npos) << zelm;
}

}  // namespace
