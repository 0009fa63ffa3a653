/*
 * Tests an INI document store from outside: values are set, saved, loaded and read back, and
 * malformed files or arguments must give fixed codes. Documents are reached through integer
 * handles, which Ini creates and frees around a test; LoadedIni also writes given bytes to a file
 * and loads it. String setters store quoted, escaped text that string getters decode again, while
 * LoadedIni::Raw() shows it as stored. The codes are 0 for success, -2 for a file that cannot be
 * opened, -3 for no section found, -5 for a bad argument, -10 for an unknown handle and -11 for a
 * failed lookup.
 */
#include "foundation/ini.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

// A document that is freed when the test ends.
struct Ini {
    int h = INI_Create();
    ~Ini() {
        if (h > 0) INI_Free(&h);
    }
};

// Members are destroyed in reverse order, so the document is freed before its directory goes. rc
// keeps the load result for the test to check, since ASSERT macros cannot be used in a
// constructor.
struct LoadedIni {
    vtest::TempDir dir;
    Ini ini;
    int rc;
    explicit LoadedIni(const std::string& bytes) {
        vtest::WriteFileBytes(dir.file("in.ini"), bytes);
        rc = INI_Load(ini.h, dir.wfile(L"in.ini").c_str());
    }
    std::string Raw(const char* section, const char* key) {
        IniKey* k = nullptr;
        return INI_FindKey(ini.h, section, key, &k) == 0 ? std::string(k->value) : std::string("<missing>");
    }
};

TEST(Ini, TypedValuesRoundTrip) {
    Ini ini;
    ASSERT_GT(ini.h, 0);
    ASSERT_EQ(INI_SetInt(ini.h, "Numbers", "Int", -42, 0), 0);
    ASSERT_EQ(INI_SetLong(ini.h, "Numbers", "Long", 2000000000L, 0), 0);
    ASSERT_EQ(INI_SetDouble(ini.h, "Numbers", "Double", 0.1, 0), 0);
    ASSERT_EQ(INI_SetDouble(ini.h, "Numbers", "Big", 1.5e-7, 0), 0);
    ASSERT_EQ(INI_SetBool(ini.h, "Flags", "On", 5, 0), 0);
    ASSERT_EQ(INI_SetBool(ini.h, "Flags", "Off", 0, 0), 0);
    ASSERT_EQ(INI_SetStringW(ini.h, "Texts", "Wide", L"a\nb\tc\"d' \\ \u0159\u20AC\x01", 0), 0);
    ASSERT_EQ(INI_SetString(ini.h, "Texts", "Narrow", "\x8A\xE8 x", 0), 0);
    ASSERT_EQ(INI_SetString(ini.h, "Texts", "Empty", "", 0), 0);

    vtest::TempDir dir;
    ASSERT_EQ(INI_Save(ini.h, dir.wfile(L"v.ini").c_str()), 0);
    // The file is UTF-8 with CRLF line ends and a blank line after each section, the last
    // included. The narrow bytes 8A E8 come out as U+0160 and U+010D, their meaning in
    // Windows-1250.
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("v.ini")),
              "[Numbers]\r\nInt = -42\r\nLong = 2000000000\r\nDouble = 0.1\r\nBig = 1.5E-07\r\n\r\n"
              "[Flags]\r\nOn = True\r\nOff = False\r\n\r\n"
              "[Texts]\r\nWide = \"a\\nb\\tc\\\"d\\' \\\\ \xC5\x99\xE2\x82\xAC\\x01\"\r\n"
              "Narrow = \"\xC5\xA0\xC4\x8D x\"\r\nEmpty = \"\"\r\n\r\n");

    Ini back;
    ASSERT_EQ(INI_Load(back.h, dir.wfile(L"v.ini").c_str()), 0);
    int i = 0;
    unsigned u = 0;
    double d = 0;
    EXPECT_EQ(INI_GetInt(back.h, "Numbers", "Int", &i), 0);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(INI_GetUInt(back.h, "Numbers", "Int", &u), 0);
    // -42 read as unsigned is 2^32 - 42 = 4294967254.
    EXPECT_EQ(u, 4294967254u);
    EXPECT_EQ(INI_GetInt(back.h, "Numbers", "Long", &i), 0);
    EXPECT_EQ(i, 2000000000);
    EXPECT_EQ(INI_GetDouble(back.h, "Numbers", "Double", &d), 0);
    EXPECT_DOUBLE_EQ(d, 0.1);
    EXPECT_EQ(INI_GetDouble(back.h, "Numbers", "Big", &d), 0);
    EXPECT_DOUBLE_EQ(d, 1.5e-7);
    EXPECT_EQ(INI_GetBool(back.h, "Flags", "On", &i), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(INI_GetBool(back.h, "Flags", "Off", &i), 0);
    EXPECT_EQ(i, 0);
    for (int pass = 0; pass < 2; ++pass) {  // reading twice gives the same text
        wchar_t w[64];
        // INI_Unescape decodes in place, so a getter must not run it on the stored text; the
        // second pass would show the change.
        ASSERT_EQ(INI_GetStringW(back.h, "Texts", "Wide", w, 64), 0);
        EXPECT_STREQ(w, L"a\nb\tc\"d' \\ \u0159\u20AC\x01");
    }
    char n[16];
    ASSERT_EQ(INI_GetString(back.h, "Texts", "Narrow", n, sizeof n), 0);
    EXPECT_STREQ(n, "\x8A\xE8 x");
    char* dup = nullptr;
    ASSERT_EQ(INI_DupString(back.h, "Texts", "Empty", &dup), 0);
    EXPECT_STREQ(dup, "");
    // The Dup getters hand over a block that the caller releases with free().
    free(dup);
    wchar_t* wdup = nullptr;
    ASSERT_EQ(INI_DupStringW(back.h, "Texts", "Narrow", &wdup), 0);
    EXPECT_STREQ(wdup, L"\u0160\u010D x");
    free(wdup);
}

