// RTF reading and writing for the rich edit control. The reader keeps a
// stack of group states (character and paragraph formatting, the
// destination, the \uc count) and never trusts the input: the depth, numbers
// and tables are bounded, so damaged or hostile files only lose formatting.
#include "platform/gui/rtf_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace plt_rtf {

namespace {

// 0x80..0x9F of code page 1252 (0 = unassigned; shown as the byte itself).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// 0x80..0xFF of code page 1250 (Central European).
constexpr uint16_t kCp1250High[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021, 0,      0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

constexpr int kMaxDepth = 256;       // deeper groups keep their parent's state
constexpr size_t kMaxTable = 4096;   // fonts or colours
constexpr int kMaxWord = 32;         // letters of a control word
constexpr int kMaxDigits = 10;       // digits of its parameter
constexpr size_t kMaxTabs = 64;      // per paragraph

// Decides what happens to the characters of a group: Body text is shown, Skip throws it away, and
// the two table values gather entries for the document.
enum class Dest { Body, Skip, FontTable, ColorTable };

struct ParaFormat {
    Align align = Align::Left;
    std::vector<TabStop> tabs;
    // Kind of the next tab stop. In RTF the kind comes before the position, so \tqr is held here
    // until \tx uses it and sets it back to left.
    char pendingTab = 'l';
    int leftIndent = 0, rightIndent = 0, firstIndent = 0;
};

// Everything that a group inherits and that its closing brace undoes. Opening copies it and
// closing drops the copy, so in "{\b x}y" the x is bold and y is not.
struct State {
    Dest dest = Dest::Body;
    CharFormat chars;
    ParaFormat para;
    int uc = 1;
};

// Words whose group holds data or text that is not part of the visible body. Without this list
// their contents, a title or a style name for instance, would turn up as text.
bool IsSkippedDestination(const std::string& w) {
    static const char* const kWords[] = {
        "stylesheet", "info", "pict", "object", "header", "footer", "headerl", "headerr", "headerf",
        "footerl", "footerr", "footerf", "fldinst", "listtable", "listoverridetable", "rsidtbl", "xmlnstbl",
        "filetbl", "revtbl", "themedata", "colorschememapping", "latentstyles", "datastore", "generator",
        "footnote", "annotation", "bkmkstart", "bkmkend", "nonshppict", "shppict", "private", "fchars",
        "lchars", "pgdsctbl", "protusertbl", "txfieldtext", "falt", "panose", "fontemb", "fontfile",
        "author", "title", "subject", "comment", "operator", "keywords", "doccomm", "company", "category",
        "manager", "hlinkbase", "buptim", "creatim", "printim", "revtim", "atnid", "atnauthor"};
    for (const char* k : kWords)
        if (w == k) return true;
    return false;
}

// Charsets other than these two, including the -1 passed for a font not in the table, leave the
// decision to the document's code page.
int CodepageOfCharset(int charset, int fallback) {
    switch (charset) {
        case 0: return 1252;
        case 238: return 1250;
        default: return fallback;
    }
}

// Makes one pass over the bytes. ReadAll hands braces to Open and Close, backslashes to Control
// and the rest to Byte; Control sorts into Symbol and Word. Visible characters all end in Emit,
// which extends current_, and Flush moves that paragraph into the document. The data is not copied
// and must outlive the reader.
class Reader {
public:
    Reader(const char* data, size_t size, Document* doc) : p_(data), end_(data + size), doc_(doc) {}

    void ReadAll() {
        while (p_ < end_) {
            const char c = *p_++;
            switch (c) {
                case '{': Open(); break;
                case '}': Close(); break;
                case '\\': Control(); break;
                // Line breaks in the file are just layout of the source; a paragraph ends by \par.
                case '\r':
                case '\n': break;
                default: Byte(static_cast<unsigned char>(c)); break;
            }
        }
        // Input that breaks off inside the font table still keeps the font begun last.
        FinishFont();
        // Text after the last \par becomes a paragraph marked as not ended. If there is none,
        // nothing is added, so a file that closes with \par gains no extra paragraph here.
        if (!current_.runs.empty()) {
            current_.ended = false;
            Flush();
        }
    }

private:
    State& St() { return stack_.back(); }

    // Beyond the depth limit groups are counted, not stored. The base state takes one of the 256
    // places, so of 300 opening braces 255 are pushed and 45 counted; the first 45 closing braces
    // then lower the count, and the later ones match their own groups again.
    void Open() {
        if (static_cast<int>(stack_.size()) >= kMaxDepth) {
            ++overflow_;
            return;
        }
        stack_.push_back(stack_.back());
        // Fallback text does not reach across a brace, so a leftover count must not swallow
        // characters of the new group.
        skip_ = 0;
    }

    void Close() {
        skip_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (stack_.size() <= 1) return;  // an unbalanced '}' closes nothing
        // Read before the pop, since afterwards the top of the stack is the parent's state.
        const Dest was = St().dest;
        stack_.pop_back();
        if (was == Dest::FontTable && St().dest != Dest::FontTable) FinishFont();
        if (was == Dest::FontTable && St().dest == Dest::FontTable) FinishFont();
    }

    // A character of fallback text after \uN is dropped rather than shown.
    bool Skipping() {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        return false;
    }

    // Takes raw bytes and those written as \'hh alike, so skipping and decoding are the same for
    // both.
    void Byte(unsigned char b) {
        if (Skipping()) return;
        switch (St().dest) {
            case Dest::Skip: return;
            case Dest::FontTable:
                if (b == ';') {
                    FinishFont();
                } else if (haveFont_) {
                    if (font_.name.size() < 256) font_.name += DecodeByte(1252, b);
                }
                return;
            case Dest::ColorTable:
                // A semicolon closes an entry even if no component came before it. In
                // "{\colortbl;\red255\green0\blue0;}" the first one stores an entry with the
                // defaults at index 0, which makes red index 1, as \cf1 expects.
                if (b == ';') {
                    if (doc_->colors.size() < kMaxTable) doc_->colors.push_back(color_);
                    color_ = Color{};
                }
                return;
            case Dest::Body:
                if (b == '\t') {
                    Emit(L'\t');
                } else if (b >= 0x20) {
                    Emit(b < 0x80 ? static_cast<wchar_t>(b) : DecodeByte(CurrentCodepage(), b));
                }
                return;
        }
    }

    // The font in use decides how bytes from 0x80 on are read: its charset if the table has it,
    // else the document's code page. The same byte can therefore give different letters in two
    // runs.
    int CurrentCodepage() {
        int font = St().chars.font;
        if (font < 0) font = doc_->defaultFont;
        auto it = charsets_.find(font);
        return CodepageOfCharset(it == charsets_.end() ? -1 : it->second, doc_->codepage);
    }

    // Starts a new run when the format differs from the last run's, and otherwise extends that
    // run. Changing a format and changing it back without text between therefore leaves no empty
    // run.
    void Emit(wchar_t ch) {
        if (St().dest != Dest::Body) return;
        if (current_.runs.empty() || !(current_.runs.back().format == St().chars))
            current_.runs.push_back(Run{std::wstring(), St().chars});
        current_.runs.back().text += ch;
    }

    void EmitUnicode(long value) {
        if (value < 0) value += 65536;
        if (value < 0 || value > 0xFFFF) value = 0xFFFD;
        if (value >= 0xD800 && value <= 0xDBFF) {
            highSurrogate_ = static_cast<wchar_t>(value);
            return;
        }
        wchar_t ch = static_cast<wchar_t>(value);
        if (value >= 0xDC00 && value <= 0xDFFF) {
            ch = highSurrogate_ ? static_cast<wchar_t>(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (value - 0xDC00))
                                : L'\uFFFD';
        }
        highSurrogate_ = 0;
        Emit(ch);
    }

    void EndParagraph() {
        if (St().dest != Dest::Body) return;
        current_.ended = true;
        Flush();
    }

    // Paragraph formatting is read when the paragraph ends, not when its text begins, so a \qc
    // anywhere before the \par applies to all of it.
    void Flush() {
        const ParaFormat& pf = St().para;
        current_.align = pf.align;
        current_.tabs = pf.tabs;
        current_.leftIndent = pf.leftIndent;
        current_.rightIndent = pf.rightIndent;
        current_.firstIndent = pf.firstIndent;
        doc_->paragraphs.push_back(std::move(current_));
        current_ = Paragraph{};
    }

    // Does nothing unless a font was begun. That lets the semicolon, the closing brace, the next
    // \f and the end of the input all call it without storing a font twice.
    void FinishFont() {
        if (!haveFont_) return;
        while (!font_.name.empty() && font_.name.back() == L' ') font_.name.pop_back();
        if (doc_->fonts.size() < kMaxTable) {
            charsets_[font_.number] = font_.charset;
            doc_->fonts.push_back(font_);
        }
        font_ = Font{};
        haveFont_ = false;
    }

    // Called just after a backslash. A letter starts a control word with an optional number; any
    // other character is a symbol on its own. A backslash as the last byte is ignored.
    void Control() {
        if (p_ >= end_) return;
        const char c = *p_;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            ++p_;
            Symbol(c);
            return;
        }
        std::string word;
        while (p_ < end_ && ((*p_ >= 'a' && *p_ <= 'z') || (*p_ >= 'A' && *p_ <= 'Z'))) {
            // Letters past the limit are read but not kept, so the rest of an overlong word does
            // not appear as text.
            if (static_cast<int>(word.size()) < kMaxWord) word += *p_;
            ++p_;
        }
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        // The minus belongs to the number just when a digit follows; otherwise it stays in place
        // as text.
        if (p_ < end_ && *p_ == '-' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9') {
            negative = true;
            ++p_;
        }
        int digits = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            // Ten digits fit a 64-bit long and are then cut to 2147483647. Further digits are read
            // and dropped for the same reason as surplus letters.
            if (digits < kMaxDigits) param = param * 10 + (*p_ - '0');
            ++digits;
            ++p_;
            hasParam = true;
        }
        param = std::min<long>(param, 0x7FFFFFFF);
        if (negative) param = -param;
        // One space ends the word and belongs to it; a second one is text.
        if (p_ < end_ && *p_ == ' ') ++p_;
        Word(word, hasParam, param);
    }

