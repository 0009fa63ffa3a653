// The Ethernet A/D converter: table, commands, identification, initiation,
// and the stream thread that decodes the converter's packets into blocks of
// its three signals and turns input edges into station actions.
#include "drivers/virtual/ethernet_adc.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/mmsystem.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "devices/ui/trigger_table.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#endif

namespace {

// Takes in the converter's byte stream and turns it into timed blocks for two analog channels and
// the digital inputs, and sends settings and output commands back over the same link. Init
// identifies the unit and starts StreamThread, which reads into W28Stream, has W28_DecodeBuffer
// sort packets into a W28Batch, and passes that to W28_ProcessBatch to scale, time, publish and
// queue. Commands go out through W28_SendCommand, while the parameter records are the meeting
// point of thread, framework and windows. Identification silences the stream first, so it has to
// come before the thread starts.
const wchar_t kDescription[] =
    L"WEZO2800 is precise two channels 24bit A/D converter with additional four digital inputs, four digital "
    L"outputs and one support D/A converter.\r\nDevice offers ethernet (LAN) communication with DHCP, AutoIP or "
    L"static IP settings.";

// The position of a text in the list is the range code used by W28_RangeScale, SetRange and the
// packets, so the order is fixed. The literal's own terminator supplies the empty string that ends
// the list.
const wchar_t kRangeTexts[] = L"\u00b10.25\0\u00b12.0\0\u00b120.0\0";
// Eleven texts for the rate codes 0 to 10. The literals are split after each \0 because a digit
// straight after it would be read as part of an octal escape: "2\05" would hold one character of
// value 5 instead of a terminator and a "5".
const wchar_t kRateTexts[] = L"2\0" L"5\0" L"10\0" L"20\0" L"50 (R50/60)\0" L"50 (R50)\0" L"60 (R60)\0" L"100\0"
                             L"200\0" L"400\0" L"800\0";
// Codes 0 to 2, which W28_ChannelWord sends as 1 to 3.
const wchar_t kDigitalRateTexts[] = L"10\0" L"100\0" L"500\0";

// The converter's address in the maker's default network.
const wchar_t kDefaultHost[] = L"192.168.1.28";

constexpr uint32_t kAdjustable = 0x208B;
constexpr uint32_t kText = 0x3;
constexpr uint32_t kSignal = 0x500310;
constexpr uint32_t kCoeff = 0x600003;
// Text capacities are given in bytes, not characters, hence the factor for the width of wchar_t.
constexpr uint32_t kQuantityBytes = 64 * sizeof(wchar_t);
constexpr uint32_t kUnitBytes = 8 * sizeof(wchar_t);

// The rows must stand in the order of the W28_ indices. Channel B must directly follow channel A,
// and the four t_confi rows must be neighbours, because the code reaches them by adding a channel
// or row number to the first index. StreamThread also walks the stretch from W28_RANGE_A to
// W28_DIG_IN as one run.
const DRV_ParamRow kRows[W28_PARAM_COUNT] = {
    {L"Range", L"voltage", L"V", kAdjustable, DVT_UINT, DPK_LIST, 0, kRangeTexts, 1, 0, 2, L" A", 0},
    {L"Range", L"voltage", L"V", kAdjustable, DVT_UINT, DPK_LIST, 0, kRangeTexts, 1, 0, 2, L" B", 0},
    {L"Frequency", L"frequency", L"S/s", kAdjustable, DVT_UINT, DPK_LIST, 0, kRateTexts, 2, 0, 10, L" A", 0},
    {L"Frequency", L"frequency", L"S/s", kAdjustable, DVT_UINT, DPK_LIST, 0, kRateTexts, 2, 0, 10, L" B", 0},
    {L"Status", nullptr, nullptr, 0x5, DVT_UINT, 0, 0, nullptr, 0, 0, 0, L" A", 0},
    {L"Status", nullptr, nullptr, 0x5, DVT_UINT, 0, 0, nullptr, 0, 0, 0, L" B", 0},
    {L"Signal", L"voltage", L"mV", kSignal, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, L" A", 0},
    {L"Signal", L"voltage", L"mV", kSignal, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, L" B", 0},
    {L"Frequency", L"frequency", L"S/s", 0x2083, DVT_UINT, DPK_LIST, 0, kDigitalRateTexts, 0, 0, 2, L" D", 0},
    {L"Analog output", L"voltage", L"mV", 0x308B, DVT_DOUBLE, 0, 0, nullptr, 0.0, 0.0, 5000.0, nullptr, 0},
    {L"Digital outputs", L"logic", L"", kAdjustable, DVT_UINT, 0, 0, nullptr, 0, 0, 15, nullptr, 0},
    {L"Digital inputs", L"logic", L"", 0x710, DVT_DOUBLE, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_confi0", nullptr, nullptr, kText, DVT_UINT, 0, 0, nullptr, 0x12821, 0, 0, nullptr, 0},
    {L"t_confi1", nullptr, nullptr, kText, DVT_UINT, 0, 0, nullptr, 0x22811, 0, 0, nullptr, 0},
    {L"t_confi2", nullptr, nullptr, kText, DVT_UINT, 0, 0, nullptr, 0x32800, 0, 0, nullptr, 0},
    {L"t_confi3", nullptr, nullptr, kText, DVT_UINT, 0, 0, nullptr, 0x42800, 0, 0, nullptr, 0},
    {L"Quantity", nullptr, nullptr, kText, DVT_TEXT, 0, 0, L"voltage", 0, 0, 0, L" A", kQuantityBytes},
    {L"Quantity", nullptr, nullptr, kText, DVT_TEXT, 0, 0, L"voltage", 0, 0, 0, L" B", kQuantityBytes},
    {L"Unit", nullptr, nullptr, kText, DVT_TEXT, 0, 0, L"mV", 0, 0, 0, L" A", kUnitBytes},
    {L"Unit", nullptr, nullptr, kText, DVT_TEXT, 0, 0, L"mV", 0, 0, 0, L" B", kUnitBytes},
    {L"Multiplier", nullptr, nullptr, kCoeff, DVT_DOUBLE, 0, 0, nullptr, 1.0, 0, 0, L" A", 0},
    {L"Multiplier", nullptr, nullptr, kCoeff, DVT_DOUBLE, 0, 0, nullptr, 1.0, 0, 0, L" B", 0},
    {L"Offset", nullptr, nullptr, kCoeff, DVT_DOUBLE, 0, 0, nullptr, 0.0, 0, 0, L" A", 0},
    {L"Offset", nullptr, nullptr, kCoeff, DVT_DOUBLE, 0, 0, nullptr, 0.0, 0, 0, L" B", 0},
    {L"Floating points", nullptr, nullptr, 0x3003, DVT_UINT, 0, 0, nullptr, 3, 0, 6, L" A", 0},
    {L"Floating points", nullptr, nullptr, 0x3003, DVT_UINT, 0, 0, nullptr, 3, 0, 6, L" B", 0},
    {L"t_rangea", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 1, 0, 0, nullptr, 0},
    {L"t_rangeb", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 1, 0, 0, nullptr, 0},
    {L"t_freqa", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 2, 0, 0, nullptr, 0},
    {L"t_freqb", nullptr, nullptr, 0, DVT_UINT, 0, 0, nullptr, 2, 0, 0, nullptr, 0},
    {L"t_event", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_thread", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_all", nullptr, nullptr, 0, DVT_BLOB, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
};

// The driver's part of the context: the framework's words first, then the
// stream thread.
struct W28Area {
    uint32_t frameworkWords[4];
    DRV_Stream stream;
};

W28Area* Area(DeviceContext* dev) { return DEV_DriverState<W28Area>(dev); }

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// Bytes after the first one of a packet hold two decimal digits, so their high nibble is at most
// 9. A high nibble of A or more can therefore only be the start of a packet.
bool IsTag(uint8_t b) { return (b >> 4) >= 0xA; }

// Every byte a search stops at, the packets' own tags first (the scanner
// tries them in this order).
constexpr std::array<uint8_t, 96> kTagBytes = [] {
    std::array<uint8_t, 96> t{};
    size_t k = 0;
    for (uint8_t nibble : {0xA, 0xB, 0xD, 0xC, 0xE, 0xF})
        for (uint8_t low = 0; low < 16; ++low) t[k++] = static_cast<uint8_t>(nibble << 4 | low);
    return t;
}();

// Gives -1 for the nibbles C, E and F: they stop the search like the other tags, but no packet
// kind is decoded for them.
int KindOfNibble(uint8_t nibble) {
    switch (nibble) {
        case 0xA: return W28_KIND_A;
        case 0xB: return W28_KIND_B;
        case 0xD: return W28_KIND_D;
        default: return -1;
    }
}

// Three bytes give six decimal digits of converter ticks. The result wraps, so it is a raw time
// that STC_RebuildTimes still has to place on the station's clock.
double RawTime(const uint8_t* p) { return UTL_BcdToInt(p, 3) * W28_TICK_MS; }

// Four bits travel as two pairs, one in the low half of each nibble, which keeps both nibbles
// valid decimal digits. Example: 0x21 gives 1 from the low pair and 8 from the high pair, so 9.
// W28_SetDigitalOutputs does the reverse.
uint32_t PackedBits(uint8_t b) { return (b & 3u) | ((b >> 2) & 0xCu); }

}  // namespace

// What one run of the stream thread carries from read to read. It is created afresh at every
// start, so leftover bytes, clocks and filter states of an earlier run do not leak into the next.
struct W28Stream {
    uint8_t buf[W28_BUFFER_SIZE];
    // Count of undecoded bytes at the start of buf; the next read appends behind them.
    uint32_t held = 0;
    // One clock per packet kind, since the kinds arrive at different rates and each needs its own
    // wrap tracking.
    StreamClock clocks[W28_KINDS] = {};
    // Indexed by configuration row, not by input number: two rows naming the same input keep
    // separate filter states.
    InputFilterState filters[4] = {};
    // False until the first digital block, so that the inputs' state at the start is not taken for
    // an edge.
    bool digitalSeen = false;
    bool filterOn = false;
    W28Batch batch;
};

// Millivolts per count of the eight-digit reading. Full scale fits the digits in each range: 2 V
// in range 1 is 20,000,000 counts times 0.0001, or 2000 mV. Codes other than 0 and 1 get the scale
// of the widest range.
double W28_RangeScale(int rangeCode) {
    switch (rangeCode) {
        case 0: return 0.00001;
        case 1: return 0.0001;
        default: return 0.001;
    }
}

// Returns 1 when a whole packet of the given kind starts at p. The length test comes first so that
// no byte beyond the available ones is read. Apart from the tag nibble, all nibbles must be
// decimal digits, which also rejects a packet cut short by the tag of the next one.
int W28_CheckPacket(const uint8_t* p, uint32_t available, uint8_t kindNibble, uint32_t length) {
    if (available < length || (p[0] >> 4) != kindNibble || (p[0] & 0xF) > 9) return 0;
    for (uint32_t i = 1; i < length; ++i)
        if ((p[i] >> 4) > 9 || (p[i] & 0xF) > 9) return 0;
    return 1;
}

// The scanner's test for one position: the packet's length, a request for more bytes, or a
// refusal. The context points to a mask of the kinds to try, with bit 0 for A, bit 1 for B and bit
// 2 for D; without a context the three kinds are tried.
long W28_PacketCheck(const uint8_t* bytes, size_t n, void* context) {
    if (n == 0 || !IsTag(bytes[0])) return DRV_FRAME_BAD;
    const uint32_t kinds = context ? *static_cast<const uint32_t*>(context) : 7u;
    // Nine bytes are the longest packet, so nothing behind them matters to the answer.
    const auto available = static_cast<uint32_t>(n < 9 ? n : 9);
    if ((kinds & 1u) && W28_CheckPacket(bytes, available, 0xA, 9)) return 9;
    if ((kinds & 2u) && W28_CheckPacket(bytes, available, 0xB, 9)) return 9;
    if ((kinds & 4u) && W28_CheckPacket(bytes, available, 0xD, 7)) return 7;
    return n <= 8 ? DRV_FRAME_MORE : DRV_FRAME_BAD;  // perhaps a packet still coming
}

// Decodes the packets in the first *held bytes of buf into the batch and leaves in *held the count
// of bytes kept for the next call. The batch lists are emptied first, but config, status and
// analogOutMv keep their last values and are meaningful only when the matching list is not empty.
void W28_DecodeBuffer(uint8_t* buf, uint32_t* held, W28Batch* batch, uint32_t kinds) {
    for (int k = 0; k < W28_KINDS; ++k) {
        batch->tags[k] = 0;
        batch->raw[k].clear();
        batch->value[k].clear();
    }
    batch->outputs.clear();
    batch->digitalBytes.clear();
    const uint32_t n = *held;
    if (n == 0) return;
    // The tag counts are upper limits for the packets found, because a packet has one tag byte,
    // its first. ProcessAnalog and ProcessDigital rely on this when they size their blocks. Tags
    // of unfinished packets count too, so a count above zero does not promise a sample.
    for (uint32_t i = 0; i < n; ++i) {
        const int kind = KindOfNibble(static_cast<uint8_t>(buf[i] >> 4));
        if (kind >= 0) ++batch->tags[kind];
    }
    // Without a tag of the three kinds there is nothing to decode. Up to 100 such bytes stay in
    // the buffer; from 101 on they are dropped so that the noise does not pile up.
    if (!batch->tags[0] && !batch->tags[1] && !batch->tags[2]) {
        if (n >= 101) *held = 0;
        return;
    }
    // A kind is tried only where the buffer holds its tags (and it is asked for).
    uint32_t tried = 0;
    for (int k = 0; k < W28_KINDS; ++k)
        if (batch->tags[k] && (kinds & (1u << k))) tried |= 1u << k;
    // The rest rule holds the bytes from where the last search began.
    const DRV_FrameRule rule{kTagBytes.data(), kTagBytes.size(), W28_PacketCheck, &tried, DRV_SCAN_KEEP_NOISE};
    // Called for each accepted packet; the length alone tells the kinds apart, 9 for analog and 7
    // for digital. The lists of one kind grow together, so equal positions belong to the same
    // packet.
    const auto sink = [](const uint8_t* p, size_t length, void* out) {
        auto* b = static_cast<W28Batch*>(out);
        if (length == 9) {
            const int channel = (p[0] >> 4) == 0xA ? 0 : 1;
            // The two digits are a decimal number that packs range and rate, as in the #CF
            // command: the byte 0x18 reads as 18, which is range 1 (18 >> 4) and rate code 2 (18 &
            // 15).
            const uint32_t config = UTL_BcdToInt(p + 1, 1);
            // Example for range 1: the digits 12345678 times 0.0001 give 1234.5678 mV.
            double v = UTL_BcdToInt(p + 5, 4) * W28_RangeScale(static_cast<int>((config >> 4) & 3));
            // Bit 2 of the tag is the sign; bits 0 and 1 are the status that the panel shows as
            // underflow (1) or overflow (2).
            if (p[0] & 4) v = -v;
            b->raw[channel].push_back(RawTime(p + 2));
            b->value[channel].push_back(v);
            // Configuration and status are kept once per channel, so the last packet in the buffer
            // decides.
            b->config[channel] = config;
            b->status[channel] = p[0] & 3u;
            return;
        }
        // The tag's low three bits are the hundreds and the next byte the tens and units, in steps
        // of 10 mV. Example: 5 and 0x00 give 500, so 5000 mV.
        b->analogOutMv = ((p[0] & 7u) * 100 + UTL_BcdToInt(p + 1, 1)) * 10;
        b->outputs.push_back(PackedBits(p[2]));
        // Keeps the first six bytes, that is the packet without its input byte p[6].
        b->digitalBytes.insert(b->digitalBytes.end(), p, p + 6);
        b->raw[W28_KIND_D].push_back(RawTime(p + 3));
        b->value[W28_KIND_D].push_back(PackedBits(p[6]));
    };
    *held = static_cast<uint32_t>(DRV_ScanHeld(rule, buf, n, sink, batch));
}

// Builds the word for the #ETX command: bits 0 and 1 switch the channels, bits 4 and 5 hold the
// digital rate code plus one. Both channels with rate code 1 give 0x23. A code that would wrap to
// 0 is sent as 1, so the result is never 0, the word used to silence the stream.
uint32_t W28_ChannelWord(int channelA, int channelB, uint32_t digitalRateCode) {
    uint32_t rate = (digitalRateCode + 1) & 3u;
    if (rate == 0) rate = 1;
    return (channelA ? 1u : 0u) | (channelB ? 2u : 0u) | (rate << 4);
}

// The caller owns the result and gives it back through W28_FreeStream. Whether inputs are filtered
// is decided here once for the whole run: a filter value in bits 8 to 15 of one configuration row
// is enough to send all four rows through the filter.
W28Stream* W28_NewStream(DeviceContext* dev) {
    auto* s = new W28Stream;
    if (DRV_HasParams(dev))
        for (int j = 0; j < 4; ++j)
            if ((DRV_PeekWord(&dev->params[W28_CONFI0 + j]) >> 8) & 0xFF) s->filterOn = true;
    return s;
}

void W28_FreeStream(W28Stream* stream) { delete stream; }

namespace {

// Pushes the block into the record's queue when the signal is on; frees it
// otherwise.
void Deliver(DeviceContext* dev, int signal, int record, DataBlock* block) {
    if (ACQ_SignalOn(dev, signal)) {
        DataQueueUse use(&dev->params[record]);
        // Ownership passes to the queue only when the push answers 0. With no queue or a failed
        // push, control falls through to the free below, so the block is released exactly once.
        if (use.queue() && DEV_PushDataBlock(use.queue(), block) == 0) return;
    }
    DEV_FreeDataBlock(block);
}

// Turns the samples of channel c into one block: rebuilds their times, applies multiplier and
// offset, publishes the newest value and the settings reported by the packets, and hands the block
// over. Having nothing to do counts as success; only a failed allocation is an error.
int ProcessAnalog(DeviceContext* dev, W28Stream* s, const W28Batch& b, int c, double now) {
    if (!b.tags[c]) return 0;
    DataBlock block{};
    // Room is taken by tag count, which is at least the number of decoded samples; block.count is
    // set to the real number later.
    if (DEV_NewDataBlock(b.tags[c], &block)) return ERROR_OUTOFMEMORY;
    const int n = static_cast<int>(b.raw[c].size());
    // Happens when the buffer held just a tag or an unfinished packet of this channel. The block
    // has not been handed over yet, so it must be freed here.
    if (n == 0) {
        DEV_FreeDataBlock(&block);
        return 0;
    }
    ParamRecord* p = dev->params;
    STC_RebuildTimes(&s->clocks[c], b.raw[c].data(), block.times, n, now, W28_TIME_WRAP_MS, W28_RESYNC_MS);
    const double m = DRV_PeekValue(&p[W28_MULT_A + c]);
    const double o = DRV_PeekValue(&p[W28_OFFSET_A + c]);
    for (int k = 0; k < n; ++k) block.values[k] = b.value[c][static_cast<size_t>(k)] * m + o;
    // The newest value must be taken before Deliver, since afterwards the block belongs to the
    // queue or is gone.
    DRV_PutReading(&p[W28_SIGNAL_A + c], block.values[n - 1], now);
    // Range and rate come from the packet and not from the last command, so the records show what
    // the converter is really using.
    DRV_PutWord(&p[W28_RANGE_A + c], (b.config[c] >> 4) & 3u);
    DRV_PutWord(&p[W28_FREQ_A + c], b.config[c] & 0xFu);
    DRV_PutWord(&p[W28_STATUS_A + c], b.status[c]);
    for (int r : {W28_FREQ_A, W28_RANGE_A, W28_STATUS_A}) DRV_PutTime(&p[r + c], now);
    block.count = static_cast<uint32_t>(n);
    Deliver(dev, c, W28_SIGNAL_A + c, &block);
    return 0;
}

// Like ProcessAnalog for the input word, with two extra steps whose order matters: the samples are
// filtered first, then compared one by one for edges, so that a filtered-out bounce starts no
// action. The same packets also report the state of the analog and digital outputs.
int ProcessDigital(DeviceContext* dev, W28Stream* s, const W28Batch& b, double now) {
    if (!b.tags[W28_KIND_D]) return 0;
    DataBlock block{};
    if (DEV_NewDataBlock(b.tags[W28_KIND_D], &block)) return ERROR_OUTOFMEMORY;
    const int n = static_cast<int>(b.raw[W28_KIND_D].size());
    if (n == 0) {
        DEV_FreeDataBlock(&block);
        return 0;
    }
    ParamRecord* p = dev->params;
    STC_RebuildTimes(&s->clocks[W28_KIND_D], b.raw[W28_KIND_D].data(), block.times, n, now, W28_TIME_WRAP_MS,
                     W28_RESYNC_MS);
    for (int k = 0; k < n; ++k) {
        uint32_t word = static_cast<uint32_t>(b.value[W28_KIND_D][static_cast<size_t>(k)]);
        if (s->filterOn) {
            // The word is rebuilt from the rows, so an input that no row names reads as 0 while
            // filtering is on.
            uint32_t filtered = 0;
            for (int j = 0; j < 4; ++j) {
                const uint32_t conf = DRV_PeekWord(&p[W28_CONFI0 + j]);
                // Bits 16 to 19 name the input, counted from 1; the default 0x32800 stands for
                // input 3, tested with bit 2 of the word. Values outside 1 to 4 would give a wrong
                // shift and are skipped.
                const uint32_t input = (conf >> 16) & 0xF;
                if (input < 1 || input > 4) continue;
                filtered |= DEV_DebounceInput(block.times[k], word & (1u << (input - 1)), &s->filters[j],
                                              (conf >> 8) & 0xFF);
            }
            word = filtered;
        }
        block.values[k] = word;
    }
    // The state before this block is the last published reading, so this must run before
    // DRV_PutReading replaces it. For the first block the first sample is compared with itself and
    // gives no edge.
    uint32_t previous = static_cast<uint32_t>(s->digitalSeen ? DRV_PeekValue(&p[W28_DIG_IN]) : block.values[0]);
    s->digitalSeen = true;
    for (int k = 0; k < n; ++k) {
        const auto word = static_cast<uint32_t>(block.values[k]);
        const uint32_t mask = DEV_EvalTriggersEx(previous, word, &p[W28_CONFI0], 4, 4, nullptr);
        // Actions run here in the stream thread, with the time of the sample that caused them;
        // while they run, no further packets are read.
        if (mask) DEV_RunTriggerActions(dev, mask, block.times[k]);
        previous = word;
    }
    DRV_PutReading(&p[W28_DIG_IN], block.values[n - 1], now);
    // outputs cannot be empty here: the decoder adds to it together with the raw times, and n is
    // above zero.
    DRV_PutWord(&p[W28_DIG_OUT], b.outputs.back());
    DRV_PutReading(&p[W28_ANALOG_OUT], b.analogOutMv, now);
    DRV_PutTime(&p[W28_DIG_OUT], now);
    block.count = static_cast<uint32_t>(n);
    Deliver(dev, 2, W28_DIG_IN, &block);
    return 0;
}

// The thread's life: send the stream word, report ready, then read, decode and publish until a
// stop request, silence for too long or an error from processing. The stream object is released on
// each way out through the unique_ptr.
DWORD StreamThread(void* arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    // Signals 0 and 1 are looked up below, so at least two must exist.
    if (!DRV_HasParams(dev) || dev->signalCount <= 1 || !dev->signals || DRV_StopAsked()) return 0;
    std::unique_ptr<W28Stream, void (*)(W28Stream*)> s(W28_NewStream(dev), W28_FreeStream);
    W28_SendStreamWord(dev, W28_ChannelWord(ACQ_SignalOn(dev, 0), ACQ_SignalOn(dev, 1), dev->params[W28_FREQ_D].val.u));
    // The initiation waits for this: the channel settings the framework
    // writes next must reach the converter after its stream word, whenever
    // this thread got to run.
    DRV_StreamReady();
    uint32_t got = 0;
    // The bytes of this first read are thrown away: held stays 0, so the loop's first read writes
    // over them.
    COM_ReadExactLogged(&dev->link, s->buf, W28_BUFFER_SIZE, &got, 0);
    // A link stays readable without bytes when the peer has closed it, so the
    // silence limit counts from the last read that brought data.
    double lastData = DRV_NowMs();
    // Kept outside the loop because a requested stop reports the outcome of the last read as the
    // result of the run.
    int lastRead = 0;
    int error = 0;
    bool stopped = false;
    while (DRV_HasParams(dev)) {
        if (DRV_StopAsked()) {
            stopped = true;
            break;
        }
        // Eight bytes are the longest unfinished packet, one less than the nine of an analog one.
        // Making room also keeps the length asked of the next read above zero.
        if (s->held >= W28_BUFFER_SIZE) {
            // Full without a packet: keep only what may start the next one.
            std::memmove(s->buf, s->buf + s->held - 8, 8);
            s->held = 8;
        }
        got = 0;
        lastRead = COM_ReadExactLogged(&dev->link, s->buf + s->held, W28_BUFFER_SIZE - s->held, &got, 0);
        // Taken right after the read, so that decoding and trigger actions do not shift the time
        // the samples are tied to.
        const double now = CLK_NowMs();
        if (got > 0) lastData = DRV_NowMs();
        // Checked before the read's own result, so that a link which keeps failing also ends the
        // run here.
        if (DRV_NowMs() - lastData > DRV_Ms(W28_SILENCE_MS)) {
            error = ERROR_TIMEOUT;
            break;
        }
        // A failed read does not end the run; it is tried again after a short wait that a stop
        // request can cut short, until the silence limit is reached.
        if (lastRead) {
            DRV_WaitStop(40);
            continue;
        }
        s->held += got;
        W28_DecodeBuffer(s->buf, &s->held, &s->batch, 7);
        error = W28_ProcessBatch(dev, s.get(), &s->batch, now);
        if (error) break;
        // Clears the status of the records the stream keeps fresh. W28_FREQ_D lies in the middle
        // of the run of indices but is left out, because no packet reports the digital rate.
        for (int r = W28_RANGE_A; r <= W28_DIG_IN; ++r)
            if (r != W28_FREQ_D) DRV_PutStatus(&dev->params[r], 0);
        DRV_WaitStop(80);
    }
    if (stopped) error = lastRead;
    static const int kMarked[] = {W28_SIGNAL_A, W28_FREQ_A, W28_RANGE_A, W28_STATUS_A};
    if (error) DRV_StreamFailed(dev, kMarked, 4, static_cast<uint32_t>(error));
    return 0;
}

// Range and rate share one command, so the rate has to be sent again with the new range. Range 1
// with rate code 2 gives (1 << 4) | 2 = 18, sent as "#CFA18" for channel A. Values above 2 are
// limited to 2.
int SetRange(DeviceContext* dev, int channel, uint32_t value) {
    const uint32_t r = value > 2 ? 2 : value;
    ParamRecord* p = dev->params;
    // The rate comes from the remembered t_ record, not from the live one: the stream thread
    // overwrites the live one with packet contents, which may still show the setting before the
    // last command.
    const uint32_t f = p[W28_T_FREQA + channel].val.u & 0xF;
    const int rc = W28_SendCommand(dev, "#CF%c%02d", 'A' + channel, static_cast<int>((r << 4) | f));
    if (rc) return rc;
    // Remembered only after the command went out, so a failed write does not slip into the next
    // SetRate.
    p[W28_T_RANGEA + channel].val.u = r;
    DRV_PutWord(&p[W28_RANGE_A + channel], r);
    return 0;
}

// The counterpart of SetRange: limits the code to 10, the last entry of kRateTexts, and repeats
// the remembered range. The largest number sent is (2 << 4) | 10 = 42, which still fits the two
// digits.
int SetRate(DeviceContext* dev, int channel, uint32_t value) {
    const uint32_t f = value > 10 ? 10 : value;
    ParamRecord* p = dev->params;
    const uint32_t r = p[W28_T_RANGEA + channel].val.u & 3;
    const int rc = W28_SendCommand(dev, "#CF%c%02d", 'A' + channel, static_cast<int>((r << 4) | f));
    if (rc) return rc;
    p[W28_T_FREQA + channel].val.u = f;
    DRV_PutWord(&p[W28_FREQ_A + channel], f);
    return 0;
}

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return W28_IdentifyLink(dev, model, second, firmware, serial);
}

// Brings loaded settings into a form the converter can take and returns 0 if the output voltage
// had to be changed, otherwise 1. The port is set even when there are no parameters.
int Validate(DeviceContext* dev, int) {
    dev->link.port = 10001;
    if (!DRV_HasParams(dev)) return 1;
    ParamRecord* p = dev->params;
    int result = 1;
    const double out = p[W28_ANALOG_OUT].val.d;
    // The #SA command counts in steps of 10 mV, so the voltage is rounded to a multiple of 10:
    // 1236 becomes 1240 and 1234 becomes 1230. Only the whole millivolts are tested, so 1230.7
    // stays as it is.
    if (static_cast<int>(out) % 10 != 0) {
        p[W28_ANALOG_OUT].val.d = static_cast<double>(static_cast<int>(out + 5) / 10 * 10);
        result = 0;
    }
    ACQ_DescribeSignal(dev, W28_SIGNAL_A, W28_QUANT_A, W28_UNIT_A, W28_DECIMALS_A);
    ACQ_DescribeSignal(dev, W28_SIGNAL_B, W28_QUANT_B, W28_UNIT_B, W28_DECIMALS_B);
    return result;
}

// The identity check sends stream word 0 and reads the link itself, so it has to be over before
// the stream thread starts to use the link.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (!W28_IdentifyLink(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, Text(L"Setting parameters"), progress);
    ParamRecord* p = dev->params;
    // Fills the remembered settings that SetRange and SetRate combine. This must precede the
    // stream, whose packets overwrite the live records.
    for (int c = 0; c < 2; ++c) {
        p[W28_T_RANGEA + c].val.u = p[W28_RANGE_A + c].val.u;
        p[W28_T_FREQA + c].val.u = p[W28_FREQ_A + c].val.u;
    }
    return DRV_StreamStage(dev, progress, 50, [](DeviceContext* d) {
        return DRV_StreamStart(d, &Area(d)->stream, StreamThread, {}, DRV_STREAM_AWAIT_READY);
    });
}

// The thread is stopped first, so that its own stream word cannot follow the silencing word 0. The
// result is that of the stop; a failure to send the word is not reported.
int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = DRV_StreamStop(dev, &Area(dev)->stream, 5000);
    W28_SendStreamWord(dev, 0);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return r;
}