TEST(Ini, BoolTexts) {
    LoadedIni in("[B]\na = False\nb = FALSE\nc = false\nd = 0\ne = no\nf = \"\"\ng = True\nh = fAlse\n");
    ASSERT_EQ(in.rc, 0);
    const struct {
        const char* key;
        int want;
    } cases[] = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 1}, {"f", 1}, {"g", 1}, {"h", 1}};
    // The texts False, FALSE, false and 0 read as false. The others are true: no, the mixed-case
    // fAlse, and also f, because its two quote characters are not removed before the comparison.
    for (const auto& c : cases) {
        int v = -1;
        EXPECT_EQ(INI_GetBool(in.ini.h, "B", c.key, &v), 0) << c.key;
        EXPECT_EQ(v, c.want) << c.key;
    }
}

TEST(Ini, LineRules) {
    LoadedIni in(
        "early = 1\n"
        "  [ Spaced Name ] trailing\n"
        "plain = first second\n"
        "\tindented\t=\tv\n"
        "novalue =\n"
        "noequals\n"
        "= orphan\n"
        "quoted = \"a b\" rest\n"
        "apos = 'x\\'y'\n"
        "mixed = \"a'\n"
        "unclosed = \"abc\n"
        ";comment = c\n"
        "dup = 1\n"
        "dup = 2\n"
        "esc = \"a\\\\\" tail\"\n"
        "[]\n"
        "lost = 1\n"
        "[Next]\n"
        "k=v\n"
        "[ Spaced Name ]\n"
        "dup = 3\n");
    ASSERT_EQ(in.rc, 0);
    const struct {
        const char* section;
        const char* key;
        const char* raw;
    } cases[] = {
        {" Spaced Name ", "early", "<missing>"},
        {" Spaced Name ", "plain", "first"},
        {" Spaced Name ", "indented", "v"},
        {" Spaced Name ", "novalue", "<missing>"},
        {" Spaced Name ", "noequals", "<missing>"},
        {" Spaced Name ", "quoted", "\"a b\""},
        {" Spaced Name ", "apos", "'x\\'y'"},
        {" Spaced Name ", "mixed", "<missing>"},
        {" Spaced Name ", "unclosed", "<missing>"},
        {" Spaced Name ", ";comment", "c"},
        {" Spaced Name ", "dup", "1"},
        {" Spaced Name ", "esc", "\"a\\\\\""},
        {" Spaced Name ", "lost", "<missing>"},
        {"Next", "k", "v"},
        {"Next", "lost", "<missing>"},
    };
    // A key before the first header or after the empty one belongs to no section and is dropped.
    // An unquoted value ends at a blank, a quoted one at the next unescaped quote of the same
    // kind, so "a' never closes. In esc the two backslashes form an escaped pair, so the quote
    // after them ends the value. A semicolon starts an ordinary key, and the first dup wins, even
    // over the later section of the same name.
    for (const auto& c : cases) EXPECT_EQ(in.Raw(c.section, c.key), c.raw) << c.key;

    int v = 0;
    EXPECT_EQ(INI_GetInt(in.ini.h, " Spaced Name ", "novalue", &v), -11);
    char buf[16];
    ASSERT_EQ(INI_GetString(in.ini.h, " Spaced Name ", "apos", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "x'y");
    ASSERT_EQ(INI_GetString(in.ini.h, " Spaced Name ", "quoted", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a b");
    IniDocument* doc = nullptr;
    ASSERT_EQ(INI_GetDoc(in.ini.h, &doc), 0);
    // Two names make three sections: the repeated header is counted again, while lookups answer
    // from the first.
    EXPECT_EQ(doc->count, 3);
}

TEST(Ini, CrLfAndLfFilesReadAlike) {
    const std::string lf = "[S]\nname = \"x y\"\nnum = 12\n\n[T]\nz = 1";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {lf, crlf}) {
        LoadedIni in(text);
        ASSERT_EQ(in.rc, 0);
        EXPECT_EQ(in.Raw("S", "name"), "\"x y\"");
        EXPECT_EQ(in.Raw("S", "num"), "12");
        EXPECT_EQ(in.Raw("T", "z"), "1");  // last line without a line end
    }
}

TEST(Ini, LongLinesAreReadInPieces) {
    // A 1023-character piece is a line of its own; the rest is the next line.
    std::string filler(1023 - 7, 'a');
    LoadedIni in("[S]\nlong = " + filler + "tail = 7\n");
    ASSERT_EQ(in.rc, 0);
    EXPECT_EQ(in.Raw("S", "long"), filler);
    EXPECT_EQ(in.Raw("S", "tail"), "7");

    // The opening quote has no partner within its own piece, so k is dropped; the load still
    // succeeds because the header was read.
    std::string huge = "[S]\nk = \"" + std::string(100000, 'q') + "\"\n";
    LoadedIni h(huge);
    EXPECT_EQ(h.rc, 0);
    EXPECT_EQ(h.Raw("S", "k"), "<missing>");
}

TEST(Ini, LoadResults) {
    struct Case {
        const char* name;
        std::string bytes;
        int rc;
    };
    // Entries with a NUL inside pass their length, 12 or 9, because the NUL would otherwise end
    // the string. It also ends the line for the parser: [a loses its closing bracket, and that
    // load succeeds through the [b] that follows.
    const Case cases[] = {
        {"empty", "", -3},
        {"keys only", "a = 1\nb = 2\n", -3},
        {"bad header", "[\n[]\n]x[\n", -3},
        {"binary", std::string("\0\xFF[\0]\n\x01=\x02\n[a", 12), -3},
        {"NUL inside header line", std::string("[a\0]\n[b]\n", 9), 0},
        {"one section", "[a]", 0},
    };
    for (const Case& c : cases) {
        LoadedIni in(c.bytes);
        EXPECT_EQ(in.rc, c.rc) << c.name;
    }
    Ini ini;
    vtest::TempDir dir;
    EXPECT_EQ(INI_Load(ini.h, dir.wfile(L"missing.ini").c_str()), -2);
    EXPECT_EQ(INI_Load(ini.h, nullptr), -5);
    EXPECT_EQ(INI_ParseFile(nullptr, dir.wfile(L"missing.ini").c_str()), -5);
    // The file is absent too, yet the code is -10 and not -2: the handle is checked before the
    // file is opened.
    EXPECT_EQ(INI_Load(987654, dir.wfile(L"missing.ini").c_str()), -10);
}

TEST(Ini, SavedLayoutAndOverwrite) {
    Ini ini;
    // The last argument tells whether an existing value is replaced; with 0 the old one stays and
    // the call still answers 0.
    ASSERT_EQ(INI_SetValue(ini.h, "A", "k", "1", 0), 0);
    ASSERT_EQ(INI_SetValue(ini.h, "A", "k", "2", 0), 0);  // kept
    ASSERT_EQ(INI_SetValue(ini.h, "B", "x", "y", 1), 0);
    ASSERT_EQ(INI_SetValue(ini.h, "A", "m", "3", 1), 0);
    ASSERT_EQ(INI_SetValue(ini.h, "B", "x", "z", 1), 0);  // replaced
    vtest::TempDir dir;
    ASSERT_EQ(INI_Save(ini.h, dir.wfile(L"o.ini").c_str()), 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("o.ini")), "[A]\r\nk = 1\r\nm = 3\r\n\r\n[B]\r\nx = z\r\n\r\n");

    // An unknown handle leaves an existing file untouched.
    EXPECT_EQ(INI_Save(987654, dir.wfile(L"o.ini").c_str()), -10);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("o.ini")), "[A]\r\nk = 1\r\nm = 3\r\n\r\n[B]\r\nx = z\r\n\r\n");
    EXPECT_EQ(INI_Save(ini.h, nullptr), -5);
    EXPECT_EQ(INI_Save(ini.h, dir.wfile(L"no/such/o.ini").c_str()), -2);
}

