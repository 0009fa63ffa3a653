// The MOLA family's operations that talk to the detector before and around
// its streams: opening the link, finding the detector's rate and learning
// who it is, and the settings that only move into the private record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_report.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"

namespace {

// Indexes into dev->params of the records that MOLA_Identify and the text and time reads fill.
constexpr int kOemName = 85;
constexpr int kDetName = 86;
constexpr int kLampId = 83;
constexpr int kDeviceTime = 84;
// Pause before the name is asked a second time at the same rate.
constexpr double kRetryMs = 350;
constexpr int kIdTextChars = 31;  // what an identification output receives at most

// Zero means the reply stands in link->rxBuf. The next command reuses that buffer, so a reply must
// be parsed or copied before anything else is sent.
int Send(CommLink* link, const char* text) { return CCDD_SendText(link, text); }

bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// A reply of an identification read: the text after its letters, or null for
// a failed transaction, other letters or the detector's "ERR".
const char* IdentityReply(CommLink* link, const char* request, const char* letters) {
    if (Send(link, request) != 0) return nullptr;
    const char* rx = link->rxBuf;
    // The letters are tested first: a reply that begins with them has at least three characters,
    // so rx + 3 stays inside the text.
    if (!Begins(rx, letters) || Begins(rx + 3, "ERR")) return nullptr;
    return rx + 3;
}

// The text block of a DVT_TEXT record, null when it has none.
wchar_t* TextBlock(DeviceContext* dev, int index, uint32_t* chars) {
    if (!dev->params || index >= dev->paramCount) return nullptr;
    ParamRecord& rec = dev->params[index];
    // The length is in bytes while *chars is in wchar_t. Four bytes hold at least one character,
    // which keeps the cap - 1 of SetText from wrapping below zero.
    if (!rec.val.blob.data || rec.val.blob.len < 4) return nullptr;
    *chars = rec.val.blob.len / sizeof(wchar_t);
    return static_cast<wchar_t*>(rec.val.blob.data);
}

// A record without a text block is skipped silently, and a text that is too long is cut to fit
// with its ending zero.
void SetText(DeviceContext* dev, int index, const wchar_t* text) {
    uint32_t cap = 0;
    if (wchar_t* block = TextBlock(dev, index, &cap)) {
        std::wcsncpy(block, text, cap - 1);
        block[cap - 1] = 0;
    }
}

const wchar_t* GetText(DeviceContext* dev, int index) {
    uint32_t cap = 0;
    const wchar_t* block = TextBlock(dev, index, &cap);
    return block ? block : L"";
}

// Stops at the end of the text, at limit or when out is full, and then ends the result; outChars
// must be at least 1. The step through unsigned char keeps byte 0xB5 as 0x00B5 instead of
// extending its sign.
void Widen(const char* text, size_t limit, wchar_t* out, size_t outChars) {
    size_t n = 0;
    for (; n + 1 < outChars && n < limit && text[n]; ++n) out[n] = wchar_t(static_cast<unsigned char>(text[n]));
    out[n] = 0;
}

// wcsncpy fills the rest with zeros, so all 32 characters are written even for a short text; an
// output that is not null must have that much room.
void CopyOut(wchar_t* out, const wchar_t* text) {
    if (!out) return;
    std::wcsncpy(out, text, kIdTextChars);
    out[kIdTextChars] = 0;
}

// The start of a device name the driver accepts, with the two flags that MOLA_Identify copies into
// the private record.
struct AcceptedName {
    const char* head;
    bool noIoBoard;
    bool qozBoard;
};

// No entry is the beginning of another ("QOZDAD" does not match "QOZ18DAD"), so the order is free.
// A new entry that breaks this would have to stand before the shorter one.
constexpr AcceptedName kAccepted[] = {
    {"MOLA18DAD", false, false}, {"MOLA18FIX", false, false}, {"MOLA20DAD", false, false},
    {"MOLA20FIX", false, false}, {"QOZ18DAD", false, false},  {"QOZ18FIX", false, false},
    {"QOZ20DAD", false, false},  {"QOZ20FIX", false, false},  {"QOZ14DAD", false, false},
    {"QOZ14FIX", false, false},  {"QOZ18LT", false, false},   {"QOZ20LT", false, false},
    {"MOLA18LT", false, false},  {"MOLA20LT", false, false},  {"TALBOARD", false, false},
    {"QOZ25DAD", true, false},   {"QOZ25FIX", true, false},   {"PERNBOARD", true, false},
    {"QOZDAD", false, true},     {"QOZFIX", false, true},
};

const AcceptedName* FindAccepted(const char* name) {
    for (const AcceptedName& a : kAccepted)
        if (Begins(name, a.head)) return &a;
    return nullptr;
}

// On success the name is left in rxBuf from the fourth character on, where MOLA_Identify picks it
// up; nothing may be sent in between.
bool AskName(CommLink* link) {
    return Send(link, "#DTr\n") == 0 && Begins(link->rxBuf, "DTr");
}

// The detector's own rate among the ones it can be set to; the link is left
// at the rate that answered.
bool FindRate(DeviceContext* dev) {
    CommLink* link = &dev->link;
    constexpr uint32_t kRates[] = {57600, 115200, 230400, 460800};
    uint32_t order[4];
    int count = 0;
    const uint32_t current = link->baud;
    // A current rate above 57600 is tried first: 115200 gives the order 115200, 57600, 230400,
    // 460800. The count check is needed because a current rate outside the table would otherwise
    // make five candidates for four places.
    if (current > 57600) {
        order[count++] = current;
        for (uint32_t r : kRates)
            if (r != current && count < 4) order[count++] = r;
    } else {
        for (uint32_t r : kRates) order[count++] = r;
    }
    for (int i = 0; i < count; ++i) {
        link->baud = order[i];
        if (COM_ApplySettings(link) != 0) continue;
        // Streams are stopped before the name is asked, since their lines could be taken for its
        // reply. The result is ignored because at a wrong rate no proper answer can be expected.
        MOLA_CmdMSw(dev, 0);
        if (AskName(link)) return true;
        DRV_Sleep(DRV_Ms(kRetryMs));
        if (AskName(link)) return true;
    }
    // Nothing answered, so the link goes back to 57600 rather than staying at the last rate tried.
    link->baud = 57600;
    COM_ApplySettings(link);
    return false;
}

}  // namespace