int Action(DeviceContext*, int) { return 0; }

// Does not touch the link: the stream thread keeps the values up to date, and the answer is just
// the status it left in the record. The low 16 bits of index name the parameter; those not listed
// answer 1.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case W28_RANGE_A: case W28_RANGE_B: case W28_FREQ_A: case W28_FREQ_B: case W28_SIGNAL_A:
        case W28_SIGNAL_B: case W28_ANALOG_OUT: case W28_DIG_OUT: case W28_DIG_IN:
            return static_cast<int>(DRV_PeekStatus(&dev->params[index & 0xFFFF]));
        default:
            return 1;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case W28_RANGE_A: return SetRange(dev, 0, value->u);
        case W28_RANGE_B: return SetRange(dev, 1, value->u);
        case W28_FREQ_A: return SetRate(dev, 0, value->u);
        case W28_FREQ_B: return SetRate(dev, 1, value->u);
        // Sent in steps of 10 mV with at least three digits: 1500 mV goes out as "#SA150" and 50
        // mV as "#SA005". Neither output's record is changed here; ProcessDigital updates both
        // from what the converter reports.
        case W28_ANALOG_OUT: return W28_SendCommand(dev, "#SA%03.0f", value->d * 0.1);
        case W28_DIG_OUT: return W28_SetDigitalOutputs(dev, value->u);
        default: return 1;
    }
}