    void Symbol(char c) {
        switch (c) {
            case '\'': {
                int value = 0;
                int n = 0;
                while (n < 2 && p_ < end_) {
                    const char h = *p_;
                    int d = -1;
                    if (h >= '0' && h <= '9') d = h - '0';
                    if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
                    if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
                    if (d < 0) break;
                    value = value * 16 + d;
                    ++p_;
                    ++n;
                }
                // Goes through Byte, so \'e9 is 14 * 16 + 9 = 233 in the code page of the font in
                // use. With fewer than two hex digits nothing is shown.
                if (n == 2) Byte(static_cast<unsigned char>(value));
                return;
            }
            // Marks a destination that a reader may ignore if it does not know it. Here the state
            // is switched to Skip and stays so for nested groups, until the brace closes and the
            // parent's state returns.
            case '*': St().dest = Dest::Skip; return;
            case '\\':
            case '{':
            case '}':
                if (!Skipping()) Literal(static_cast<wchar_t>(c));
                return;
            case '~':
                if (!Skipping()) Literal(L'\u00A0');
                return;
            case '_':
                if (!Skipping()) Literal(L'\u2011');
                return;
            // A backslash right before a line break means the same as \par.
            case '\r':
            case '\n':
                if (!Skipping()) EndParagraph();
                return;
            default:
                Skipping();  // \- (optional hyphen), \| and \: show nothing
                return;
        }
    }