int MOLA_Open(DeviceContext* dev) { return CCDD_OpenLink(dev, 16384); }

int MOLA_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

// Selects what the detector streams; each byte of word is one field, lowest first. Word 0x01020304
// is sent as "#MSwS4A3I2Q1", and word 0 stops all four.
int MOLA_CmdMSw(DeviceContext* dev, uint32_t word) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    // Word and time are recorded before sending, so they hold the last request even when the
    // detector refuses or does not answer.
    mp->streamWord = word;
    mp->streamWordTime = CLK_NowMs();
    // These boards get only the second byte of the word, through their own command, and skip the
    // draining below.
    if (mp->qozBoard) return CCDD_SetStreamMode(dev, 0, (word >> 8) & 0xFF);
    CommLink* link = &dev->link;
    char cmd[48];
    std::snprintf(cmd, sizeof cmd, "#MSwS%uA%uI%uQ%u\n", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF,
                  word >> 24);
    const int r = Send(link, cmd);
    // "MSwERR" must be tested before "MSw", because a refusal begins with the same letters. A link
    // error is passed on as it is, 1 is a refusal and 2 an unexpected reply.
    const int res = r ? r : Begins(link->rxBuf, "MSwERR") ? 1 : Begins(link->rxBuf, "MSw") ? 0 : 2;
    if (word == 0) {
        // What the streams sent before they stopped would otherwise answer the
        // next request, also when the switch itself got no answer in time.
        // The reader, when it runs, routes those lines itself.
        if (!CCDD_LinkState(dev)->readerThread) CCDD_DrainLink(dev, 256);
    }
    return res;
}

