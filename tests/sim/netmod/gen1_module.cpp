/*
 * Answers the identification, board, report and text log commands from members that a test sets.
 * The constructor registers one handler per command, and each handler builds its reply from the
 * members as they are at that moment, so a setter takes effect with the next request. The setters
 * take Locked() themselves; the handlers do not.
 */
#include "sim/netmod/gen1_module.h"

namespace vsim::netmod {

namespace {

constexpr uint16_t kCmdIdent = 0x0000, kCmdBoard = 0x0012;

}  // namespace

Gen1ModuleSim::Gen1ModuleSim(Gen1Options o) : ModuleSim(Proto::A) {
    SetIdentity(o.identity);
    SetBoards(o.boards);
    On(kCmdIdent, [this](const Frame&) -> std::optional<Reply> {
        std::string d = Gen1IdentityReply(IdentityLocked());
        d.resize(identSize_, '\0');
        return Reply::Data(d);
    });
    On(kCmdBoard, [this](const Frame& rq) -> std::optional<Reply> {
        // The two zeros keep GetLe in range for a short request; an empty one asks for board 0.
        const size_t board = size_t(GetLe(rq.data + std::string(2, '\0'), 0, 2));
        if (board >= BoardsLocked().size()) return Reply::Status(kStatusInvalid);
        return Reply::Data(EncodeGen1Board(BoardsLocked()[board]));
    });
    if (!o.logs) return;
    const TextLogCodes c = *o.logs;
    On(c.counts, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        // A lie replaces all three counts but leaves the entries alone, so the text command still
        // serves the real ones.
        for (size_t i = 0; i < 3; ++i) PutLe(d, countLie_ ? (*countLie_)[i] : logs_[i].size(), 2);
        PutLe(d, 0, 2);
        return Reply::Data(d);
    });
    On(c.text, [this](const Frame& rq) -> std::optional<Reply> {
        const std::string q = rq.data + std::string(8, '\0');
        const size_t log = size_t(GetLe(q, 0, 2)), first = size_t(GetLe(q, 2, 2)), count = size_t(GetLe(q, 4, 2));
        if (log > 2) return Reply::Status(kStatusInvalid);
        std::string d;
        // A range past the end gives what there is: first 2, count 5 of 4 entries sends entries 2
        // and 3. Both numbers are 16 bits, so the sum cannot overflow.
        for (size_t i = first; i < first + count && i < logs_[log].size(); ++i) d += logs_[log][i] + ";";
        return Reply::Data(d);
    });
    On(c.sizes, [this](const Frame&) -> std::optional<Reply> {
        std::string d;
        for (const std::string& s : report_) PutLe(d, s.size(), 2);
        d.append(4, '\0');
        return Reply::Data(d);
    });
    On(c.section, [this](const Frame& rq) -> std::optional<Reply> {
        const size_t s = size_t(GetLe(rq.data + std::string(2, '\0'), 0, 2));
        if (s > 7) return Reply::Status(kStatusInvalid);
        return Reply::Data(report_[s]);
    });
}

// Stops while this class's members still exist; the handlers read them, and they are gone before
// the base destructor runs.
Gen1ModuleSim::~Gen1ModuleSim() { Stop(); }

void Gen1ModuleSim::SetIdentReplySize(size_t bytes) {
    auto hold = Locked();
    identSize_ = bytes;
}

void Gen1ModuleSim::SetReport(std::vector<std::string> sections) {
    auto hold = Locked();
    // Missing sections become empty and those after the eighth are dropped, so old text never
    // remains.
    sections.resize(8);
    for (size_t i = 0; i < 8; ++i) report_[i] = sections[i];
}

void Gen1ModuleSim::SetTextLog(unsigned log, std::vector<std::string> entries) {
    auto hold = Locked();
    logs_.at(log) = std::move(entries);
}

void Gen1ModuleSim::AddTextLogEntry(unsigned log, const std::string& entry) {
    auto hold = Locked();
    AddTextLogEntryLocked(log, entry);
}

// For derived models whose code already holds the lock; a log above 2 throws from at().
void Gen1ModuleSim::AddTextLogEntryLocked(unsigned log, const std::string& entry) { logs_.at(log).push_back(entry); }

void Gen1ModuleSim::LieAboutLogCounts(std::optional<std::array<uint16_t, 3>> counts) {
    auto hold = Locked();
    countLie_ = counts;
}

}  // namespace vsim::netmod