    // Escaped characters can also occur in a font name, where they must go into the name and not
    // into the body.
    void Literal(wchar_t ch) {
        if (St().dest == Dest::FontTable) {
            if (haveFont_ && font_.name.size() < 256) font_.name += ch;
        } else {
            Emit(ch);
        }
    }

    void Word(const std::string& w, bool hasParam, long param) {
        State& s = St();
        // A switch word without a number turns its format on, as any number but zero does: \b and
        // \b1 start bold, \b0 ends it.
        const bool on = !hasParam || param != 0;
        // \uN is itself the character its fallback stands for, so it does
        // not count as a skipped one.
        if (w == "u" && hasParam) {
            if (s.dest == Dest::Body && !Skipping()) EmitUnicode(param);
            skip_ = s.uc;
            return;
        }
        // A whole control word counts as one fallback character, so it is passed over without
        // taking effect.
        if (Skipping()) return;

        if (w == "fonttbl") { s.dest = Dest::FontTable; return; }
        if (w == "colortbl") { s.dest = Dest::ColorTable; color_ = Color{}; return; }
        if (IsSkippedDestination(w) || w == "bin") {
            // The bytes after \bin are raw and may contain braces or backslashes, so they are
            // stepped over unread. The jump is held to what is left of the input.
            if (w == "bin" && hasParam && param > 0) p_ += std::min<long>(param, end_ - p_);
            s.dest = Dest::Skip;
            return;
        }
        // Comes after the tests for destinations and before any formatting, so words in a skipped
        // group change neither the text nor its format.
        if (s.dest == Dest::Skip) return;
        if (s.dest == Dest::FontTable) {
            if (w == "f") {
                // A new \f closes the entry before it, which covers tables where a semicolon is
                // missing.
                FinishFont();
                haveFont_ = true;
                font_.number = static_cast<int>(param);
            } else if (w == "fcharset") {
                font_.charset = static_cast<int>(param);
            }
            return;
        }
        if (s.dest == Dest::ColorTable) {
            const unsigned char v = static_cast<unsigned char>(std::clamp<long>(param, 0, 255));
            if (w == "red") { color_.r = v; color_.automatic = false; }
            if (w == "green") { color_.g = v; color_.automatic = false; }
            if (w == "blue") { color_.b = v; color_.automatic = false; }
            return;
        }

        CharFormat& cf = s.chars;
        ParaFormat& pf = s.para;
        // Limits positions and indents to 22 inches either way, which keeps the conversion to int
        // and the later sums small.
        const int twips = static_cast<int>(std::clamp<long>(param, -31680, 31680));
        if (w == "par" || w == "page") EndParagraph();
        else if (w == "line") Emit(L'\u2028');
        else if (w == "tab") Emit(L'\t');
        else if (w == "b") cf.bold = on;
        else if (w == "i") cf.italic = on;
        else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth") cf.underline = on;
        else if (w == "ulnone") cf.underline = false;
        else if (w == "f") cf.font = static_cast<int>(param);
        else if (w == "fs") cf.halfPoints = hasParam ? static_cast<int>(std::clamp<long>(param, 1, 3276)) : 24;
        else if (w == "cf") cf.color = static_cast<int>(std::clamp<long>(param, 0, kMaxTable));
        else if (w == "plain") cf = CharFormat{};
        else if (w == "pard") pf = ParaFormat{};
        else if (w == "ql") pf.align = Align::Left;
        else if (w == "qc") pf.align = Align::Center;
        else if (w == "qr") pf.align = Align::Right;
        else if (w == "qj") pf.align = Align::Justify;
        else if (w == "tqr") pf.pendingTab = 'r';
        else if (w == "tqc") pf.pendingTab = 'c';
        else if (w == "tqdec") pf.pendingTab = 'd';
        else if (w == "tx") {
            // The position uses up the pending kind, so "\tqr\tx1440\tx2880" gives a right stop at
            // 1440 and a left one at 2880.
            if (pf.tabs.size() < kMaxTabs) pf.tabs.push_back(TabStop{std::max(0, twips), pf.pendingTab});
            pf.pendingTab = 'l';
        }
        else if (w == "li") pf.leftIndent = twips;
        else if (w == "ri") pf.rightIndent = twips;
        else if (w == "fi") pf.firstIndent = twips;
        else if (w == "uc") s.uc = static_cast<int>(std::clamp<long>(param, 0, 10));
        else if (w == "ansicpg") doc_->codepage = static_cast<int>(param);
        else if (w == "deff") doc_->defaultFont = static_cast<int>(param);
        else if (w == "emdash") Emit(L'\u2014');
        else if (w == "endash") Emit(L'\u2013');
        else if (w == "lquote") Emit(L'\u2018');
        else if (w == "rquote") Emit(L'\u2019');
        else if (w == "ldblquote") Emit(L'\u201C');
        else if (w == "rdblquote") Emit(L'\u201D');
        else if (w == "bullet") Emit(L'\u2022');
        else if (w == "emspace") Emit(L'\u2003');
        else if (w == "enspace") Emit(L'\u2002');
        // Everything else (\paperw, \fswiss, \fprq, \deflang, \field, ...)
        // stays in the stored bytes and changes nothing on screen.
    }