int MOLA_CmdLPr(DeviceContext* dev, int fetch, int32_t* value, double* time) {
    if (!dev || !dev->params) return ERROR_INVALID_HANDLE;
    ParamRecord* lamp = &dev->params[MOLA_P_LAMP];
    int res = 0;
    // Only a fetch of exactly 1 asks the detector; any other value answers from the stored record.
    if (fetch == 1) {
        const double t0 = CLK_NowMs();
        res = Send(&dev->link, "#LPr\n");
        // The reading is dated halfway between request and reply: sent at 1000 ms and answered at
        // 1040 ms gives 1020 ms.
        DRV_PutTime(lamp, (t0 + CLK_NowMs()) / 2);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            if (std::strstr(rx, "ERR")) {
                res = 1;
            } else if (std::strcmp(rx, "LPrT") == 0 || std::strcmp(rx, "LPrF") == 0) {
                DRV_PutWord(lamp, rx[3] == 'T' ? 1u : 0u);
            } else {
                res = 2;
            }
            DRV_PutStatus(lamp, uint32_t(res));
        }
    }
    // The stored lamp state is handed out even after a failure, so the caller must look at the
    // return value to know whether it is fresh.
    if (value) *value = int32_t(DRV_PeekWord(lamp));
    if (time) *time = lamp->time;
    return res;
}

namespace {

// A text reply ("EXr", "EXw", ...) into the record's text: 0, 1 refused, 2
// other letters. The characters are taken while they are printable.
int StoreTextReply(ParamRecord* rec, wchar_t* block, uint32_t cap, const char* rx, const char* letters) {
    int res = 0;
    // The length check comes first so that rx + 3 is not read beyond the end of a very short
    // reply.
    if (std::strlen(rx) >= 6 && Begins(rx + 3, "ERR")) {
        res = 1;
    } else if (std::strncmp(rx, letters, 3) != 0) {
        res = 2;
    } else {
        uint32_t n = 0;
        // Both limits leave room for the ending zero. The zero that ends the reply is below 32, so
        // it stops the copy like any other unprintable character.
        for (const char* p = rx + 3; n + 1 < cap && n < rec->val.blob.len / 2 - 1; ++p, ++n) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 32 || c > 254) break;
            block[n] = wchar_t(c);
        }
        block[n] = 0;
    }
    DRV_PutStatus(rec, uint32_t(res));
    return res;
}

}  // namespace

// Sends the first three letters of mnemonic as a request and stores the answer in the text record
// at index. Returns the link error, or the 0, 1 or 2 of StoreTextReply; a refused or unexpected
// reply leaves the old text in place.
int MOLA_CmdTextRead(DeviceContext* dev, const char* mnemonic, int index) {
    if (!dev || !mnemonic) return ERROR_INVALID_HANDLE;
    uint32_t cap = 0;
    wchar_t* block = TextBlock(dev, index, &cap);
    if (!block) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[index];
    char cmd[16];
    std::snprintf(cmd, sizeof cmd, "#%.3s\n", mnemonic);
    const double t0 = CLK_NowMs();
    const int r = Send(&dev->link, cmd);
    DRV_PutTime(rec, (t0 + CLK_NowMs()) / 2);
    if (r) return r;
    return StoreTextReply(rec, block, cap, dev->link.rxBuf, mnemonic);
}

int MOLA_CmdEXw(DeviceContext* dev, const wchar_t* text) {
    constexpr int kUserSpec = 81;
    constexpr size_t kChars = 16;
    if (!dev || !text) return ERROR_INVALID_HANDLE;
    uint32_t cap = 0;
    wchar_t* block = TextBlock(dev, kUserSpec, &cap);
    if (!block) return ERROR_INVALID_HANDLE;
    // Exactly 16 characters, each its low byte; what the detector cannot show
    // and the room after the text go as blanks.
    char cmd[32] = "#EXw";
    // "AB" goes out as "#EXwAB", fourteen blanks and a line feed.
    const size_t len = std::wcslen(text);
    for (size_t i = 0; i < kChars; ++i) {
        const wchar_t c = i < len ? text[i] : L' ';
        cmd[4 + i] = c < 32 || c > 255 ? ' ' : char(c);
    }
    cmd[4 + kChars] = '\n';
    cmd[5 + kChars] = 0;
    if (const int r = Send(&dev->link, cmd)) return r;
    // The record takes the text the detector sends back, not the one passed in, so it shows what
    // was accepted.
    return StoreTextReply(&dev->params[kUserSpec], block, cap, dev->link.rxBuf, "EXw");
}