// Answers the query for DEVE_LOADED with 1 and then handles that event; other codes give 0. For
// the event, arg is the driver version the file was saved with, times 100.
int Event(DeviceContext* dev, int code, int arg) {
    if (code == (DEVE_QUERY | DEVE_LOADED)) return 1;
    if (code != DEVE_LOADED) return 0;
    if (arg <= 299 && DRV_HasParams(dev)) {
        // Files of driver versions before 3.00 keep one row per input.
        for (uint32_t j = 0; j < 4; ++j) {
            uint32_t& conf = dev->params[W28_CONFI0 + j].val.u;
            // Rows without an input number get their own position, so the third row receives 3 <<
            // 16. Without it ProcessDigital would skip the row when filtering.
            if (((conf >> 16) & 0xF) == 0) conf |= (j + 1) << 16;
        }
    }
    return 1;
}

// Signal 1 is channel B and signal 2 the digital inputs; other numbers, 0 included, give channel
// A.
int GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int s = static_cast<int>(signal & 0xFFFF);
    const int record = s == 1 ? W28_SIGNAL_B : s == 2 ? W28_DIG_IN : W28_SIGNAL_A;
    return DRV_HandOutSignal(&dev->params[record], value, time, fifo);
}

}  // namespace

// Handles channel A, channel B and then the inputs. The first error ends the batch, so the kinds
// after it are not processed, and StreamThread ends the run with that error.
int W28_ProcessBatch(DeviceContext* dev, W28Stream* stream, W28Batch* batch, double now) {
    if (!DRV_HasParams(dev) || !stream || !batch) return ERROR_INVALID_HANDLE;
    for (int c = 0; c < 2; ++c) {
        const int r = ProcessAnalog(dev, stream, *batch, c, now);
        if (r) return r;
    }
    return ProcessDigital(dev, stream, *batch, now);
}

