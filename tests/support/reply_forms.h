// A reading is whole or none. For each reply form an instrument sends, the
// form must read as expected, and every damaged copy of it a line can hand
// over (cut at any byte, one byte dropped, one byte replaced by a character
// of another kind) must give either the same reading or a failure, never
// another value with success. A form that cannot tell some damage from a
// reply of its own (a variable-width number that loses a digit) lists it with
// the reason; such damage is then allowed and shown in a summary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vtest {

// What happened to the reply.
enum class Change { Cut, Drop, Replace };

// The kinds of bytes a replacement tells apart. A byte is replaced by one
// character of each kind other than its own (kReplacements).
enum class ByteKind { Digit, Letter, Blank, Separator, Sign, Point, Control, Other };

inline ByteKind KindOf(unsigned char c) {
    if (c >= '0' && c <= '9') return ByteKind::Digit;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return ByteKind::Letter;
    if (c == ' ' || c == '\t') return ByteKind::Blank;
    if (c == '+' || c == '-') return ByteKind::Sign;
    if (c == '.') return ByteKind::Point;
    if (c < 0x20 || c == 0x7F) return ByteKind::Control;
    if (c < 0x80) return ByteKind::Separator;  // the other punctuation: , ; : # " ...
    return ByteKind::Other;
}

// One character of each kind: a digit, the letter a number reader may take
// for an exponent or a hexadecimal digit, a blank, a separator, a sign, a
// point and a NUL.
inline constexpr char kReplacements[] = {'7', 'E', ' ', ',', '-', '.', '\0'};

// A damaged copy of a reply.
struct Mutation {
    Change change;
    size_t at;     // Cut: the bytes kept; Drop, Replace: the byte's position
    char put = 0;  // Replace: the byte put in
    std::string bytes;
};

// The bytes as C++ source would write them: printable ASCII as it is, the
// rest escaped.
inline std::string Escaped(std::string_view bytes) {
    std::string s = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\\': s += "\\\\"; break;
            case '"': s += "\\\""; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            case '\0': s += "\\0"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    s += char(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    s += hex;
                }
        }
    }
    return s + "\"";
}

// What a mutation did, with the bytes it left (a long reply shown around the
// change).
inline std::string Describe(std::string_view reply, const Mutation& m) {
    std::string what;
    const std::string byte = m.at < reply.size() ? Escaped(reply.substr(m.at, 1)) : "";
    switch (m.change) {
        case Change::Cut: what = "cut after " + std::to_string(m.at) + " bytes"; break;
        case Change::Drop: what = "byte " + std::to_string(m.at) + " " + byte + " dropped"; break;
        case Change::Replace:
            what = "byte " + std::to_string(m.at) + " " + byte + " replaced by " +
                   Escaped(std::string_view(&m.put, 1));
            break;
    }
    constexpr size_t kShown = 160, kAround = 48;
    if (m.bytes.size() <= kShown) return what + ": " + Escaped(m.bytes);
    const size_t from = m.at > kAround ? m.at - kAround : 0;
    const std::string_view b(m.bytes);
    return what + ": " + (from ? "..." : "") + Escaped(b.substr(from, 2 * kAround)) +
           (from + 2 * kAround < b.size() ? "..." : "") + " (" + std::to_string(b.size()) + " bytes)";
}

// Every damaged copy of a reply: cut after 0 .. n-1 bytes, each byte
// dropped, each byte replaced by each character of kReplacements of another
// kind than its own.
inline std::vector<Mutation> MutationsOf(std::string_view reply) {
    std::vector<Mutation> out;
    const std::string r(reply);
    for (size_t i = 0; i < r.size(); ++i) out.push_back({Change::Cut, i, 0, r.substr(0, i)});
    for (size_t i = 0; i < r.size(); ++i) out.push_back({Change::Drop, i, 0, r.substr(0, i) + r.substr(i + 1)});
    for (size_t i = 0; i < r.size(); ++i) {
        for (char put : kReplacements) {
            if (KindOf(static_cast<unsigned char>(put)) == KindOf(static_cast<unsigned char>(r[i]))) continue;
            std::string b = r;
            b[i] = put;
            out.push_back({Change::Replace, i, put, std::move(b)});
        }
    }
    return out;
}

// The text a line transaction hands on for a reply read up to its
// terminator (the rules of devices/comm_reply.h): none when the terminator
// never came (the reply was cut: a time-out) or a NUL stands in front of it
// (13); else the bytes in front of it (a CR of a CR LF end among them).
inline std::optional<std::string> LineOf(std::string_view reply, char terminator) {
    const size_t end = reply.find(terminator);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = reply.substr(0, end);
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(line);
}