int MOLA_CmdRTr(DeviceContext* dev, double* hours, double* time) {
    if (!dev || !dev->params || dev->paramCount <= kDeviceTime) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[kDeviceTime];
    const double t0 = CLK_NowMs();
    int res = Send(&dev->link, "#RTr\n");
    DRV_PutTime(rec, (t0 + CLK_NowMs()) / 2);
    if (res == 0) {
        const char* rx = dev->link.rxBuf;
        uint8_t b[4];
        if (Begins(rx + 3, "ERR")) {
            // A reply needs 11 characters, three letters and eight hex digits. "RTr00000E10" is
            // 3600 seconds, most significant byte first, and is stored as 1.0 hours.
            res = 1;
        } else if (!Begins(rx, "RTr") || std::strlen(rx) < 11 || CCDD_HexToBytes(rx + 3, b, 4) != 0) {
            res = 2;
        } else {
            const uint32_t seconds = LoadBE32(b);
            rec->val.d = seconds / 3600.0;
        }
        DRV_PutStatus(rec, uint32_t(res));
    }
    // After a failure this is the value of an earlier read.
    if (hours) *hours = rec->val.d;
    if (time) *time = rec->time;
    return res;
}

// Splits a name into base model and a model row from 0 to 15. "QOZ18DAD600-4" gives the QOZ18 base
// and row 4 + 2 = 6; "MOLA18FIX400-2" gives row 13. Row 0 is also the answer for a name that does
// not parse, and *baseModel is left alone when no prefix matches.
int MOLA_ParseModelName(const wchar_t* name, uint32_t* baseModel) {
    if (!name) return 0;
    struct Prefix {
        const wchar_t* head;
        uint32_t base;
        size_t textAt;
    };
    static constexpr Prefix kPrefixes[] = {
        {L"MOLA18", MOLA_BASE_MOLA18, 6}, {L"QOZ18", MOLA_BASE_QOZ18, 5}, {L"QOZ20", MOLA_BASE_QOZ20, 5},
        {L"QOZ25", MOLA_BASE_QOZ25, 5},   {L"MOLA20", MOLA_BASE_MOLA20, 6}, {L"QOZ", 5 /* the QOZ detector */, 3},
        {L"TAL", MOLA_BASE_QOZ18, 3},     {L"PERN", MOLA_BASE_QOZ25, 3},
    };
    const wchar_t* text = nullptr;
    // The first match wins, so plain "QOZ" has to stay behind QOZ18, QOZ20 and QOZ25.
    for (const Prefix& p : kPrefixes) {
        if (std::wcsncmp(name, p.head, std::wcslen(p.head)) == 0) {
            if (baseModel) *baseModel = p.base;
            text = name + p.textAt;
            break;
        }
    }
    if (!text) return 0;
    // Steps over head when the text begins with it; otherwise the position stays, so the
    // alternatives can be tried one after another.
    auto at = [&](const wchar_t* head) {
        const size_t n = std::wcslen(head);
        if (std::wcsncmp(text, head, n) != 0) return false;
        text += n;
        return true;
    };
    // Picks the row inside a group from the character after the hyphen: '2', '4' and 'S' add 1, 2
    // and 3, anything else adds 0. Groups of two know only '2'.
    auto variant = [&](int first, int count) {
        const wchar_t v = *text;
        if (count == 2) return first + (v == L'2' ? 1 : 0);
        return first + (v == L'2' ? 1 : v == L'4' ? 2 : v == L'S' ? 3 : 0);
    };
    if (at(L"FIX")) {
        if (at(L"400-")) return variant(12, 2);
        if (at(L"600-")) return variant(14, 2);
        return 0;
    }
    if (at(L"LT")) {
        // Up to four capital letters may stand between "LT" and the wavelength; they do not affect
        // the row.
        for (int i = 0; i < 4 && *text >= L'A' && *text <= L'Z'; ++i) ++text;
    } else if (!at(L"DAD")) {
        return 0;
    }
    if (at(L"400-")) return variant(0, 4);
    if (at(L"600-")) return variant(4, 4);
    if (at(L"800-")) return variant(8, 4);
    return 0;
}