// Formats and sends one command as it stands, without adding a line ending. The finished text must
// fit in 63 characters plus the terminator, because the formatted length is also the length sent.
// Returns 0 when the write succeeded.
int W28_SendCommand(DeviceContext* dev, const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    const int n = PLT_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return ERROR_INVALID_PARAMETER;
    uint32_t written = 0;
    return COM_WriteLogged(&dev->link, text, static_cast<uint32_t>(n), &written);
}

// Word 0 silences the stream; other words come from W28_ChannelWord. Two hexadecimal digits are
// sent, as in "#ETX23".
int W28_SendStreamWord(DeviceContext* dev, uint32_t word) { return W28_SendCommand(dev, "#ETX%02X", word); }

// Sends the word as two digits of two bits each, the higher pair first: 9 becomes "#SDG21". Bits
// above the fourth are dropped.
int W28_SetDigitalOutputs(DeviceContext* dev, uint32_t word) {
    return W28_SendCommand(dev, "#SDG%01X%01X", (word & 0xF) >> 2, word & 3);
}

// Splits a reply such as "WEZO2800-HW1.0-FW2.1-SN123" into model, "1.0", "2.1" and "123". Returns
// 1 when the reply starts with the model name; otherwise it clears the device's identity and
// returns 0. A missing field becomes "n/a".
int W28_ParseIdentity(DeviceContext* dev, const char* reply, wchar_t* model, wchar_t* second, wchar_t* firmware,
                      wchar_t* serial) {
    if (!reply || std::strncmp(reply, "WEZO2800", 8) != 0) {
        dev->id[0] = L'\0';
        return 0;
    }
    const std::string text(reply);
    auto field = [&](const char* key, bool toEnd) -> std::string {
        const size_t at = text.find(key);
        if (at == std::string::npos) return "n/a";
        // Skips the two letters of the key. The serial number runs to the end of the text, so it
        // may contain dashes but has to be the last field.
        const size_t from = at + 2;
        if (toEnd) return text.substr(from);
        const size_t dash = text.find('-', from);
        return text.substr(from, dash == std::string::npos ? std::string::npos : dash - from);
    };
    const size_t dash = text.find('-');
    const std::string items[4] = {dash == std::string::npos ? std::string("WEZO2800") : text.substr(0, dash),
                                  field("HW", false), field("FW", false), field("SN", true)};
    const char* const list[4] = {items[0].c_str(), items[1].c_str(), items[2].c_str(), items[3].c_str()};
    DRV_SetIdentity(dev, list, model, second, firmware, serial, "");
    return 1;
}

