// The maker's two CCD test fixtures, which talk binary frames (ccd_frames.h)
// on a serial line or behind their LAN module (TCP): every byte that comes
// is taken as it comes (no line framing).
//
// DUNOK-CCD (230400 8N1): once triggered by the bytes "1234" (or from the
// start with autostart), it streams one scan frame every period_ms; frames
// the host sends (raw frame-A requests, "CD F1 ...") are only counted.
// State (values):
//   autostart, triggered, triggers   streaming from the start / since "1234"
//   samples            samples a scan (0..8191); x0, x1: x of the first and
//                      last sample (x1 -1: samples - 1)
//   period_ms          scan period; frame_period_ms: the period the frame
//                      states (-1: period_ms)
//   counter            the next scan's counter; counter_jump: added once to
//                      it; counter_repeat: the next n scans repeat the last one
//   burst              scans sent together, every burst periods
//   other_cmd          the next n frames carry command 0x0401 instead of 0x0400
//   bad_crc, bad_magic, short_frames (dataLen 8)   the next n frames spoilt
//   len_lie            added once to the next frame's dataLen field
//   nan_samples, inf_samples   the next frame's first n samples NaN / +inf
//   scans, raw_frames  scans sent, host frames received
// DUNOK-CCD samples are Shape::Samples (mV) of the sample index.
//
// ORVAN-KESTREL (921600 8N1, or TCP): answers the identification (0x4201:
// model, serial, firmware major x 100 + minor), the stream switch (0x4204,
// echoed) and the LED (0x5F89, unanswered); while subscribed it sends a scan
// (0x4205: counter, second word, 512 floats in uV) every period_ms
// (49.931429), and a module status frame (0x5F80: module serial, LED at byte
// 8) every status_period_ms (1000; 0 none). Requests with a bad CRC get no
// answer.
// State (values):
//   subscribed, led, firmware (102: 1.02), word2, counter, counter_jump,
//   counter_repeat, burst, period_ms, status_period_ms
//   bad_crc, nan_samples (+ nan_code: the NaN's low 16 bits), short_scans
//   (data of 2055 bytes), other_frames (unasked frames of command 0x5F81)
//                      for the next unasked frames
//   reply_silent, reply_bad_crc        the next n replies
//   reply_delay_ms, reply_status (a status code instead of the answer),
//   reply_cmd (another command word, e.g. 0x4206), reply_short (59 bytes of
//   identification)                    once, for the next reply
//   led_reply          1: the LED request is echoed too
//   requests, bad_requests, scans, status_frames, subscribes
// Texts: model ("TRM-384"), serial, module_sn (at most 7 characters).
// ORVAN-KESTREL samples are Shape::Samples (uV) of the sample index 0..511.
//
// Both: streaming (0: silent), junk_bytes (that many stray bytes, with frame
// starts among them, before the next frame), split_frames, stall_ms (half a
// frame, a pause, the rest), reset (half a frame, then the stream stops: the
// DUNOK-CCD waits for a new trigger, the tester for a new subscription); on
// TCP, CcdSim::ResetConnection resets the connection.
#include "sim/ccd/ccd_frames.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "sim/ccd/ccd_family.h"
#include "sim/ccd/ccd_models.h"
#include "sim/netmod/frames.h"