// Finds the detector, reads its names and versions, and returns 1, or 0 when none is recognised.
// With a null model, as MOLA_Init calls it, the parsed model and base are also written to the
// parameters; with an output they stay untouched.
int MOLA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return 0;
    // Cleared before the first command because MOLA_CmdMSw chooses its command by qozBoard, and a
    // flag from an earlier detector would send the wrong one.
    mp->noIoBoard = 0;
    mp->qozBoard = 0;
    mp->firmware = 0;
    CommLink* link = &dev->link;
    // A TCP link has no rate to search for, so the name is asked just once.
    if (link->type == COML_TCP) {
        MOLA_CmdMSw(dev, 0);
        if (!AskName(link)) return 0;
    } else if (!FindRate(dev)) {
        return 0;
    }

    char name[25];
    // Copied out of rxBuf now, because the requests that follow overwrite it.
    std::snprintf(name, sizeof name, "%s", link->rxBuf + 3);
    const AcceptedName* accepted = FindAccepted(name);
    if (!accepted) {
        // Two zeros make the identification list empty.
        dev->id[0] = dev->id[1] = 0;
        return 0;
    }
    mp->noIoBoard = accepted->noIoBoard;
    mp->qozBoard = accepted->qozBoard;

    wchar_t detName[40];
    Widen(name, 24, detName, 40);
    SetText(dev, kDetName, detName);
    // Stands in when the version cannot be read. The reply is taken as hexadecimal, so "122"
    // becomes 0x122.
    mp->firmware = 0x100;

    wchar_t fwText[16] = L"n/a";
    if (const char* fw = IdentityReply(link, "#SWr\n", "SWr")) {
        Widen(fw, 15, fwText, 16);
        mp->firmware = uint32_t(std::strtoul(fw, nullptr, 16));
    }

    // The OEM name is asked only of units with an I/O board and firmware up to 0x122, so the
    // version must be known by now. In other cases, or when the read fails, the detector name
    // takes its place.
    if (mp->noIoBoard || mp->firmware > 0x122 || MOLA_CmdTextRead(dev, "DOr", kOemName) != 0)
        SetText(dev, kOemName, detName);

    // The variant is joined with a hyphen, which MOLA_ParseModelName needs: "MOLA18DAD600" with
    // variant "2" becomes "MOLA18DAD600-2" and parses to row 5. This has to happen before the name
    // is parsed.
    if (const char* variant = IdentityReply(link, "#MDr\n", "MDr"); variant && *variant) {
        wchar_t suffix[8] = L"-";
        Widen(variant, 6, suffix + 1, 7);
        wchar_t text[48];
        std::swprintf(text, 48, L"%ls%ls", GetText(dev, kDetName), suffix);
        SetText(dev, kDetName, text);
        std::swprintf(text, 48, L"%ls%ls", GetText(dev, kOemName), suffix);
        SetText(dev, kOemName, text);
    }

    wchar_t shown[kIdTextChars + 1];
    std::wcsncpy(shown, GetText(dev, kOemName), kIdTextChars);
    shown[kIdTextChars] = 0;
    if (model) {
        CopyOut(model, shown);
    } else {
        // Starting from the stored base keeps it when the name has no known prefix.
        uint32_t base = DRV_PeekWord(&dev->params[MOLA_P_BASE_MODEL]);
        DRV_PutWord(&dev->params[MOLA_P_MODEL], uint32_t(MOLA_ParseModelName(GetText(dev, kDetName), &base)));
        DRV_PutWord(&dev->params[MOLA_P_BASE_MODEL], base);
    }

    wchar_t hwText[kIdTextChars + 1] = L"n/a";
    wchar_t snText[kIdTextChars + 1] = L"n/a";
    if (const char* hw = IdentityReply(link, "#HWr\n", "HWr")) Widen(hw, kIdTextChars, hwText, kIdTextChars + 1);
    if (const char* sn = IdentityReply(link, "#SNr\n", "SNr")) Widen(sn, kIdTextChars, snText, kIdTextChars + 1);
    // The list is four texts, each ended, and one more end; every text here is
    // at most 31 characters, so the 120 characters always hold it.
    wchar_t* out = dev->id;
    for (const wchar_t* t : {static_cast<const wchar_t*>(shown), static_cast<const wchar_t*>(hwText),
                             static_cast<const wchar_t*>(fwText), static_cast<const wchar_t*>(snText)}) {
        // The order in the list is name, hardware, firmware, serial number, and n + 1 copies each
        // ending zero along.
        const size_t n = std::wcslen(t);
        std::wmemcpy(out, t, n + 1);
        out += n + 1;
    }
    *out = 0;
    CopyOut(second, hwText);
    CopyOut(firmware, fwText);
    CopyOut(serial, snText);

    // A serial link found at 57600 is raised to 460800, and the lamp read is the proof that the
    // detector answers there. If it fails, the link returns to 57600.
    if (link->type != COML_TCP && link->baud == 57600) {
        link->baud = 460800;
        if (COM_ApplySettings(link) != 0 || MOLA_CmdLPr(dev, 1, nullptr, nullptr) != 0) {
            link->baud = 57600;
            COM_ApplySettings(link);
        }
    }

    MOLA_CmdTextRead(dev, "LNr", kLampId);
    MOLA_CmdRTr(dev, nullptr, nullptr);
    mp->statusIndex = 2;
    MOLA_ReadStatus(dev, 1, nullptr, nullptr);
    return 1;
}