// Silences the stream, empties the link and then asks for the identity; without the first two
// steps the reply would be mixed with measuring packets. Returns 1 on success. A failure clears
// the device's identity and returns 0.
int W28_IdentifyLinkEx(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial,
                       uint32_t drainMs) {
    CommLink* link = &dev->link;
    W28_SendStreamWord(dev, 0);
    char scratch[1024];
    uint32_t got = 0;
    if (drainMs == 0) {
        // A settle wait: the packets already on their way arrive before the drain.
        DRV_Sleep(DRV_Ms(100));
        COM_Read(link, scratch, sizeof scratch, &got);
    } else {
        // Reads until nothing more comes, a read fails or drainMs has passed. The unsigned
        // difference stays right when timeGetTime wraps: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
        const DWORD start = timeGetTime();
        do {
            got = 0;
            if (COM_Read(link, scratch, sizeof scratch, &got)) break;
        } while (got > 0 && timeGetTime() - start < drainMs);
    }
    // Needed only from here on: the drain reads into a local buffer, while the query uses the
    // link's own two buffers.
    if (!link->txBuf || !link->rxBuf) {
        dev->id[0] = L'\0';
        return 0;
    }
    PLT_snprintf(link->txBuf, link->txSize, "#INTRO");
    if (COM_Query(link) != 0) {
        dev->id[0] = L'\0';
        return 0;
    }
    return W28_ParseIdentity(dev, link->rxBuf, model, second, firmware, serial);
}

