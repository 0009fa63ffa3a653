// The RTF the program writes into its rich edit controls (reports and
// logs), read into a small document of paragraphs and formatted runs, and
// written back out for text that did not come as RTF. No Qt here, so the
// reader can be fuzzed on its own; richedit.cpp turns the document into
// what the screen shows. Private to platform/gui.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plt_rtf {

struct CharFormat {
    int font = -1;        // number in the font table; -1 = the default font
    int halfPoints = 24;  // \fs
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int color = 0;  // index into the colour table; 0 = automatic
    bool operator==(const CharFormat&) const = default;
};

struct Run {
    std::wstring text;  // '\t' for tabs, U+2028 for \line
    CharFormat format;
};

enum class Align { Left, Center, Right, Justify };

struct TabStop {
    int twips = 0;
    char kind = 'l';  // 'l', 'c', 'r', 'd' (decimal)
};

struct Paragraph {
    std::vector<Run> runs;
    Align align = Align::Left;
    std::vector<TabStop> tabs;
    int leftIndent = 0, rightIndent = 0, firstIndent = 0;  // twips
    bool ended = false;  // closed by \par (the text gets a line end)
};

struct Font {
    int number = 0;
    std::wstring name;
    int charset = -1;  // \fcharset, -1 when not given
};

struct Color {
    bool automatic = true;
    unsigned char r = 0, g = 0, b = 0;
};

struct Document {
    int codepage = 1252;  // \ansicpg
    int defaultFont = 0;  // \deff
    std::vector<Font> fonts;
    std::vector<Color> colors;
    std::vector<Paragraph> paragraphs;

    const Font* FindFont(int number) const;
    // The text as the control reports it: CR LF after every paragraph that
    // \par closed and for every \line.
    std::wstring PlainText() const;
};

// Whether the bytes start an RTF document ("{\rtf").
bool LooksLikeRtf(const char* data, size_t size);
// Reads what it understands and steps over the rest (unknown control words,
// \* destinations, pictures, fields' instructions); never fails on damaged
// input. False only when the bytes are no RTF at all.
bool Parse(const char* data, size_t size, Document* doc);
// A document of unformatted paragraphs, split at CR LF, CR or LF.
Document FromPlainText(const std::wstring& text);
// RTF for a document (used when the control holds text that came as plain
// text, which EM_STREAMOUT must still hand out as RTF).
std::string Write(const Document& doc);
// One byte of a Windows code page (1250 and 1252 are known; others read
// as 1252).
wchar_t DecodeByte(int codepage, unsigned char byte);

}  // namespace plt_rtf