// Puts a changed parameter into the private record without talking to the detector. Each range
// maps to an array from 0, so index 28 sets ioConfig[2]; other indexes are accepted and change
// nothing.
int MOLA_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp || !value) return ERROR_INVALID_HANDLE;
    const int32_t v = value->i;
    if (index >= 2 && index <= 5) {
        mp->wavelength[index - 2] = value->d;
    } else if (index >= 19 && index <= 21) {
        mp->display[index - 19] = v;
    } else if (index >= 26 && index <= 29) {
        mp->ioConfig[index - 26] = v;
    } else if (index == 30 || index == 31) {
        mp->threshold[index - 30] = v;
    } else if (index >= 68 && index <= 70) {
        mp->driftLimit[index - 68] = v;
    }
    return 0;
}

namespace {

constexpr int kInitialLamp = 64;
constexpr int kFinalLamp = 65;
constexpr int kEventEntryBytes = 20;

// A command whose reply only has to begin with its three letters ("DHw",
// "MFw"): 0, 1 for the detector's "ERR", 2 for other letters.
int SendFlag(DeviceContext* dev, const char* mnemonic, bool on) {
    char cmd[16];
    std::snprintf(cmd, sizeof cmd, "#%.3s%c\n", mnemonic, on ? 'T' : 'F');
    if (const int r = Send(&dev->link, cmd)) return r;
    const char* rx = dev->link.rxBuf;
    if (std::strncmp(rx, mnemonic, 3) != 0) return 2;
    return Begins(rx + 3, "ERR") ? 1 : 0;
}

bool ShutterTestRow(const DeviceContext* dev) { return MOLA_Variant(dev).shutterTest; }

bool ShutterBase(DeviceContext* dev) {
    const uint32_t base = DRV_PeekWord(&dev->params[MOLA_P_BASE_MODEL]);
    return base == MOLA_BASE_MOLA18 || base == MOLA_BASE_MOLA20;
}

}  // namespace

int MOLA_CmdLPw(DeviceContext* dev, int32_t on) {
    if (!dev || !dev->params) return ERROR_INVALID_HANDLE;
    if (const int r = Send(&dev->link, on ? "#LPwT\n" : "#LPwF\n")) return r;
    const char* rx = dev->link.rxBuf;
    ParamRecord* lamp = &dev->params[MOLA_P_LAMP];
    if (std::strstr(rx, "LPwERR")) return 1;
    if (std::strcmp(rx, "LPwT") != 0 && std::strcmp(rx, "LPwF") != 0) return 2;
    // The record takes the state the detector confirmed, which need not be the one asked for.
    DRV_PutWord(lamp, rx[3] == 'T' ? 1u : 0u);
    return 0;
}