int W28_IdentifyLink(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return W28_IdentifyLinkEx(dev, model, second, firmware, serial, 0);
}

int W28_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int W28_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

int W28_Search(DeviceContext* dev, ItemList* results) { return DLB_FindModules(dev, results, L"*WEZO*", 2); }

int W28_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"WEZO2800", L"3.4", L"Ethernet A/D converter", kDescription, DEVT_CONVERTER, nullptr);
}

void W28_SetLinkDefaults(DeviceContext* dev) {
    DRV_ApplyLink(dev, {.type = COML_TCP,
                        .kinds = COMK_TCP,
                        .timeout = 500,
                        .logStyle = COMLOG_TEXT,
                        .tcp = {.host = kDefaultHost, .port = 10001, .flags = 1}});
    dev->color = 0xFF0000;
    dev->minInterval = 20;
    dev->interval = 100;
    dev->interval2 = 500;
    dev->selfTimed = 1;
}

// Link defaults come first, then the parameter records, then the operations. If the records cannot
// be built, the error is returned before an operation is set.
int W28_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    W28_SetLinkDefaults(dev);
    dev->typeMask = DEVT_CONVERTER;
    const int r = DRV_BuildParams(dev, kRows, W28_PARAM_COUNT);
    if (r) return r;
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = W28_Info, .identify = Identify, .validate = Validate, .init = Init, .deinit = Deinit,
                         .action = Action, .read = Read, .write = Write});
    ops.OpSearch = W28_Search;
    ops.OpOpen = W28_Open;
    ops.OpClose = W28_Close;
    ops.OpEvent = Event;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = W28_ParamPageProc;
    ops.OpPanel = W28_PanelProc;
#endif
    return 0;
}

// ---- Settings page and on-line panel -------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr UINT kChecksFromEdit = WM_USER + 80;
// Parameter controls use their parameter index as window id, so the ids here must stay above
// W28_PARAM_COUNT. The rows of labels and check boxes take four consecutive ids each, for example
// 5000 to 5003 and 5004 to 5007.
constexpr int kTriggerTable = 60;
constexpr int kOutputLabels = 5000;
constexpr int kOutputChecks = 5004;
constexpr int kInputLabels = 5030;
constexpr int kInputChecks = 5034;
const wchar_t* const kOutputNames[4] = {L"ACA", L"ACB", L"DOA", L"DOB"};
const wchar_t* const kInputNames[4] = {L"DIA", L"DIB", L"DIC", L"DID"};
const wchar_t* const kBitTexts[4] = {L"1", L"2", L"4", L"8"};