// Damage a form cannot tell from another reply of its own: changes of one
// kind landing in one piece of the reply. A Drop or Replace lands in the
// piece when it hits one of its bytes; a Cut when it falls inside the piece
// or right behind it. where: that piece (its first place in the reply; empty
// for the whole reply). into: a Replace only by a character of this kind.
struct CannotTell {
    Change change;
    std::string where;
    std::string reason;
    std::optional<ByteKind> into = std::nullopt;

    bool Covers(std::string_view reply, const Mutation& m) const {
        if (m.change != change) return false;
        if (into && KindOf(static_cast<unsigned char>(m.put)) != *into) return false;
        size_t from = 0, to = reply.size();
        if (!where.empty()) {
            from = reply.find(where);
            if (from == std::string_view::npos) return false;
            to = from + where.size();
        }
        return change == Change::Cut ? m.at > from && m.at <= to : m.at >= from && m.at < to;
    }
};

// One reply form: the bytes as the instrument sends them, the reading they
// give (none: a form the instrument sends that reads as a failure; its damage
// is not tried), where the form comes from or what it shows, and the damage
// it cannot tell.
template <class Reading>
struct ReplyForm {
    std::string reply;
    std::optional<Reading> reading;
    std::string note;
    std::vector<CannotTell> cannotTell = {};
};

// What a sweep found: damaged copies tried, and those another value came of
// that a row allows (each with the row's note, its reason and the first such
// copy).
struct FormsSummary {
    size_t tried = 0;
    struct Allowed {
        std::string note, reason, example;
        size_t count = 0;
    };
    std::vector<Allowed> allowed;
};

// Checks every row with parse (std::optional<Reading> parse(std::string_view
// reply): the reading, or none for a failed exchange): the form reads as the
// row says, and no damaged copy reads another value with success unless the
// row lists that damage. A listed damage that never gave another value fails
// too: the table says what the form cannot tell, no more. The allowed damage
// is printed as a summary (title: the table's name in it) and returned.
template <class Reading, class Parse>
FormsSummary ExpectReplyForms(const char* title, const std::vector<ReplyForm<Reading>>& forms, Parse parse) {
    constexpr int kShownFaults = 8;
    FormsSummary summary;
    for (const ReplyForm<Reading>& form : forms) {
        SCOPED_TRACE(form.note + ", the form " + Escaped(form.reply));
        const std::optional<Reading> whole = parse(std::string_view(form.reply));
        if (!form.reading) {
            EXPECT_FALSE(whole.has_value()) << "a form that reads as a failure read "
                                            << testing::PrintToString(*whole);
            continue;
        }
        if (whole != form.reading) {
            ADD_FAILURE() << "the form read " << (whole ? testing::PrintToString(*whole) : "nothing")
                          << ", not " << testing::PrintToString(*form.reading);
            continue;
        }
        std::vector<size_t> used(form.cannotTell.size(), 0);
        std::vector<std::string> examples(form.cannotTell.size());
        int faults = 0;
        for (const Mutation& m : MutationsOf(form.reply)) {
            ++summary.tried;
            const std::optional<Reading> got = parse(std::string_view(m.bytes));
            if (!got || *got == *form.reading) continue;
            bool allowed = false;
            for (size_t k = 0; k < form.cannotTell.size() && !allowed; ++k) {
                if (!form.cannotTell[k].Covers(form.reply, m)) continue;
                allowed = true;
                if (used[k]++ == 0) examples[k] = Describe(form.reply, m) + " read " + testing::PrintToString(*got);
            }
            if (allowed) continue;
            if (++faults <= kShownFaults) {
                ADD_FAILURE() << Describe(form.reply, m) << " read " << testing::PrintToString(*got)
                              << " with success, the form " << testing::PrintToString(*form.reading);
            }
        }
        if (faults > kShownFaults) ADD_FAILURE() << faults - kShownFaults << " more damaged copies read another value";
        for (size_t k = 0; k < form.cannotTell.size(); ++k) {
            if (used[k] == 0) {
                ADD_FAILURE() << "the form tells what the row says it cannot (" << form.cannotTell[k].reason
                              << "): take it out of the row";
                continue;
            }
            summary.allowed.push_back({form.note, form.cannotTell[k].reason, examples[k], used[k]});
        }
    }
    std::printf("[ forms    ] %s: %zu damaged copies tried", title, summary.tried);
    if (summary.allowed.empty()) std::printf(", none read another value\n");
    else std::printf("; the forms cannot tell:\n");
    for (const FormsSummary::Allowed& a : summary.allowed)
        std::printf("[ forms    ]   %s: %zu, %s (e.g. %s)\n", a.note.c_str(), a.count, a.reason.c_str(),
                    a.example.c_str());
    std::fflush(stdout);
    return summary;
}

}  // namespace vtest