int MOLA_CmdDHw(DeviceContext* dev, int32_t on) { return dev ? SendFlag(dev, "DHw", on != 0) : ERROR_INVALID_HANDLE; }

int MOLA_CmdMFw(DeviceContext* dev, int32_t on) { return dev ? SendFlag(dev, "MFw", on != 0) : ERROR_INVALID_HANDLE; }

// Item-list callback for fixed 20-byte entries: the list owns a malloc copy of each and frees it
// through here. Under LSTOP_CREATE, 0 is returned only when memory runs out.
int MOLA_EventEntryProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    switch (op) {
        case LSTOP_CREATE:
            if (!arg) return 1;
            *slot = std::malloc(kEventEntryBytes);
            if (!*slot) return 0;
            std::memcpy(*slot, arg, kEventEntryBytes);
            return 1;
        case LSTOP_FREE:
            std::free(*slot);
            *slot = nullptr;
            return 1;
        case LSTOP_COMPARE: {
            const auto* a = static_cast<const uint8_t*>(*slot);
            const auto* b = static_cast<const uint8_t*>(arg);
            if (!a || !b) return 1;
            // Bytes 4 to 7 form the number, most significant first, so 00 00 01 02 is 258. Entries
            // with equal numbers are ordered by byte 10.
            auto number = [](const uint8_t* e) {
                return uint32_t(e[4]) << 24 | uint32_t(e[5]) << 16 | uint32_t(e[6]) << 8 | e[7];
            };
            if (number(a) != number(b)) return number(a) > number(b) ? 1 : -1;
            if (a[10] != b[10]) return a[10] > b[10] ? 1 : -1;
            return 0;
        }
        default:
            return 1;
    }
}

