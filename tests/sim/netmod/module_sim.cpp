#include "sim/netmod/module_sim.h"

#include <algorithm>

namespace vsim::netmod {

namespace {

template <class Change>
FrameFault With(Change change) {
    FrameFault f;
    change(f);
    return f;
}

// Request data of either byte order.
uint64_t Num(Proto p, const std::string& data, size_t at, int bytes) {
    if (at + size_t(bytes) > data.size()) return 0;
    return p == Proto::A ? GetLe(data, at, bytes) : GetBe(data, at, bytes);
}

}  // namespace

FrameFault FrameFault::Silent() { return With([](FrameFault& f) { f.silent = true; }); }
FrameFault FrameFault::Late(int ms) { return With([&](FrameFault& f) { f.delayMs = ms; }); }
FrameFault FrameFault::Split(size_t at, int gapMs) {
    return With([&](FrameFault& f) {
        f.splitAt = at;
        f.splitGapMs = gapMs;
    });
}
FrameFault FrameFault::BadCrc() { return With([](FrameFault& f) { f.badCrc = true; }); }
FrameFault FrameFault::LengthField(uint16_t announced) { return With([&](FrameFault& f) { f.lengthField = announced; }); }
FrameFault FrameFault::Stray(std::string bytes) { return With([&](FrameFault& f) { f.stray = std::move(bytes); }); }
FrameFault FrameFault::WrongSequence() { return With([](FrameFault& f) { f.wrongSequence = true; }); }
FrameFault FrameFault::Status(uint16_t code) { return With([&](FrameFault& f) { f.status = code; }); }
FrameFault FrameFault::Truncated(size_t keep) { return With([&](FrameFault& f) { f.truncateAt = keep; }); }
FrameFault FrameFault::Reset() { return With([](FrameFault& f) { f.reset = true; }); }
FrameFault FrameFault::ResetAfter(size_t keep) {
    return With([&](FrameFault& f) {
        f.reset = true;
        f.truncateAt = keep;
    });
}

ModuleSim::ModuleSim(Proto proto) : proto_(proto) {
    boards_ = {Gen2Board{}};
    netStatus_ = std::string(34, '\0');
    InstallServiceCommands();
}

ModuleSim::~ModuleSim() { Stop(); }

void ModuleSim::InstallServiceCommands() {
    const Proto p = proto_;
    handlers_[4] = [this](const Frame&) -> std::optional<Reply> { return Reply::Data(Field(advSpec_, 20)); };
    handlers_[6] = [this](const Frame&) -> std::optional<Reply> { return Reply::Data(userSpec_); };
    handlers_[7] = [this](const Frame& rq) -> std::optional<Reply> {
        userSpec_ = Field(rq.data, 20);
        return Reply::Data("");
    };
    handlers_[81] = [this, p](const Frame& rq) -> std::optional<Reply> {
        beeps_.push_back(unsigned(Num(p, rq.data, 0, p == Proto::A ? 2 : 1)));
        return Reply::Data("");
    };
    handlers_[83] = [this](const Frame&) -> std::optional<Reply> {
        ++stopSounds_;
        return Reply::Data("");
    };
    if (p == Proto::A) {
        handlers_[kCmdFind] = [this](const Frame&) -> std::optional<Reply> {
            return Reply::Data(Gen1Description(identity_));
        };
        handlers_[kCmdConfigQuery] = [this](const Frame&) -> std::optional<Reply> {
            return Reply{kCmdFind, Gen1Description(identity_)};
        };
        return;
    }
    handlers_[18] = [this](const Frame& rq) -> std::optional<Reply> {
        const size_t board = rq.data.empty() ? 0 : static_cast<uint8_t>(rq.data[0]);
        if (board >= boards_.size()) return Reply::Status(kStatusInvalid);
        return Reply::Data(EncodeGen2Board(boards_[board]));
    };
    handlers_[34] = [this](const Frame&) -> std::optional<Reply> { return Reply::Data(netStatus_); };
    auto chunk = [p](const Frame& rq, size_t count, const std::function<std::string(size_t)>& record) {
        const size_t first = size_t(Num(p, rq.data, 0, 2));
        const size_t most = size_t(Num(p, rq.data, 2, 2));
        const size_t n = first < count ? std::min(most, count - first) : 0;
        std::string d;
        PutBe(d, first, 2);
        PutBe(d, n, 2);
        for (size_t i = 0; i < n; ++i) d += record(first + i);
        return Reply::Data(d);
    };
    handlers_[52] = [this, chunk](const Frame& rq) -> std::optional<Reply> {
        return chunk(rq, log_.size(), [this](size_t i) { return EncodeGen2Log(log_[i]); });
    };
    handlers_[56] = [this, chunk](const Frame& rq) -> std::optional<Reply> {
        return chunk(rq, compLog_.size(), [this](size_t i) { return EncodeGen2CompLog(compLog_[i]); });
    };
}

void ModuleSim::On(uint16_t cmd, FrameHandler handler) {
    std::lock_guard<std::mutex> hold(mu_);
    handlers_[cmd] = std::move(handler);
}

void ModuleSim::SetUnknownStatus(std::optional<uint16_t> status) {
    std::lock_guard<std::mutex> hold(mu_);
    unknownStatus_ = status;
}

void ModuleSim::SetFault(int cmd, const FrameFault& fault) {
    std::lock_guard<std::mutex> hold(mu_);
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [&](const FaultSlot& s) { return s.cmd == cmd; }),
                  faults_.end());
    faults_.push_back(FaultSlot{cmd, fault});
}