namespace vsim::ccd {

std::string Le32(uint32_t v) {
    std::string s;
    netmod::PutLe(s, v, 4);
    return s;
}

std::string LeFloat(float v) { return Le32(std::bit_cast<uint32_t>(v)); }

std::string DunokScanFrame(uint16_t seq, uint32_t counter, float periodMs, float x0, float x1,
                           const std::vector<float>& samples, uint16_t cmd, std::optional<uint16_t> lenField,
                           bool badCrc) {
    std::string data = Le32(counter) + LeFloat(periodMs) + LeFloat(x0) + LeFloat(x1);
    for (float s : samples) data += LeFloat(s);
    std::string f = netmod::EncodeA(netmod::kMagicReplyA, seq, cmd, data, lenField);
    if (lenField) {
        // The CRC covers what the header says, as far as there are bytes.
        f.resize(f.size() - 4);
        netmod::PutLe(f, netmod::CrcA(f, std::min<size_t>(f.size(), 8 + *lenField)), 4);
    }
    if (badCrc) f[f.size() - 4] = static_cast<char>(f[f.size() - 4] ^ 0x01);
    return f;
}

std::string OrvkFrame(uint32_t magic, uint16_t cmd, const std::string& data, std::optional<uint16_t> lenField,
                      bool badCrc) {
    std::string f = Le32(magic);
    netmod::PutLe(f, lenField.value_or(uint16_t(data.size())), 2);
    netmod::PutLe(f, cmd, 2);
    f += data;
    uint32_t crc = netmod::CrcA(f, std::min<size_t>(f.size(), 8 + lenField.value_or(uint16_t(data.size()))));
    if (badCrc) crc ^= 1;
    netmod::PutLe(f, crc, 4);
    return f;
}

int TakeOrvkFrame(const std::string& buf, uint32_t magic, OrvkParsed& out) {
    if (buf.size() >= 4 && uint32_t(netmod::GetLe(buf, 0, 4)) != magic) return -1;
    if (buf.size() < 12) return 0;
    out.magic = magic;
    out.dataLen = uint16_t(netmod::GetLe(buf, 4, 2));
    out.cmd = uint16_t(netmod::GetLe(buf, 6, 2));
    if (buf.size() < 12u + out.dataLen) return 0;
    out.data = buf.substr(8, out.dataLen);
    out.crcOk = uint32_t(netmod::GetLe(buf, 8 + out.dataLen, 4)) == netmod::CrcA(buf, 8 + out.dataLen);
    out.size = 12u + out.dataLen;
    return 1;
}

namespace {

using namespace family;

// What a fixture keeps beyond named numbers: the bytes it holds and the
// frames of a burst not yet sent. Touched under the engine's lock only.
struct Held {
    std::string rx;
    std::string burst;
    size_t burstFrames = 0;
    uint16_t seq = 0;
    uint32_t lastCounter = 0;
};

std::string AllBytes() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
}

// A fixture that takes every byte as it comes, at its own rate.
DollarModel FrameUnit(const char* name, unsigned baud) {
    DollarModel m;
    m.name = name;
    m.line.baud = baud;
    m.framing = DollarFraming::KeysOnly;
    m.keyCodes = AllBytes();
    m.unknown = std::nullopt;
    return m;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) out += HexN(b, 2);
    return out;
}

// One frame (or a burst of them) out, with the stream faults.
void SendFrames(DollarCall& c, std::string bytes, const std::function<void(DollarCall&)>& reset) {
    const bool noise = !c.PortMatches();
    auto out = [&](const std::string& stray) { c.Send(noise ? DollarGarble(stray) : stray); };
    if (c.Int("junk_bytes") > 0) {
        static const std::string pattern("\xE1\x98\x10\x32\xCD\x55\x00\xE1", 8);
        std::string junk;
        for (long i = 0; i < c.Int("junk_bytes"); ++i) junk += pattern[size_t(i) % pattern.size()];
        c.Set("junk_bytes", 0);
        out(junk);
    }
    SendBroken(c, std::move(bytes), c.Int("split_frames") != 0, 2, reset);
}

// The counter of the next scan, with its repeats and jumps.
uint32_t NextCounter(DollarCall& c, Held& h, bool first) {
    uint32_t counter;
    if (!first && Take(c, "counter_repeat")) {
        counter = h.lastCounter;
    } else {
        counter = uint32_t(c.Int("counter") + c.Int("counter_jump"));
        c.Set("counter_jump", 0);
        c.Set("counter", double(counter) + 1);
    }
    h.lastCounter = counter;
    return counter;
}