TEST(Ini, ArgumentAndLookupCodes) {
    Ini ini;
    ASSERT_EQ(INI_SetInt(ini.h, "S", "k", 7, 0), 0);
    int v = 99;
    double d = 5;
    char buf[8];
    wchar_t wbuf[8];
    char* dup = nullptr;
    // A braced list is evaluated left to right, so the first call sets v to 7 and the checks after
    // the loop show that the failing calls left v, d and dup alone. A null argument is reported
    // before an unknown handle, hence -5 from INI_FindSection, which gets both.
    const struct {
        const char* name;
        int got;
        int want;
    } cases[] = {
        {"ok", INI_GetInt(ini.h, "S", "k", &v), 0},
        {"null out", INI_GetInt(ini.h, "S", "k", nullptr), -5},
        {"null section", INI_GetDouble(ini.h, nullptr, "k", &d), -5},
        {"null key", INI_GetBool(ini.h, "S", nullptr, &v), -5},
        {"zero handle", INI_GetInt(0, "S", "k", &v), -5},
        {"unknown handle", INI_GetInt(987654, "S", "k", &v), -10},
        {"no section", INI_GetInt(ini.h, "T", "k", &v), -11},
        {"no key", INI_GetDouble(ini.h, "S", "q", &d), -11},
        {"zero size", INI_GetString(ini.h, "S", "k", buf, 0), -5},
        {"wide null buffer", INI_GetStringW(ini.h, "S", "k", nullptr, 8), -5},
        {"dup unknown", INI_DupString(987654, "S", "k", &dup), -10},
        {"set null value", INI_SetValue(ini.h, "S", "k", nullptr, 1), -5},
        {"set zero handle", INI_SetInt(0, "S", "k", 1, 1), -5},
        {"set unknown", INI_SetBool(987654, "S", "k", 1, 1), -10},
        {"set string null", INI_SetString(ini.h, "S", "k", nullptr, 1), -5},
        {"find section", INI_FindSection(987654, "S", nullptr), -5},
        {"doc unknown", INI_GetDoc(987654, nullptr), -5},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(v, 7);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(dup, nullptr);
    (void)wbuf;

    // Plain numbers read as strings, and cut into a small buffer.
    ASSERT_EQ(INI_SetValue(ini.h, "S", "t", "\"abcdefghij\"", 0), 0);
    ASSERT_EQ(INI_GetString(ini.h, "S", "t", buf, sizeof buf), 0);
    // The quotes are dropped before the cut: 8 bytes hold seven letters and the terminator, and 4
    // wide characters hold three. A cut text still counts as success.
    EXPECT_STREQ(buf, "abcdefg");
    ASSERT_EQ(INI_GetStringW(ini.h, "S", "t", wbuf, 4), 0);
    EXPECT_STREQ(wbuf, L"abc");
    ASSERT_EQ(INI_GetString(ini.h, "S", "k", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "7");
}

TEST(Ini, IntegerText) {
    Ini ini;
    const struct {
        const char* text;
        int value;
    } cases[] = {{"12", 12}, {"  -7x", -7}, {"+3", 3}, {"abc", 0}, {"\"5\"", 0}, {"4294967297", 1}, {"-", 0}};
    // Leading blanks, a sign and digits are read up to the first other character. Text without
    // digits there gives 0 and still succeeds, as does "5" with its quotes on. 4294967297 is 2^32
    // + 1 and keeps its low 32 bits, 1.
    for (const auto& c : cases) {
        ASSERT_EQ(INI_SetValue(ini.h, "S", "k", c.text, 1), 0);
        int v = -99;
        EXPECT_EQ(INI_GetInt(ini.h, "S", "k", &v), 0);
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(Ini, HandleChain) {
    // Handles are positive, distinct while live, and the last one issued is
    // issued again once its document is gone.
    int a = INI_Create();
    int b = INI_Create();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_NE(a, b);
    ASSERT_EQ(INI_SetValue(a, "S", "k", "first", 0), 0);
    ASSERT_EQ(INI_SetValue(b, "S", "k", "second", 0), 0);
    // INI_Free sets the caller's variable to 0, so the number is kept here to be tried again
    // later. INI_Free answers such a stale handle with -5, whereas a lookup gives -10.
    const int freed = b;
    EXPECT_EQ(INI_Free(&b), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(INI_Free(&b), -5);
    int stale = freed;
    EXPECT_EQ(INI_Free(&stale), -5);
    EXPECT_EQ(INI_Free(nullptr), -5);
    IniKey* k = nullptr;
    ASSERT_EQ(INI_FindKey(a, "S", "k", &k), 0);
    EXPECT_STREQ(k->value, "first");
    EXPECT_EQ(INI_FindKey(freed, "S", "k", &k), -10);

    int c = INI_Create();
    EXPECT_EQ(c, freed);
    // -11 instead of -10 shows that the reissued handle is known but its document starts empty.
    EXPECT_EQ(INI_FindKey(c, "S", "k", &k), -11);
    int d = INI_Create();
    EXPECT_NE(d, a);
    EXPECT_NE(d, c);
    // Freeing the first of the chain keeps the others reachable.
    EXPECT_EQ(INI_Free(&a), 0);
    ASSERT_EQ(INI_SetValue(d, "S", "k", "d", 0), 0);
    ASSERT_EQ(INI_FindKey(d, "S", "k", &k), 0);
    EXPECT_EQ(INI_Free(&c), 0);
    EXPECT_EQ(INI_Free(&d), 0);
}

TEST(Ini, Escapes) {
    struct Case {
        const char* raw;
        const char* escaped;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"q\"a'b\\", "q\\\"a\\'b\\\\"},
        {"\a\b\t\n\f\r", "\\a\\b\\t\\n\\f\\r"},
        {"\x01\x1B\x7F\xC5\x99", "\\x01\\x1B\x7F\xC5\x99"},
    };
    for (const Case& c : cases) {
        // Lengths leave out the terminator. Control characters without a letter of their own
        // become \x and two hex digits, while 7F and the bytes above it pass unchanged, which
        // keeps UTF-8 text intact.
        EXPECT_EQ(INI_EscapedLength(c.raw), strlen(c.escaped)) << c.raw;
        char out[64];
        EXPECT_EQ(INI_Escape(c.raw, out, sizeof out), strlen(c.escaped));
        EXPECT_STREQ(out, c.escaped);
        EXPECT_STREQ(INI_Unescape(out), c.raw);
    }
    // A small buffer never splits an escape.
    char small[4];
    // The escaped text needs five characters. After the a only two more fit before the terminator,
    // so the four-character escape is left out whole and the length returned is 1.
    EXPECT_EQ(INI_Escape("a\x01", small, sizeof small), 1u);
    EXPECT_STREQ(small, "a");

    // The fields swap roles: raw holds escaped text and escaped the decoded result. \x takes at
    // most two hex digits, so \x4G is byte 04 and then G; octal 777 is 511, cut to FF. Unknown
    // escapes stay as written, and a decoded NUL ends the text.
    const Case decode[] = {
        {"\\x41\\X4a\\x4G", "AJ\x04G"},
        {"\\101\\60\\7x", "A0\ax"},
        {"\\q\\", "\\q\\"},
        {"\\x", "\\x"},
        {"a\\0b", "a"},
        {"a\\x00b", "a"},
        {"\\\\n", "\\n"},
        {"\\777", "\xFF"},
    };
    for (const Case& c : decode) {
        std::string s = c.raw;
        EXPECT_STREQ(INI_Unescape(s.data()), c.escaped) << c.raw;
    }
}

TEST(Ini, QuotesAreDroppedOnlyFromBothEnds) {
    Ini ini;
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {{"\"ab\"", "ab"}, {"'ab\"", "ab"}, {"\"", "\""}, {"\"ab", "\"ab"}, {"''", ""}, {"a\\tb", "a\tb"}};
    // Quotes go when the first and last characters are both quotes, even of different kinds,
    // though the file parser wants a matching pair. A lone quote cannot be both ends, so it stays.
    // Escapes are decoded even without quotes.
    for (const auto& c : cases) {
        ASSERT_EQ(INI_SetValue(ini.h, "S", "k", c.stored, 1), 0);
        char buf[16];
        ASSERT_EQ(INI_GetString(ini.h, "S", "k", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.read) << c.stored;
    }
}

}  // namespace
