// The network modules' frames and LAN search answers, read whole or not at
// all: each reply frame of either generation and each search answer reads
// as it should, and each copy of it cut, with a byte dropped or a byte
// replaced by one of another value reads the same or fails. The CRC of a
// frame tells every damage of what it covers; what a form cannot tell is
// listed with the reason (support/reply_forms.h prints it).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_search.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_b/dlb_frame.h"
#include "sim/netmod/frames.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace frame_reply_forms {

using vtest::CannotTell;
using vtest::Change;
using Bytes = std::string;
using Form = vtest::ReplyForm<Bytes>;
using Texts = std::vector<std::wstring>;
using TextForm = vtest::ReplyForm<Texts>;
namespace netmod = vsim::netmod;

// The reply's data when the library takes these bytes as one whole reply
// frame, or none.
std::optional<Bytes> FrameA(std::string_view b) {
    if (DLA_CheckFrame(b.data(), uint16_t(b.size()), DLA_MAX_DATA) != 0) return std::nullopt;
    const size_t dataLen = size_t(uint8_t(b[4])) | size_t(uint8_t(b[5])) << 8;
    if (dataLen + 12 != b.size()) return std::nullopt;
    return Bytes(b.substr(6, 2)) + Bytes(b.substr(8, dataLen));
}

std::optional<Bytes> FrameB(std::string_view b) {
    if (DLB_CheckFrame(b.data(), uint16_t(b.size())) != 0) return std::nullopt;
    const size_t dataLen = size_t(uint8_t(b[2])) << 8 | size_t(uint8_t(b[3]));
    if (dataLen + 12 != b.size()) return std::nullopt;
    return Bytes(b.substr(6, 2)) + Bytes(b.substr(8, dataLen));
}

TEST(FrameReplyForms, FramesOfBothGenerations) {
    const Bytes data = "\x01\x02\x03\x04\x05\x06\x07\x08";
    const Bytes odd = data + "\x09\x0A";
    auto expect = [](uint16_t cmd, const Bytes& d, bool little) {
        Bytes out;
        little ? netmod::PutLe(out, cmd, 2) : netmod::PutBe(out, cmd, 2);
        return out + d;
    };
    // Frame A's CRC takes the header and data as whole words: the one to
    // three bytes behind the last word are the protocol's own blind spot.
    vtest::ExpectReplyForms(
        "frame A",
        std::vector<Form>{
            {netmod::EncodeA(netmod::kMagicReplyA, 7, 0x0123, data), expect(0x0123, data, true),
             "a reply of two whole words"},
            {netmod::EncodeA(netmod::kMagicReplyA, 7, 0x0123, odd), expect(0x0123, odd, true),
             "two bytes behind the last whole word",
             {{Change::Replace, "\x09\x0A",
               "the frame-A CRC takes whole 32-bit words only: the bytes behind the last one are not covered"}}},
            {netmod::EncodeA(netmod::kMagicReplyA, 7, 0x0123, ""), expect(0x0123, "", true), "a reply without data"},
            {netmod::EncodeA(netmod::kMagicRequestA, 7, 0x0123, data), std::nullopt, "a request's magic"},
        },
        FrameA);
    // Frame B's CRC takes every byte behind the magic.
    vtest::ExpectReplyForms(
        "frame B",
        std::vector<Form>{
            {netmod::EncodeB(netmod::kMagicReplyB, 7, 0x0123, data), expect(0x0123, data, false), "a reply"},
            {netmod::EncodeB(netmod::kMagicReplyB, 7, 0x0123, odd), expect(0x0123, odd, false),
             "data of no whole number of words"},
            {netmod::EncodeB(netmod::kMagicRequestB, 7, 0x0123, data), std::nullopt, "a request's magic"},
        },
        FrameB);
}

// The entry a search answer gives: host, hardware address, identification
// list items and module name; none when the answer is not taken.
template <class Parse>
auto Entry(Parse parse) {
    return [parse](std::string_view b) -> std::optional<Texts> {
        DeviceSearchEntry e{};
        if (!parse(reinterpret_cast<const uint8_t*>(b.data()), int(b.size()), &e)) return std::nullopt;
        Texts t = {e.host, e.settings, e.module};
        for (const wchar_t* p = e.id; *p; p += std::wcslen(p) + 1) t.emplace_back(p);
        return t;
    };
}

TEST(FrameReplyForms, SearchAnswers) {
    netmod::Gen1Identity one;
    one.netName = "WEXAR7";
    vtest::ExpectReplyForms(
        "first-generation search answer",
        std::vector<TextForm>{
            {netmod::EncodeA(netmod::kMagicReplyA, 0, netmod::kCmdFind, netmod::Gen1Description(one)),
             Texts{L"127.0.0.2", L"0050C2112233", L"NVDA7000-A", L"NVDA7000-A", L"n/a", L"123", L"00012345"},
             "a WEXAR7 module"},
            {netmod::EncodeA(netmod::kMagicReplyA, 0, netmod::kCmdFind, netmod::Gen1Description(one, 191)),
             std::nullopt, "191 data bytes, the Part's edge case"},
        },
        Entry([](const uint8_t* d, int n, DeviceSearchEntry* e) {
            return DLA_ParseFindAnswer(d, n, "127.0.0.2", "WEXAR*", e);
        }));
    // The second generation's answers carry no check of their own; a
    // datagram comes whole or not at all.
    const std::string unchecked =
        "the answer carries no check: a byte of its address or texts turned another is another address or text";
    netmod::Gen2Identity two;
    const std::string address = netmod::Gen2AddressAnswer(two);
    vtest::ExpectReplyForms("second-generation address answer",
                            std::vector<TextForm>{{address, Texts{L"127.0.0.2", L"0050C2445566", L""},
                                                   "the hardware address",
                                                   {{Change::Replace, address.substr(24, 6), unchecked}}}},
                            Entry([](const uint8_t* d, int n, DeviceSearchEntry* e) {
                                return DLB_ParseFindAnswer(d, n, "127.0.0.2", e) == 1;
                            }));
    const std::string name = netmod::Gen2NameAnswer(two);
    vtest::ExpectReplyForms("second-generation name answer",
                            std::vector<TextForm>{{name, Texts{L"127.0.0.2", L"", L"", L"NVD7000", L"n/a", L"n/a", L"0042"},
                                                   "the model behind the last ';' and the further field",
                                                   {{Change::Replace, name.substr(31, 33), unchecked},
                                                    {Change::Replace, name.substr(97, 33), unchecked}}}},
                            Entry([](const uint8_t* d, int n, DeviceSearchEntry* e) {
                                return DLB_ParseFindAnswer(d, n, "127.0.0.2", e) == 2;
                            }));
}

}  // namespace frame_reply_forms