// Scans due by now, each handed to `frame`, sent in bursts.
void RunScans(DollarCall& c, Held& h, bool on, const std::function<std::string(DollarCall&)>& frame,
              const std::function<void(DollarCall&)>& reset) {
    if (!on || c.Int("streaming") == 0) {
        c.Set("scan_next", -1);
        h.burst.clear();
        h.burstFrames = 0;
        return;
    }
    const double period = std::max(0.1, c.Get("period_ms"));
    const double now = c.Now();
    if (c.Get("scan_next") < 0 || now - c.Get("scan_next") > 50 * period) c.Set("scan_next", now);
    while (c.Get("scan_next") <= now && c.Int("streaming") != 0 && c.Get("scan_next") >= 0) {
        c.Set("scan_next", c.Get("scan_next") + period);
        h.burst += frame(c);
        ++h.burstFrames;
        if (h.burstFrames >= size_t(std::max<long>(1, c.Int("burst")))) {
            std::string bytes = std::move(h.burst);
            h.burst.clear();
            h.burstFrames = 0;
            SendFrames(c, std::move(bytes), reset);
        }
    }
}

// ---- DUNOK-CCD ---------------------------------------------------------------------

DollarModel Dunok(const std::shared_ptr<Shared>& shared) {
    DollarModel m = FrameUnit("DUNOK-CCD", 230400);
    m.values = {
        {"autostart", 0},   {"triggered", 0},    {"triggers", 0},     {"samples", 512},  {"x0", 0},
        {"x1", -1},         {"period_ms", 50},   {"frame_period_ms", -1}, {"counter", 0}, {"counter_jump", 0},
        {"counter_repeat", 0}, {"burst", 1},     {"other_cmd", 0},    {"bad_crc", 0},    {"bad_magic", 0},
        {"short_frames", 0}, {"len_lie", 0},     {"nan_samples", 0},  {"inf_samples", 0}, {"scans", 0},
        {"raw_frames", 0},  {"streaming", 1},    {"junk_bytes", 0},   {"split_frames", 0}, {"stall_ms", 0},
        {"reset", 0},       {"scan_next", -1},   {"baud", 230400},    {"tcp", 0},
    };
    m.texts = {{"last_raw", ""}};
    auto held = std::make_shared<Held>();
    m.key = [held](DollarCall& c, char b) {
        Held& h = *held;
        h.rx += b;
        if (h.rx.size() >= 4 && h.rx.compare(h.rx.size() - 4, 4, "1234") == 0) {
            c.Set("triggered", 1);
            c.Set("triggers", c.Get("triggers") + 1);
        }
        // A whole frame-A request from the host: counted and kept for the test.
        for (;;) {
            const size_t at = h.rx.find("\xCD\xF1", 0, 2);
            if (at == std::string::npos) break;
            netmod::Frame f;
            const int got = netmod::TakeFrame(netmod::Proto::A, netmod::kMagicRequestA, h.rx.substr(at), 0xFFFF, f);
            if (got <= 0) break;
            c.Set("raw_frames", c.Get("raw_frames") + 1);
            c.SetText("last_raw", Hex(f.bytes));
            h.rx.erase(0, at + f.bytes.size());
        }
        if (h.rx.size() > 70000) h.rx.erase(0, h.rx.size() - 4);
    };
    Shared* sh = shared.get();
    auto frame = [held, sh](DollarCall& c) {
        Held& h = *held;
        const size_t count = size_t(std::clamp<long>(c.Int("samples"), 0, 8191));
        const bool first = c.Int("scans") == 0;
        const uint32_t counter = NextCounter(c, h, first);
        const float x0 = float(c.Get("x0"));
        const float x1 = c.Get("x1") < 0 ? float(count ? count - 1 : 0) : float(c.Get("x1"));
        std::vector<float> samples;
        std::vector<Point> sent;
        const long nans = c.Int("nan_samples"), infs = c.Int("inf_samples");
        c.Set("nan_samples", 0);
        c.Set("inf_samples", 0);
        for (size_t i = 0; i < count; ++i) {
            float v = float(sh->Value(Shape::Samples, double(i)));
            if (long(i) < nans)
                v = std::numeric_limits<float>::quiet_NaN();
            else if (long(i) < infs)
                v = std::numeric_limits<float>::infinity();
            samples.push_back(v);
            const double step = count > 1 ? (double(x1) - x0) / double(count - 1) : 0.0;
            sent.push_back({x0 + double(i) * step, double(v), 0});
        }
        const float period = float(c.Get("frame_period_ms") >= 0 ? c.Get("frame_period_ms") : c.Get("period_ms"));
        const uint16_t cmd = Take(c, "other_cmd") ? 0x0401 : kDunokScanCmd;
        std::string f;
        if (Take(c, "short_frames")) {
            // Fewer than the four header words: the counter and the period only.
            f = netmod::EncodeA(netmod::kMagicReplyA, h.seq++, cmd, Le32(counter) + LeFloat(period));
        } else {
            std::optional<uint16_t> len;
            if (c.Int("len_lie") != 0) {
                len = uint16_t(long(16 + 4 * samples.size()) + c.Int("len_lie"));
                c.Set("len_lie", 0);
            }
            f = DunokScanFrame(h.seq++, counter, period, x0, x1, samples, cmd, len, Take(c, "bad_crc"));
        }
        if (Take(c, "bad_magic")) f[0] = static_cast<char>(0xE2);
        sh->Record("frame", sent);
        c.Set("scans", c.Get("scans") + 1);
        return f;
    };
    m.talksUnasked = true;
    m.tick = [held, frame](DollarCall& c) {
        const bool on = c.Int("autostart") != 0 || c.Int("triggered") != 0;
        RunScans(c, *held, on, frame, [](DollarCall& d) {
            d.Set("triggered", 0);
            d.Set("autostart", 0);
        });
    };
    return m;
}