void ModuleSim::ClearFaults() {
    std::lock_guard<std::mutex> hold(mu_);
    faults_.clear();
}

std::vector<Frame> ModuleSim::Requests() const {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_;
}

size_t ModuleSim::RequestCount() const {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_.size();
}

bool ModuleSim::WaitForRequests(size_t n, int limitMs) const {
    return WaitUntil([&] { return requests_.size() >= n; }, limitMs);
}

std::string ModuleSim::Stray() const {
    std::lock_guard<std::mutex> hold(mu_);
    return stray_;
}

void ModuleSim::SetIdentity(const Gen1Identity& id) {
    std::lock_guard<std::mutex> hold(mu_);
    identity_ = id;
}

void ModuleSim::SetUserSpec(const std::string& text) {
    std::lock_guard<std::mutex> hold(mu_);
    userSpec_ = Field(text, 20);
}

std::string ModuleSim::UserSpec() const {
    std::lock_guard<std::mutex> hold(mu_);
    return userSpec_;
}

void ModuleSim::SetAdvSpec(const std::string& text) {
    std::lock_guard<std::mutex> hold(mu_);
    advSpec_ = text;
}

std::vector<unsigned> ModuleSim::Beeps() const {
    std::lock_guard<std::mutex> hold(mu_);
    return beeps_;
}

int ModuleSim::StopSounds() const {
    std::lock_guard<std::mutex> hold(mu_);
    return stopSounds_;
}

void ModuleSim::SetBoards(std::vector<Gen2Board> boards) {
    std::lock_guard<std::mutex> hold(mu_);
    boards_ = std::move(boards);
}

void ModuleSim::SetNetStatus(const std::string& block34) {
    std::lock_guard<std::mutex> hold(mu_);
    netStatus_ = block34;
}

void ModuleSim::SetLog(std::vector<Gen2LogEntry> entries) {
    std::lock_guard<std::mutex> hold(mu_);
    log_ = std::move(entries);
}

void ModuleSim::SetCompLog(std::vector<Gen2CompLogEntry> entries) {
    std::lock_guard<std::mutex> hold(mu_);
    compLog_ = std::move(entries);
}

const FrameFault* ModuleSim::FindFault(uint16_t cmd) {
    for (int key : {int(cmd), -1}) {
        for (FaultSlot& s : faults_) {
            if (s.cmd != key) continue;
            ++s.seen;
            if (s.seen > s.fault.skip && (s.fault.times < 0 || s.used < s.fault.times)) {
                ++s.used;
                return &s.fault;
            }
        }
    }
    return nullptr;
}

void ModuleSim::OnClosed(int conn) { pending_.erase(conn); }

void ModuleSim::OnBytes(int conn, const std::string& bytes) {
    std::string& buf = pending_[conn];
    buf += bytes;
    const uint16_t magic = RequestMagic(proto_);
    const char first = static_cast<char>(proto_ == Proto::A ? (magic & 0xFF) : (magic >> 8));
    // Whatever the peer sends, each pass either takes a frame or drops at
    // least one byte, so this ends.
    while (!buf.empty()) {
        Frame rq;
        // A request may announce as much as a reply may carry.
        const int got = TakeFrame(proto_, magic, buf, MaxData(proto_), rq);
        if (got == 0) return;
        if (got < 0) {
            size_t next = buf.find(first, 1);
            if (next == std::string::npos) next = buf.size();
            stray_ += buf.substr(0, next);
            buf.erase(0, next);
            continue;
        }
        buf.erase(0, rq.bytes.size());
        requests_.push_back(rq);
        if (rq.crcOk) Handle(conn, rq);
    }
}

void ModuleSim::Handle(int conn, const Frame& rq) {
    const FrameFault* f = FindFault(rq.cmd);
    if (f && f->silent) return;
    if (f && f->reset && !f->truncateAt) {
        QueueLocked(conn, "", f->delayMs, 0, 0, After::Reset);
        return;
    }
    std::optional<Reply> reply;
    auto h = handlers_.find(rq.cmd);
    if (h != handlers_.end())
        reply = h->second(rq);
    else if (unknownStatus_)
        reply = Reply::Status(*unknownStatus_);
    if (!reply) return;
    if (f && f->status) reply->status = f->status;
    const uint16_t seq = uint16_t(rq.seq + (f && f->wrongSequence ? 1 : 0));
    const uint16_t cmd = reply->status.value_or(rq.cmd);
    std::string bytes =
        Encode(proto_, ReplyMagic(proto_), seq, cmd, reply->data, f ? f->lengthField : std::nullopt);
    if (f && f->badCrc) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    if (f) bytes = f->stray + bytes;
    After after = After::Nothing;
    if (f && f->truncateAt) {
        bytes.resize(std::min(bytes.size(), *f->truncateAt));
        if (f->reset) after = After::Reset;
    }
    QueueLocked(conn, bytes, f ? f->delayMs : 0, f ? f->splitAt : 0, f ? f->splitGapMs : 0, after);
}

}  // namespace vsim::netmod