// Null until WM_INITDIALOG has stored the pointer; messages that come earlier, such as WM_SETFONT,
// therefore run with no device.
DeviceContext* WindowDevice(HWND window) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// For a child window the menu argument carries the control id. The font is set by hand because a
// control made with CreateWindowExW does not take over the dialog's font.
HWND MakeChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int id) {
    HWND w = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, 30, 20, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (w) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return w;
}

// Four labels over four check boxes, one pair a bit.
void MakeBitRow(HWND parent, const wchar_t* const* names, int labelId, int checkId, int x0, int dx, int labelY,
                int checkY, DWORD checkStyle) {
    for (int n = 0; n < 4; ++n) {
        MakeChild(parent, L"STATIC", names[n], SS_LEFT, x0 + dx * n, labelY, labelId + n);
        MakeChild(parent, L"BUTTON", kBitTexts[n], checkStyle | WS_TABSTOP, x0 + dx * n, checkY, checkId + n);
    }
}

// Touches only boxes whose state differs, which avoids needless repainting when the panel's timer
// calls this. CheckDlgButton sends no BN_CLICKED, so the click handlers are not set off.
void SetChecks(HWND window, int firstId, uint32_t word) {
    for (int n = 0; n < 4; ++n) {
        const UINT want = (word >> n) & 1u ? BST_CHECKED : BST_UNCHECKED;
        if (IsDlgButtonChecked(window, firstId + n) != want) CheckDlgButton(window, firstId + n, want);
    }
}

uint32_t ReadChecks(HWND window, int firstId) {
    uint32_t word = 0;
    for (int n = 0; n < 4; ++n)
        if (IsDlgButtonChecked(window, firstId + n) == BST_CHECKED) word |= 1u << n;
    return word;
}

// An empty or non-numeric field reads as 0, and a number above 15 loses its higher bits: 17
// becomes 1.
uint32_t EditWord(HWND window) { return GetDlgItemInt(window, W28_DIG_OUT, nullptr, FALSE) & 0xFu; }

}  // namespace

// Settings page. The digital output word is shown twice, as a number in the edit and as four check
// boxes; the handlers keep the two in step, with the edit as the leading copy. Messages not
// finished here go on to DUI_SettingsPageProc.
INT_PTR W28_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = WindowDevice(page);
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
            if (!DRV_HasParams(dev)) break;
            DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 2, 5, 4000);
            const int left[] = {W28_RANGE_A, W28_RANGE_B, W28_FREQ_A, W28_FREQ_B};
            for (int i = 0; i < 4; ++i) DUI_CreateParamControl(page, left[i], dev, 0, nullptr, 0, i);
            const int right[] = {W28_FREQ_D, W28_ANALOG_OUT, W28_DIG_OUT};
            for (int i = 0; i < 3; ++i) DUI_CreateParamControl(page, right[i], dev, 0, nullptr, 1, i);
            // Auto check boxes change their state before the click is reported, so the WM_COMMAND
            // handler can read the new word straight from them.
            MakeBitRow(page, kOutputNames, kOutputLabels, kOutputChecks, 272, 68, 105, 124, BS_AUTOCHECKBOX);
            DUI_CreateGroupBox(page, Text(L"Configure dig. input(s)"), 0, 7, 2, 5, 4007);
            if (HWND table = DUI_CreateTriggerTableEx(page, kTriggerTable, 4, 4, kInputNames, 0, 7))
                DUI_ShowTriggerTableEx(table, &dev->params[W28_CONFI0], 4, 4);
            DUI_CreateGroupBox(page, Text(L"Signal parameters"), 0, 14, 2, 5, 4014);
            for (int c = 0; c < 2; ++c) {
                DUI_CreateParamControl(page, W28_QUANT_A + c, dev, DUC_TEXT, nullptr, c, 14);
                DUI_CreateParamControl(page, W28_UNIT_A + c, dev, DUC_TEXT, nullptr, c, 15);
                DUI_CreateParamControl(page, W28_MULT_A + c, dev, 0, nullptr, c, 16);
                DUI_CreateParamControl(page, W28_OFFSET_A + c, dev, 0, nullptr, c, 17);
                DUI_CreateParamControl(page, W28_DECIMALS_A + c, dev, 0, nullptr, c, 18);
            }
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            SetChecks(page, kOutputChecks, dev->params[W28_DIG_OUT].val.u);
            return r;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id >= kOutputChecks && id < kOutputChecks + 4 && HIWORD(wParam) == BN_CLICKED) {
                // Ticking ACA and DOA gives 1 + 4, so the edit shows 5.
                SetDlgItemInt(page, W28_DIG_OUT, ReadChecks(page, kOutputChecks), FALSE);
                return TRUE;
            }
            if (HIWORD(wParam) == EN_KILLFOCUS && id == W28_ANALOG_OUT) {
                wchar_t text[64] = {};
                GetDlgItemTextW(page, W28_ANALOG_OUT, text, 64);
                const int v = static_cast<int>(std::wcstod(text, nullptr));
                // The same rounding to 10 mV as in Validate, shown as soon as the field loses the
                // focus.
                if (v % 10 != 0) SetDlgItemInt(page, W28_ANALOG_OUT, static_cast<UINT>((v + 5) / 10 * 10), FALSE);
                return TRUE;
            }
            if (HIWORD(wParam) == EN_KILLFOCUS && id == W28_DIG_OUT) {
                SetChecks(page, kOutputChecks, EditWord(page));
                return TRUE;
            }
            break;
        }
        case kChecksFromEdit:
            SetChecks(page, kOutputChecks, EditWord(page));
            return TRUE;
        case DUIM_READSETTINGS:
            if (DRV_HasParams(dev))
                DUI_ReadTriggerTableEx(GetDlgItem(page, kTriggerTable), &dev->params[W28_CONFI0], 4, 4);
            break;
        case DUIM_SHOWSETTINGS: {
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            // After the shared procedure, because the boxes follow the text the edit holds by
            // then.
            SetChecks(page, kOutputChecks, EditWord(page));
            return r;
        }
        case DUIM_SETUPLEVEL:
            for (int id : {W28_QUANT_A, W28_QUANT_B, W28_UNIT_A, W28_UNIT_B, W28_DECIMALS_A, W28_DECIMALS_B})
                EnableWindow(GetDlgItem(page, id), wParam != 0);
            return TRUE;
        case WM_DESTROY:
            DUI_DestroyTriggerTable(GetDlgItem(page, kTriggerTable));
            break;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