// ---- ORVAN-KESTREL -----------------------------------------------------------------------

std::string Field(const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    return f;
}

void Answer(DollarCall& c, uint16_t cmd, std::string data) {
    if (Take(c, "reply_silent")) return;
    if (c.Int("reply_status") != 0) {
        cmd = uint16_t(c.Int("reply_status"));
        data.clear();
        c.Set("reply_status", 0);
    }
    if (c.Int("reply_cmd") != 0) {
        cmd = uint16_t(c.Int("reply_cmd"));
        c.Set("reply_cmd", 0);
    }
    const int delay = int(c.Int("reply_delay_ms"));
    c.Set("reply_delay_ms", 0);
    std::string f = OrvkFrame(kOrvkReplyMagic, cmd, data, std::nullopt, Take(c, "reply_bad_crc"));
    c.Send(c.PortMatches() ? f : DollarGarble(f), 0, 0, delay);
}

void Request(DollarCall& c, const OrvkParsed& r) {
    c.Set("requests", c.Get("requests") + 1);
    if (!r.crcOk) {
        c.Set("bad_requests", c.Get("bad_requests") + 1);
        return;
    }
    const uint32_t arg = r.data.size() >= 4 ? uint32_t(netmod::GetLe(r.data, 0, 4)) : 0;
    switch (r.cmd) {
    case kOrvkIdentify: {
        std::string data = Field(c.Text("model"), 16) + Field(c.Text("serial"), 28);
        netmod::PutLe(data, uint16_t(c.Int("firmware")), 2);
        data.resize(Take(c, "reply_short") ? 59 : 60, '\0');
        Answer(c, r.cmd, data);
        break;
    }
    case kOrvkStream:
        c.Set("subscribed", arg != 0);
        c.Set("subscribes", c.Get("subscribes") + 1);
        Answer(c, r.cmd, Le32(arg));
        break;
    case kOrvkLed:
        c.Set("led", arg != 0);
        if (c.Int("led_reply")) Answer(c, r.cmd, Le32(arg));
        break;
    default:
        Answer(c, 0x8006, "");
        break;
    }
}

