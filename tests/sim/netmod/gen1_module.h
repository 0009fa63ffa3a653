// What the simulated first-generation modules (frame A, little-endian)
// share beside the service commands of ModuleSim: the identification, the
// board records, and the text report and logs that the valve and the
// frame-A detectors keep. The module models build on it: nvlm7000_sim.h
// (leakage module), nvva7000_sim.h (valve), adet_sim.h (conductivity and
// refractive-index detectors), nvda7000_sim.h (PDA detector).
//
// Commands (little-endian):
//   0x0000 identification, 64 bytes (Gen1IdentityReply: type at 0, suffix
//          at 16, model at 20, serial at 36, u16 firmware x 100 at 44;
//          SetIdentReplySize for another length)
//   0x0012 board record: u16 board, u16 0; 60 bytes (EncodeGen1Board);
//          status 0x8006 for a board it does not have
//   The text report and logs, at the model's codes (TextLogCodes; none for
//   a module without them):
//   counts   8 bytes: u16 entries of log 0 (component), 1 (action), 2
//            (error/warning), u16 0 (LieAboutLogCounts: other numbers)
//   text     u16 log, u16 first, u16 count, u16 0: the entries' text, each
//            ended by ";" (no data when none)
//   sizes    20 bytes: u16 length of report sections 0-7, 4 zeros
//   section  u16 section, u16 0: that section's text (no data when empty)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/netmod/module_sim.h"

namespace vsim::netmod {

struct TextLogCodes {
    uint16_t counts = 0, text = 0, sizes = 0, section = 0;
};

struct Gen1Options {
    Gen1Identity identity;
    std::optional<TextLogCodes> logs;
    std::vector<Gen2Board> boards = {{"MAIN", "A1-0042", 215, 0, 0x0003}};
};

class Gen1ModuleSim : public ModuleSim {
public:
    explicit Gen1ModuleSim(Gen1Options options);
    ~Gen1ModuleSim() override;

    void SetIdentReplySize(size_t bytes);
    // The report (eight sections) and the three text logs (entries without
    // their ";"); an entry added later comes after those set.
    void SetReport(std::vector<std::string> sections);
    void SetTextLog(unsigned log, std::vector<std::string> entries);
    void AddTextLogEntry(unsigned log, const std::string& entry);
    void LieAboutLogCounts(std::optional<std::array<uint16_t, 3>> counts);

protected:
    void AddTextLogEntryLocked(unsigned log, const std::string& entry);

private:
    size_t identSize_ = 64;
    std::array<std::string, 8> report_;
    std::array<std::vector<std::string>, 3> logs_;
    std::optional<std::array<uint16_t, 3>> countLie_;
};

}  // namespace vsim::netmod