int MOLA_Init(DeviceContext* dev, DeviceProgress* progress) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!dev || !dev->params || !mp) return ERROR_INVALID_HANDLE;
    CCDD_ClearLinkState(dev);
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);

    ParamRecord* model = &dev->params[MOLA_P_MODEL];
    ParamRecord* base = &dev->params[MOLA_P_BASE_MODEL];
    // MOLA_Identify overwrites both records, so the configured values are kept to compare with and
    // to put back.
    const uint32_t oldModel = DRV_PeekWord(model);
    const uint32_t oldBase = DRV_PeekWord(base);
    if (!MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr)) {
        DRV_PutWord(model, oldModel);
        DRV_PutWord(base, oldBase);
        return ERROR_FILE_INVALID;
    }
    // A detector of another model than the configured one is turned down, with the configuration
    // restored.
    if (DRV_PeekWord(model) != oldModel) {
        DRV_PutWord(model, oldModel);
        DRV_PutWord(base, oldBase);
        return ERROR_INVALID_PARAMETER;
    }
    DRV_PutWord(base, oldBase);

    std::memset(mp->diagPushTime, 0, sizeof mp->diagPushTime);
    mp->prevErrorWord = 0;
    std::memset(mp->prevErrorSet, 0, sizeof mp->prevErrorSet);

    DEV_SetProgress(33, DRV_Text(L"Starting thread"), progress);
    // The reader starts only after identification, which relies on MOLA_CmdMSw draining the link
    // itself while no reader runs.
    if (CCDD_StartReader(dev) != 0) return ERROR_INVALID_HANDLE;
    if (!mp->eventList) mp->eventList = LST_Create(MOLA_ReportEntryProc);
    MOLA_RecCreateEvents(&mp->recording);

    int32_t lamp = 0;
    if (MOLA_CmdLPr(dev, 1, &lamp, nullptr) != 0) return 0;
    // 1 asks for the lamp off and 2 for on; other values leave it as found. A command is sent only
    // when the state differs.
    const uint32_t wanted = DRV_PeekWord(&dev->params[kInitialLamp]);
    if (wanted == 1 && lamp) {
        if (const int r = MOLA_CmdLPw(dev, 0)) return r;
    } else if (wanted == 2 && !lamp) {
        DEV_SetProgress(20, DRV_Text(L"Setting lamp on"), progress);
        if (const int r = MOLA_CmdLPw(dev, 1)) return r;
    }

    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    MOLA_CmdDHw(dev, 0);
    // The same records and slots as in MOLA_Preset, so a change of mapping must be made in both
    // places.
    for (int c = 0; c < 4; ++c) mp->wavelength[c] = dev->params[2 + c].val.d;
    for (int i = 0; i < 3; ++i) mp->display[i] = dev->params[19 + i].val.i;
    mp->statusIndex = 1;
    // What the pages show from the start; a failed read leaves its status.
    MOLA_ReadParam(dev, 33);
    MOLA_ReadParam(dev, 80);
    if (mp->qozBoard) MOLA_ReadParam(dev, 53);
    MOLA_ReadParam(dev, 96);
    MOLA_CmdMSw(dev, 1);

    // Read again from the record because the switching above may have changed it.
    lamp = int32_t(DRV_PeekWord(&dev->params[MOLA_P_LAMP]));
    if (ShutterBase(dev) && ShutterTestRow(dev) && lamp) {
        mp->shutterTestOn = 1;
        mp->shutterRepeatCount = 0;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Shuts down in the reverse sense of MOLA_Init: recording, lamp and streams first, while the
// reader still runs to take the replies, then the reader, and last the events and list.
int MOLA_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!dev || !dev->params || !mp) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    MOLA_RecStopIfActive(dev);
    const uint32_t final = DRV_PeekWord(&dev->params[kFinalLamp]);
    if (final == 1 || final == 2) {
        DEV_SetProgress(0, DRV_Text(final == 1 ? L"Setting lamp off" : L"Setting lamp on"), progress);
        // Results are ignored here, so a detector that no longer answers does not keep the rest
        // from being released.
        MOLA_CmdLPw(dev, final == 2);
    }
    MOLA_CmdMSw(dev, 0);
    if (ShutterTestRow(dev)) MOLA_CmdMFw(dev, 0);
    const int stopped = CCDD_StopReader(dev);
    MOLA_RecCloseEvents(&mp->recording);
    if (mp->eventList) {
        LST_Destroy(static_cast<ItemList*>(mp->eventList));
        mp->eventList = nullptr;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    // A reader that did not stop is reported only after the clean-up has been done.
    return stopped ? ERROR_TIMEOUT : 0;
}

// Estimates the milliseconds between spectra that the link can carry beside the other lines. With
// 411 points of 4 bytes, rate code 2 and 115200 baud: 1676 bytes, a load of 1400 and a capacity of
// 11520 bytes per second give 165 + 30 = 195 ms.
uint32_t MOLA_SpectrumPeriodMs(DeviceContext* dev) {
    if (!dev || !dev->params) return 400;
    const int upper = MOLA_ModelUpperNm(DRV_PeekWord(&dev->params[MOLA_P_MODEL]));
    const int64_t n = upper <= 400 ? 211 : upper <= 600 ? 411 : 611;
    static constexpr int64_t kRatesHz[] = {1, 2, 5, 10, 20};
    const uint32_t code = DRV_PeekWord(&dev->params[8]);
    // The detector's own lines (absorbance and status) take this much of the
    // link each second; what is left carries spectra.
    const int64_t load = code < 5 ? 49 * kRatesHz[code] + 1155 : 1645;
    const CommLink& link = dev->link;
    // A serial byte takes ten bits on the line with its start and stop bits, hence the division by
    // 10. Rates below 57600 are counted as 5760 bytes per second.
    const int64_t capacity = link.type == COML_TCP ? 92160 : link.baud > 57599 ? int64_t(link.baud) / 10 : 5760;
    // Keeps the divisor below positive. The largest load in the table is 2135 and the smallest
    // capacity 5760, so this matters when either figure is changed.
    if (load >= capacity) return 400;
    const int64_t bytes = int64_t(MOLA_Variant(dev).spectrumPointBytes) * n + 32;
    return uint32_t(bytes * 1000 / (capacity - load) + 30);
}