    const char* p_;
    const char* end_;
    Document* doc_;
    // Starts with one base state that Close never removes, so St always has something to return.
    std::vector<State> stack_{State{}};
    // Open groups beyond kMaxDepth that have no state on the stack.
    int overflow_ = 0;
    int skip_ = 0;
    wchar_t highSurrogate_ = 0;
    Paragraph current_;
    Font font_;
    bool haveFont_ = false;
    Color color_;
    // Charset by font number, kept apart from the fonts so that decoding needs no search through
    // the table.
    std::unordered_map<int, int> charsets_;
};

void AppendEscaped(std::string& out, const std::wstring& text) {
    for (wchar_t ch : text) {
        if (ch == L'\\' || ch == L'{' || ch == L'}') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch == L'\t') {
            out += "\\tab ";
        } else if (ch == L'\u2028') {
            out += "\\line ";
        } else if (ch >= 0x20 && ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            auto unit = [&](unsigned v) {
                out += "\\u";
                // The number must be signed 16-bit: U+20AC is written as 8364, but U+FFFD, which
                // is 65533, as -3. EmitUnicode adds the 65536 again.
                out += std::to_string(static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(v))));
                out += '?';
            };
            const unsigned v = static_cast<unsigned>(ch);
            if (v > 0xFFFF) {
                unit(0xD800 + ((v - 0x10000) >> 10));
                unit(0xDC00 + ((v - 0x10000) & 0x3FF));
            } else {
                unit(v);
            }
        }
    }
}

}  // namespace