DollarModel Orvan(const std::shared_ptr<Shared>& shared) {
    DollarModel m = FrameUnit("ORVAN-KESTREL", 921600);
    m.values = {
        {"subscribed", 0},  {"led", 0},            {"firmware", 102},   {"word2", 0x5A5A0001}, {"counter", 0},
        {"counter_jump", 0}, {"counter_repeat", 0}, {"burst", 1},       {"period_ms", 49.931429},
        {"status_period_ms", 1000}, {"bad_crc", 0}, {"nan_samples", 0}, {"nan_code", 0x1234}, {"short_scans", 0},
        {"other_frames", 0}, {"reply_silent", 0},  {"reply_bad_crc", 0}, {"reply_delay_ms", 0}, {"reply_status", 0},
        {"reply_cmd", 0},   {"reply_short", 0},    {"led_reply", 0},    {"requests", 0},     {"bad_requests", 0},
        {"scans", 0},       {"status_frames", 0},  {"subscribes", 0},   {"streaming", 1},    {"junk_bytes", 0},
        {"split_frames", 0}, {"stall_ms", 0},      {"reset", 0},        {"scan_next", -1},   {"status_next", -1},
        {"baud", 921600},   {"tcp", 0},
    };
    m.texts = {{"model", "TRM-384"}, {"serial", "TK-000123"}, {"module_sn", "0012345"}};
    auto held = std::make_shared<Held>();
    m.key = [held](DollarCall& c, char b) {
        Held& h = *held;
        h.rx += b;
        for (;;) {
            const size_t at = h.rx.find("\x23\x01\xE1\x98", 0, 4);
            if (at == std::string::npos) {
                if (h.rx.size() > 3) h.rx.erase(0, h.rx.size() - 3);
                return;
            }
            h.rx.erase(0, at);
            OrvkParsed r;
            if (TakeOrvkFrame(h.rx, kOrvkRequestMagic, r) != 1) return;
            h.rx.erase(0, r.size);
            Request(c, r);
        }
    };
    Shared* sh = shared.get();
    sh->SetShape(Shape::Samples, [](double x) { return 5000.0 + 200000.0 * std::exp(-std::pow((x - 256) / 15, 2)); });
    auto scan = [held, sh](DollarCall& c) {
        Held& h = *held;
        const uint32_t counter = NextCounter(c, h, c.Int("scans") == 0);
        std::string data = Le32(counter) + Le32(uint32_t(c.Int("word2")));
        std::vector<Point> sent;
        const long nans = c.Int("nan_samples");
        c.Set("nan_samples", 0);
        for (int i = 0; i < 512; ++i) {
            float v = float(sh->Value(Shape::Samples, i));
            if (i < nans) v = std::bit_cast<float>(0x7FC00000u | uint32_t(c.Int("nan_code") & 0xFFFF));
            data += LeFloat(v);
            sent.push_back({double(i), double(v), 0});
        }
        if (Take(c, "short_scans")) data.resize(2055);
        sh->Record("frame", sent);
        c.Set("scans", c.Get("scans") + 1);
        std::string f;
        if (Take(c, "other_frames")) f += OrvkFrame(kOrvkReplyMagic, 0x5F81, Le32(0));
        return f + OrvkFrame(kOrvkReplyMagic, kOrvkScan, data, std::nullopt, Take(c, "bad_crc"));
    };
    m.talksUnasked = true;
    m.tick = [held, scan](DollarCall& c) {
        auto stop = [](DollarCall& d) { d.Set("subscribed", 0); };
        RunScans(c, *held, c.Int("subscribed") != 0, scan, stop);
        const double period = c.Get("status_period_ms");
        if (period <= 0 || c.Int("streaming") == 0) {
            c.Set("status_next", -1);
            return;
        }
        if (c.Get("status_next") < 0) c.Set("status_next", c.Now());
        while (c.Get("status_next") <= c.Now()) {
            c.Set("status_next", c.Get("status_next") + period);
            std::string data = Field(c.Text("module_sn").substr(0, 7), 8);
            data += static_cast<char>(c.Int("led") ? 1 : 0);
            data.resize(16, '\0');
            c.Set("status_frames", c.Get("status_frames") + 1);
            SendFrames(c, OrvkFrame(kOrvkReplyMagic, kOrvkStatus, data), stop);
        }
    };
    return m;
}

}  // namespace

std::vector<std::string> FrameModelNames() { return {"DUNOK-CCD", "ORVAN-KESTREL"}; }

bool FrameModel(std::string_view name, CcdModel& out) {
    if (name != "DUNOK-CCD" && name != "ORVAN-KESTREL") return false;
    out.shared = std::make_shared<Shared>();
    const bool dunok = name == "DUNOK-CCD";
    out.line = dunok ? Dunok(out.shared) : Orvan(out.shared);
    out.tcpDefault = !dunok;
    out.summary = dunok ? "DUNOK-CCD test unit: 230400, frame-A scan frames after \"1234\""
                        : "ORVAN-KESTREL tester: TCP (or 921600), request frames, a scan every 49.931429 ms";
    return true;
}

}  // namespace vsim::ccd