// On-line panel. WM_TIMER sends DUIM_UPDATECONTROL for the live parameters; signals, outputs and
// inputs are drawn here and the rest by DUI_PanelProc. Which channel controls exist is settled
// when the panel opens, from the signals switched on at that time.
INT_PTR W28_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            if (!DRV_HasParams(dev)) break;
            const bool a = ACQ_SignalOn(dev, 0), b = ACQ_SignalOn(dev, 1);
            const int both = a && b, one = (a || b) && !both;
            // First row of the outputs, one row below the channel settings: both channels fill
            // rows 0 to 3, so the outputs start at 5; one channel fills two rows and gives 3. The
            // group height is outRow + 4, that is 9, 7 or 4.
            const int outRow = both ? 5 : one ? 3 : 0;
            DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, both ? 9 : one ? 7 : 4);
            int row = 0;
            if (a) DUI_CreatePanelControl(panel, W28_RANGE_A, dev, static_cast<uint32_t>(row++));
            if (b) DUI_CreatePanelControl(panel, W28_RANGE_B, dev, static_cast<uint32_t>(row++));
            if (a) DUI_CreatePanelControl(panel, W28_FREQ_A, dev, static_cast<uint32_t>(row++));
            if (b) DUI_CreatePanelControl(panel, W28_FREQ_B, dev, static_cast<uint32_t>(row++));
            DUI_CreatePanelControl(panel, W28_ANALOG_OUT, dev, static_cast<uint32_t>(outRow));
            DUI_CreatePanelControl(panel, W28_DIG_OUT, dev, static_cast<uint32_t>(outRow + 1));
            // Labels and boxes are placed in pixels on the panel's 22-pixel rows. With outRow 5
            // the labels stand at 22 * 7 + 30 = 184 and the boxes at 22 * 8 + 24 = 200.
            MakeBitRow(panel, kOutputNames, kOutputLabels, kOutputChecks, 18, 59, 22 * (outRow + 2) + 30,
                       22 * (outRow + 3) + 24, BS_CHECKBOX);
            DUI_CreateOperationBox(panel, dev, static_cast<uint32_t>(outRow + 6));
            const int signals = (a ? 1 : 0) + (b ? 1 : 0);
            DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), DUI_PANEL_RIGHT, 3 + signals);
            int r = 0;
            if (a) DUI_CreatePanelControl(panel, W28_SIGNAL_A, dev, static_cast<uint32_t>(r++) | DUI_PANEL_RIGHT);
            if (b) DUI_CreatePanelControl(panel, W28_SIGNAL_B, dev, static_cast<uint32_t>(r++) | DUI_PANEL_RIGHT);
            DUI_CreatePanelControl(panel, W28_DIG_IN, dev, static_cast<uint32_t>(r) | DUI_PANEL_RIGHT);
            MakeBitRow(panel, kInputNames, kInputLabels, kInputChecks, 318, 59, 22 * (r + 1) + 30, 22 * r + 68,
                       BS_CHECKBOX);
            const LRESULT result = DUI_PanelProc(panel, message, wParam, lParam, dev);
            SetChecks(panel, kOutputChecks, dev->params[W28_DIG_OUT].val.u);
            SetChecks(panel, kInputChecks, static_cast<uint32_t>(dev->params[W28_DIG_IN].val.d));
            return result;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id >= kOutputChecks && id < kOutputChecks + 4 && HIWORD(wParam) == BN_CLICKED && DRV_HasParams(dev)) {
                ParamValue v{};
                // These boxes are plain BS_CHECKBOX and do not change by themselves, so the new
                // word is the edit's word with the clicked bit flipped: with 5 shown, a click on
                // DOA gives 1. Edit and boxes then show the new word at once, without waiting for
                // the result of the write.
                v.u = EditWord(panel) ^ (1u << (id - kOutputChecks));
                DEV_PostWrite(dev, Write, W28_DIG_OUT, &v, GetParent(panel), OCM_RESULT);
                SetDlgItemInt(panel, W28_DIG_OUT, v.u, FALSE);
                SetChecks(panel, kOutputChecks, v.u);
                return TRUE;
            }
            break;
        }
        case WM_TIMER:
            // A hidden panel is not refreshed.
            if (DRV_HasParams(dev) && IsWindowVisible(panel)) {
                for (int r : {W28_SIGNAL_A, W28_SIGNAL_B, W28_DIG_IN, W28_RANGE_A, W28_RANGE_B, W28_FREQ_A, W28_FREQ_B,
                              W28_ANALOG_OUT, W28_DIG_OUT})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(r), DRV_PeekStatus(&dev->params[r]));
                return TRUE;
            }
            break;
        case DUIM_UPDATECONTROL: {
            if (!DRV_HasParams(dev)) break;
            const int index = static_cast<int>(wParam);
            // An index past the table is replaced by 0 just to keep the reference valid; it
            // matches none of the branches below and goes on to DUI_PanelProc.
            const ParamRecord& rec = dev->params[index < W28_PARAM_COUNT ? index : 0];
            wchar_t text[64];
            if (index == W28_SIGNAL_A || index == W28_SIGNAL_B) {
                HWND control = GetDlgItem(panel, index);
                // A channel that was off when the panel opened has no control.
                if (!control) return TRUE;
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                // The status record lies as far from W28_STATUS_A as the signal from W28_SIGNAL_A.
                // Codes 1 and 2 replace the number with a word, because the reading is then out of
                // range.
                const uint32_t status = dev->params[W28_STATUS_A + index - W28_SIGNAL_A].val.u;
                if (status == 1 || status == 2)
                    PLT_snwprintf(text, 64, L"%s", Text(status == 1 ? L"Underflow" : L"Overflow"));
                else
                    PLT_snwprintf(text, 64, L"%.*f", static_cast<int>(DPF_GETDECIMALS(rec.flags)), rec.val.d);
                wchar_t shown[64] = {};
                GetWindowTextW(control, shown, 64);
                // The text is set only when it differs, to avoid flicker on each timer tick.
                if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
                return TRUE;
            }
            if (index == W28_DIG_OUT) {
                HWND edit = GetDlgItem(panel, W28_DIG_OUT);
                // While the user has changed the text, the edit is left alone, so that the timer
                // does not overwrite a half-typed number.
                if (edit && !SendMessageW(edit, EM_GETMODIFY, 0, 0)) {
                    if (EditWord(panel) != rec.val.u) SetDlgItemInt(panel, W28_DIG_OUT, rec.val.u, FALSE);
                    SetChecks(panel, kOutputChecks, rec.val.u);
                }
                return TRUE;
            }
            if (index == W28_DIG_IN) {
                HWND control = GetDlgItem(panel, W28_DIG_IN);
                if (!control) return TRUE;
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                PLT_snwprintf(text, 64, L"%.0f", rec.val.d);
                wchar_t shown[64] = {};
                GetWindowTextW(control, shown, 64);
                if (std::wcscmp(shown, text) != 0) {
                    SetWindowTextW(control, text);
                    // The input boxes are refreshed only together with the number, which is why
                    // WM_INITDIALOG has to set them once at the start.
                    SetChecks(panel, kInputChecks, static_cast<uint32_t>(rec.val.d));
                }
                return TRUE;
            }
            break;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