// Code pages other than 1250 are read as 1252. From 0xA0 on, code page 1252 agrees with the first
// 256 Unicode characters, so its table ends there.
wchar_t DecodeByte(int codepage, unsigned char byte) {
    if (byte < 0x80) return static_cast<wchar_t>(byte);
    if (codepage == 1250) {
        const uint16_t v = kCp1250High[byte - 0x80];
        return v ? static_cast<wchar_t>(v) : static_cast<wchar_t>(byte);
    }
    if (byte < 0xA0) {
        const uint16_t v = kCp1252High[byte - 0x80];
        return v ? static_cast<wchar_t>(v) : static_cast<wchar_t>(byte);
    }
    return static_cast<wchar_t>(byte);
}

// Null if the number is not in the table. The pointer leads into fonts and holds until that vector
// changes.
const Font* Document::FindFont(int number) const {
    for (const Font& f : fonts)
        if (f.number == number) return &f;
    return nullptr;
}

// Both \line and a paragraph end become CR LF, so each takes two characters in lengths and
// offsets. A last paragraph that was not ended adds none.
std::wstring Document::PlainText() const {
    std::wstring out;
    for (const Paragraph& p : paragraphs) {
        for (const Run& r : p.runs)
            for (wchar_t ch : r.text) {
                if (ch == L'\u2028')
                    out += L"\r\n";
                else
                    out += ch;
            }
        if (p.ended) out += L"\r\n";
    }
    return out;
}

// The size is tested first, so data shorter than the signature is never compared.
bool LooksLikeRtf(const char* data, size_t size) { return size >= 5 && std::memcmp(data, "{\\rtf", 5) == 0; }

// The document is emptied even when the answer is false, so nothing of an earlier one remains.
// Once the signature is there the answer is true, however damaged the rest is.
bool Parse(const char* data, size_t size, Document* doc) {
    *doc = Document{};
    if (!data || !LooksLikeRtf(data, size)) return false;
    Reader(data, size, doc).ReadAll();
    return true;
}

// CR LF, a lone CR and a lone LF each end one paragraph. Thus "a\r\nb" gives an ended "a" and an
// open "b", and PlainText later returns any of the three as CR LF.
Document FromPlainText(const std::wstring& text) {
    Document doc;
    // Gives Write a font table entry to put out; the number is 0.
    doc.fonts.push_back(Font{0, L"Arial", 0});
    Paragraph cur;
    auto add = [&](std::wstring& piece) {
        if (piece.empty()) return;
        cur.runs.push_back(Run{piece, CharFormat{}});
        piece.clear();
    };
    std::wstring piece;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t ch = text[i];
        if (ch == L'\r' || ch == L'\n') {
            // Steps over the LF of a pair, which would otherwise end a second, empty paragraph.
            if (ch == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            add(piece);
            cur.ended = true;
            doc.paragraphs.push_back(std::move(cur));
            cur = Paragraph{};
        } else {
            piece += ch;
        }
    }
    add(piece);
    // Without text after the last break there is no further paragraph; the ended flag of the one
    // before already tells of the empty line.
    if (!cur.runs.empty()) doc.paragraphs.push_back(std::move(cur));
    return doc;
}

// Builds RTF for a document that did not come from RTF or whose bytes are not at hand. Tables come
// first because the runs refer to them by number.
std::string Write(const Document& doc) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff" + std::to_string(doc.defaultFont);
    if (!doc.fonts.empty()) {
        out += "{\\fonttbl";
        for (const Font& f : doc.fonts) {
            out += "{\\f" + std::to_string(f.number);
            if (f.charset >= 0) out += "\\fcharset" + std::to_string(f.charset);
            out += ' ';
            AppendEscaped(out, f.name);
            out += ";}";
        }
        out += '}';
    }
    if (!doc.colors.empty()) {
        out += "{\\colortbl";
        for (const Color& c : doc.colors) {
            // An automatic colour is a semicolon alone. It must still be written, or the indexes
            // of the colours after it would shift.
            if (!c.automatic)
                out += "\\red" + std::to_string(c.r) + "\\green" + std::to_string(c.g) + "\\blue" + std::to_string(c.b);
            out += ';';
        }
        out += '}';
    }
    out += "\n";
    for (const Paragraph& p : doc.paragraphs) {
        // Paragraph formatting in RTF carries over to the next paragraph, so each one starts from
        // the defaults and names just what differs. Left alignment needs no word for that reason.
        out += "\\pard";
        switch (p.align) {
            case Align::Center: out += "\\qc"; break;
            case Align::Right: out += "\\qr"; break;
            case Align::Justify: out += "\\qj"; break;
            case Align::Left: break;
        }
        if (p.leftIndent) out += "\\li" + std::to_string(p.leftIndent);
        if (p.rightIndent) out += "\\ri" + std::to_string(p.rightIndent);
        if (p.firstIndent) out += "\\fi" + std::to_string(p.firstIndent);
        for (const TabStop& t : p.tabs) {
            // The kind goes before its \tx, which is the order the reader expects; a left stop has
            // no word.
            if (t.kind == 'r') out += "\\tqr";
            if (t.kind == 'c') out += "\\tqc";
            if (t.kind == 'd') out += "\\tqdec";
            out += "\\tx" + std::to_string(t.twips);
        }
        for (const Run& r : p.runs) {
            const CharFormat& f = r.format;
            // Resets the characters for every run, so a format of the run before does not leak
            // into this one.
            out += "\\plain";
            if (f.font >= 0) out += "\\f" + std::to_string(f.font);
            out += "\\fs" + std::to_string(f.halfPoints);
            if (f.bold) out += "\\b";
            if (f.italic) out += "\\i";
            if (f.underline) out += "\\ul";
            if (f.color) out += "\\cf" + std::to_string(f.color);
            // Ends the last control word. It is not part of the text, so a run that itself begins
            // with a space keeps that space.
            out += ' ';
            AppendEscaped(out, r.text);
        }
        // An open last paragraph gets no \par, so reading the result back gives the same ended
        // flag.
        if (p.ended) out += "\\par\n";
    }
    out += "}";
    return out;
}

}  // namespace plt_rtf
