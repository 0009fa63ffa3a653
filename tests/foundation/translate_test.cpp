/*
 * Checks the wide-character translation layer over gettext, the parsing and listing of locale
 * names, and a strict conversion between wide text and UTF-8. Tests on the fixture need the
 * catalogues bound and a language chosen before a lookup; they start in German and switch
 * language, default domain or folder as they go. Locale, LANGUAGE and the gettext bindings belong
 * to the whole process, so a test that changes them midway puts them back or relies on the next
 * set-up. The table and UTF-8 tests use plain TEST because they need no catalogue. Many checks
 * compare pointers, since a missing translation must return the caller's own text.
 */
#include "foundation/translate.h"

#include <gtest/gtest.h>

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

// GNU gettext's own counter of catalogue changes. Raising it makes gettext drop the answers it has
// cached, so a new LANGUAGE value takes effect within the running process.
extern "C" int _nl_msg_cat_cntr;

namespace {

// Binds the test catalogues the way start-up binds the installed ones.
class Translate : public ::testing::Test {
protected:
    // The locale comes first, then the bindings, then the default domain, and German last, so the
    // lookups of a test begin from the same state whatever the test before it left bound or
    // selected.
    void SetUp() override {
        // gettext ignores LANGUAGE while LC_MESSAGES is "C".
        ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
        ASSERT_NE(nullptr, std::setlocale(LC_MESSAGES, "C.UTF-8"));
        for (const char* domain : {TR_DOMAIN_PROGRAM, TR_DOMAIN_DEVICES}) {
            ASSERT_NE(nullptr, bindtextdomain(domain, VELTAR_TEST_LOCALE_DIR));
            // With this codeset gettext's char pointer really points at wchar_t data, so a
            // translation can be returned as wide text without converting it.
            ASSERT_NE(nullptr, bind_textdomain_codeset(domain, "WCHAR_T"));
        }
        ASSERT_NE(nullptr, textdomain(TR_DOMAIN_PROGRAM));
        UseLanguage("de");
    }
    // LANGUAGE outlives the fixture object, so it is set to English, for which lookups give the
    // keys themselves.
    void TearDown() override { UseLanguage("en"); }

    // Both steps are needed: the environment variable names the language, and the counter makes
    // gettext look at it again. The variable alone could leave a text already looked up in the old
    // language.
    static void UseLanguage(const char* language) {
        setenv("LANGUAGE", language, 1);
        ++_nl_msg_cat_cntr;
    }
};

TEST_F(Translate, KnownKeyGivesWideTranslation) {
    EXPECT_STREQ(L"Fehler", TR_GetTextW(L"Error"));
    EXPECT_STREQ(L"\u00D6ffnen", TR_GetTextW(L"Open"));
    const wchar_t* t = TR_GetTextW(L"Measured data");
    EXPECT_STREQ(L"Messdaten", t);
    // gettext hands out char pointers, which promise no alignment; reading one as wchar_t needs an
    // address that is a multiple of alignof(wchar_t).
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(t) % alignof(wchar_t));
}

// EXPECT_EQ on two wchar_t pointers compares addresses, not characters, so these checks fail if an
// equal copy of the text is returned.
TEST_F(Translate, MissingKeyGivesTheCallersPointer) {
    const wchar_t* text = L"No such text in any catalogue";
    EXPECT_EQ(text, TR_GetTextW(text));
    EXPECT_EQ(text, TR_DGetTextW(TR_DOMAIN_DEVICES, text));
    // An untranslated entry counts as missing.
    const wchar_t* lamp = L"Lamp";
    EXPECT_EQ(lamp, TR_GetTextW(lamp));
}

// Three outcomes are kept apart: null gives null, empty text gives the caller's pointer, and text
// that is not valid Unicode gives null with an error code. A caller may therefore get null even
// for a non-null text.
TEST_F(Translate, NullEmptyAndUnconvertibleTexts) {
    EXPECT_EQ(nullptr, TR_GetTextW(nullptr));
    const wchar_t* empty = L"";
    EXPECT_EQ(empty, TR_GetTextW(empty));  // not the catalogue header
    EXPECT_EQ(empty, TR_DGetTextW(TR_DOMAIN_DEVICES, empty));
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    // Cleared first so that the code read below can only come from the failing lookup.
    SetLastError(0);
    EXPECT_EQ(nullptr, TR_GetTextW(surrogate));
    EXPECT_EQ(DWORD{ERROR_NO_UNICODE_TRANSLATION}, GetLastError());
    // 0x110000 is one past the last Unicode code point, 0x10FFFF.
    const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(nullptr, TR_GetTextW(beyond));
}

// A null domain means the default one chosen with textdomain. "Lamp" and "Wavelength" are
// translated in the devices' domain and "Error" in the program's, so a lookup that mixed up the
// domains would show in either direction.
TEST_F(Translate, DomainsAreSeparate) {
    EXPECT_STREQ(L"Lampe", TR_DGetTextW(TR_DOMAIN_DEVICES, L"Lamp"));
    EXPECT_STREQ(L"Lampe", TR_TranslateDevText(L"Lamp"));
    EXPECT_STREQ(L"Wellenl\u00E4nge", TR_TranslateDevText(L"Wavelength"));
    EXPECT_STREQ(L"Fehler", TR_DGetTextW(nullptr, L"Error"));
    EXPECT_STREQ(L"Fehler", TR_DGetTextW(TR_DOMAIN_PROGRAM, L"Error"));
    const wchar_t* error = L"Error";
    EXPECT_EQ(error, TR_TranslateDevText(error));
    const wchar_t* wavelength = L"Wavelength";
    EXPECT_EQ(wavelength, TR_GetTextW(wavelength));
    EXPECT_EQ(error, TR_DGetTextW("unbound_domain", error));
}

// Neither Italian nor English has a catalogue here. The keys are the English texts, so returning
// the key is already the right English answer.
TEST_F(Translate, MissingCatalogueFallsBackToEnglish) {
    UseLanguage("it");
    const wchar_t* open = L"Open";
    EXPECT_EQ(open, TR_GetTextW(open));
    EXPECT_EQ(open, TR_TranslateDevText(open));
    UseLanguage("en");
    EXPECT_EQ(open, TR_GetTextW(open));
}

// LANGUAGE may hold a list in order of preference: "it:fr" finds nothing for Italian and goes on
// to French, giving "Ouvrir". German appears twice to show that returning to an earlier language
// works too.
TEST_F(Translate, LanguageSwitchAtRunTime) {
    struct {
        const char* language;
        const wchar_t* open;
    } steps[] = {{"de", L"\u00D6ffnen"}, {"fr", L"Ouvrir"}, {"en", L"Open"}, {"de", L"\u00D6ffnen"},
                 {"it:fr", L"Ouvrir"}};
    for (const auto& s : steps) {
        UseLanguage(s.language);
        EXPECT_STREQ(s.open, TR_GetTextW(L"Open")) << s.language;
    }
    // French has no devices' catalogue: its texts fall back to English.
    UseLanguage("fr");
    EXPECT_STREQ(L"Lamp", TR_TranslateDevText(L"Lamp"));
}

// Answers are remembered between lookups; each way the catalogues in use
// can change makes the next lookup answer for the new ones.
TEST_F(Translate, RememberedAnswersFollowEveryChange) {
    const wchar_t* first = TR_GetTextW(L"Open");
    EXPECT_STREQ(L"\u00D6ffnen", first);
    // The repeated lookup must give the same address, not merely equal text.
    EXPECT_EQ(first, TR_GetTextW(L"Open"));
    EXPECT_EQ(L"Lamp", std::wstring(TR_GetTextW(L"Lamp")));

    // gettext ignores LANGUAGE under the "C" messages locale.
    ASSERT_NE(nullptr, std::setlocale(LC_MESSAGES, "C"));
    // One variable is kept for the later lookups because two equal literals need not share an
    // address, and the untranslated cases compare pointers.
    const wchar_t* open = L"Open";
    EXPECT_EQ(open, TR_GetTextW(open));
    ASSERT_NE(nullptr, std::setlocale(LC_MESSAGES, "C.UTF-8"));
    EXPECT_STREQ(L"\u00D6ffnen", TR_GetTextW(open));

    // Another default domain: "Lamp" is translated in the devices' one only.
    ASSERT_NE(nullptr, textdomain(TR_DOMAIN_DEVICES));
    EXPECT_STREQ(L"Lampe", TR_GetTextW(L"Lamp"));
    ASSERT_NE(nullptr, textdomain(TR_DOMAIN_PROGRAM));
    EXPECT_STREQ(L"Lamp", TR_GetTextW(L"Lamp"));

    // The program's catalogues bound to a folder without any.
    ASSERT_NE(nullptr, bindtextdomain(TR_DOMAIN_PROGRAM, "/nonexistent-locale-folder"));
    EXPECT_EQ(open, TR_GetTextW(open));
    // Binding the folder again must also bring the translation back; the "nothing found" answer
    // from the line before must not stick.
    ASSERT_NE(nullptr, bindtextdomain(TR_DOMAIN_PROGRAM, VELTAR_TEST_LOCALE_DIR));
    EXPECT_STREQ(L"\u00D6ffnen", TR_GetTextW(open));

    UseLanguage("fr");
    EXPECT_STREQ(L"Ouvrir", TR_GetTextW(open));
}

// A text without translation comes back as the caller's own pointer, also
// when the same text was asked for before from another place.
TEST_F(Translate, RememberedMissingTextGivesEachCallerItsOwnPointer) {
    const std::wstring a = L"Nothing translates this text", b = a;
    // Precondition of the test: equal text in two separate buffers. If they shared one address,
    // the checks below could not tell the callers apart.
    ASSERT_NE(a.c_str(), b.c_str());
    // The second round meets texts already asked for, when a remembered answer could wrongly carry
    // the first caller's pointer.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(a.c_str(), TR_GetTextW(a.c_str()));
        EXPECT_EQ(b.c_str(), TR_GetTextW(b.c_str()));
        EXPECT_EQ(b.c_str(), TR_DGetTextW(TR_DOMAIN_DEVICES, b.c_str()));
    }
}

TEST_F(Translate, LookupsFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // A thread writes only its own element of failures, and the vector is not resized
        // meanwhile, so no lock is needed. The counts are read after the joins.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                if (std::wcscmp(TR_GetTextW(L"Error"), L"Fehler") != 0) ++failures[t];
                if (std::wcscmp(TR_TranslateDevText(L"Lamp"), L"Lampe") != 0) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(0, f);
}

// The narrow text is the lookup key and the wide one is the fallback, returned as the same pointer
// when nothing is found. A null or empty key also goes to the fallback instead of the catalogue
// header.
TEST_F(Translate, FixedTexts) {
    const wchar_t* english = L"Error";
    EXPECT_STREQ(L"Fehler", TR_FixedTextW(nullptr, "Error", english));
    EXPECT_STREQ(L"Lampe", TR_FixedTextW(TR_DOMAIN_DEVICES, "Lamp", L"Lamp"));
    const wchar_t* other = L"Not translated";
    EXPECT_EQ(other, TR_FixedTextW(nullptr, "Not translated", other));
    EXPECT_EQ(other, TR_FixedTextW(nullptr, "", other));
    EXPECT_EQ(other, TR_FixedTextW(nullptr, nullptr, other));
}

// A null text is a valid case and gives the bare error phrase. The expected texts contain "Fehler"
// because the fixture selects German.
struct ErrorTextCase {
    const wchar_t* text;
    DWORD code;
    const wchar_t* expected;
};

// A text with exactly one integer conversion takes the code in its place; other texts stay as they
// are and get the phrase appended. "%%" does not count as a conversion, so "%%d %lu" with 9 gives
// "%d 9". An empty text keeps the separating space, a null one has none. "%d" reads the code as
// signed, so 0xFFFFFFFF prints as -1.
TEST_F(Translate, ErrorTextTable) {
    const ErrorTextCase cases[] = {
        {nullptr, 5, L"Fehler 5."},
        {L"Cannot write the file", 2, L"Cannot write the file Fehler 2."},
        {L"Code %lu here", 7, L"Code 7 here"},
        {L"%d", 0xFFFFFFFFu, L"-1"},
        {L"0x%04X", 0x1F, L"0x001F"},
        {L"%%d %lu", 9, L"%d 9"},
        // Not a format of one integer: shown as plain text.
        {L"%s failed", 3, L"%s failed Fehler 3."},
        {L"%d and %d", 3, L"%d and %d Fehler 3."},
        {L"50%", 4, L"50% Fehler 4."},
        {L"%*d", 4, L"%*d Fehler 4."},
        {L"", 6, L" Fehler 6."},
    };
    for (const auto& c : cases) {
        wchar_t buffer[512];
        const int n = TR_FormatErrorText(c.text, c.code, buffer, 512);
        EXPECT_STREQ(c.expected, buffer) << (c.text ? c.text : L"(null)");
        // The result counts characters without the terminator.
        EXPECT_EQ(static_cast<int>(std::wcslen(c.expected)), n);
    }
}

// The format check has to work on the translated text, since a translation brings its own
// conversions.
TEST_F(Translate, ErrorTextFromCatalogueFormats) {
    wchar_t buffer[256];
    TR_FormatErrorText(TR_GetTextW(L"Cannot open port (error %lu)."), 5, buffer, 256);
    EXPECT_STREQ(L"Port kann nicht ge\u00F6ffnet werden (Fehler 5).", buffer);
    // A translated "%s" must not be fed the code as a string.
    TR_FormatErrorText(TR_GetTextW(L"Write failed: %s"), 5, buffer, 256);
    EXPECT_STREQ(L"Schreiben fehlgeschlagen: %s Fehler 5.", buffer);
}

TEST_F(Translate, ErrorTextLimitsAndBuffer) {
    const std::wstring longText(300, L'x');
    wchar_t buffer[400];
    TR_FormatErrorText(longText.c_str(), 1, buffer, 400);
    // The text is cut to 244 characters before the phrase is added: 244 plus the 10 of " Fehler
    // 1." makes 254, although the buffer has room for 400. The phrase with the code therefore
    // survives a long text.
    EXPECT_EQ(std::wstring(244, L'x') + L" Fehler 1.", buffer);

    wchar_t small[5];
    // The result is the full length, as with snprintf, not what was stored: 10 is returned while
    // four characters and the terminator fit. A result not below the buffer size means the text
    // was cut.
    EXPECT_EQ(10, TR_FormatErrorText(nullptr, 12, small, 5));  // "Fehler 12."
    EXPECT_STREQ(L"Fehl", small);
    EXPECT_EQ(-1, TR_FormatErrorText(nullptr, 12, nullptr, 5));
    EXPECT_EQ(-1, TR_FormatErrorText(nullptr, 12, small, 0));

    UseLanguage("en");
    // The largest 32-bit code must print unsigned in the appended phrase.
    TR_FormatErrorText(L"Oops", 4294967295u, buffer, 400);
    EXPECT_STREQ(L"Oops Error 4294967295.", buffer);
}

// ---- Locale names and tables ------------------------------------------------

constexpr DWORD kDe = 32, kEn = 37, kFr = 47, kMo = 106;  // language rows
constexpr DWORD kDE = 54, kGB = 74;                       // country rows

struct LocaleCase {
    const wchar_t* name;
    int result;
    // The country row is in the upper 16 bits and the language row in the lower: de_DE is (54 <<
    // 16) | 32, or 0x00360020. An upper half of 0xFFFF means no country. Checked only when result
    // is 1.
    DWORD code;
};

// An unknown language makes the parse fail, while a missing or unknown country only leaves the
// upper half at 0xFFFF: "fr_XX" still gives French.
TEST(TranslateTables, ParseLocaleNameTable) {
    const LocaleCase cases[] = {
        {L"de_DE", 1, (kDE << 16) | kDe},
        {L"de", 1, 0xFFFF0000u | kDe},
        {L"en_GB", 1, (kGB << 16) | kEn},
        {L"de_DE.UTF-8", 1, (kDE << 16) | kDe},
        {L"fr_XX", 1, 0xFFFF0000u | kFr},  // unknown country
        {L"de_", 1, 0xFFFF0000u | kDe},    // no country characters to read
        {L"de_D", 1, 0xFFFF0000u | kDe},
        {L"deXYZ", 1, 0xFFFF0000u | kDe},  // five characters, no '_'
        {L"mo", 1, 0xFFFF0000u | kMo},     // withdrawn but listed
        {L"xx", 0, 0},
        {L"DE", 0, 0},                     // codes are case-sensitive
        {L"de_de", 1, 0xFFFF0000u | kDe},
        {L"d", 0, 0},
        {L"", 0, 0},
        {L"deu", 0, 0},
        {L"de@euro", 0, 0},
        {L"..", 0, 0},
        {L"LC_MESSAGES", 0, 0},
    };
    for (const auto& c : cases) {
        // A filler value, so that a successful parse that forgets to store its code is noticed.
        DWORD code = 0xDEADBEEF;
        EXPECT_EQ(c.result, TR_ParseLocaleName(c.name, &code)) << c.name;
        if (c.result) {
            EXPECT_EQ(c.code, code) << c.name;
        }
    }
    EXPECT_EQ(0, TR_ParseLocaleName(nullptr, nullptr));
    // The output pointer is optional; without it the call just tells whether the name is accepted.
    EXPECT_EQ(1, TR_ParseLocaleName(L"de", nullptr));
}

// The second argument chooses the column: 0 for the two-letter code, 1 for the English name. Valid
// rows are 0 to 184 for languages and 0 to 238 for countries; a row outside them gives null.
// Adding or removing a row shifts the numbers used in locale codes.
TEST(TranslateTables, LanguageAndCountryNames) {
    EXPECT_STREQ(L"aa", TR_GetLanguageName(0, 0));
    EXPECT_STREQ(L"Afar", TR_GetLanguageName(0, 1));
    EXPECT_STREQ(L"zu", TR_GetLanguageName(184, 0));
    EXPECT_STREQ(L"Zulu", TR_GetLanguageName(184, 1));
    EXPECT_STREQ(L"German", TR_GetLanguageName(kDe, 1));
    EXPECT_STREQ(L"Moldavian", TR_GetLanguageName(kMo, 1));
    EXPECT_EQ(nullptr, TR_GetLanguageName(185, 0));
    EXPECT_EQ(nullptr, TR_GetLanguageName(-1, 1));

    EXPECT_STREQ(L"AD", TR_GetCountryName(0, 0));
    EXPECT_STREQ(L"Andorra", TR_GetCountryName(0, 1));
    EXPECT_STREQ(L"ZW", TR_GetCountryName(238, 0));
    EXPECT_STREQ(L"Germany", TR_GetCountryName(kDE, 1));
    EXPECT_STREQ(L"Britain (UK)", TR_GetCountryName(kGB, 1));
    EXPECT_EQ(nullptr, TR_GetCountryName(239, 0));
    EXPECT_EQ(nullptr, TR_GetCountryName(-5, 0));

    std::set<std::wstring> countries;
    for (int i = 0; i < 239; ++i) countries.insert(TR_GetCountryName(i, 0));
    for (const wchar_t* kept : {L"AN", L"CS", L"TL"}) EXPECT_EQ(1u, countries.count(kept)) << kept;
    for (const wchar_t* later : {L"AX", L"GG", L"IM", L"JE", L"ME", L"RS", L"BL", L"MF", L"BQ", L"CW", L"SX", L"SS"})
        EXPECT_EQ(0u, countries.count(later)) << later;
    // The position in the sorted set equals the table row only because the table itself is in
    // strict code order, which the next test checks.
    EXPECT_STREQ(L"Korea (North)", TR_GetCountryName(static_cast<int>(std::distance(
                                                         countries.begin(), countries.find(L"KP"))),
                                                     1));
}

// Comparing neighbours is enough to prove the whole order, and "less than" also rules out
// duplicate codes.
TEST(TranslateTables, TablesAreInStrictCodeOrder) {
    for (int i = 1; i < 185; ++i)
        EXPECT_LT(std::wcscmp(TR_GetLanguageName(i - 1, 0), TR_GetLanguageName(i, 0)), 0) << i;
    for (int i = 1; i < 239; ++i)
        EXPECT_LT(std::wcscmp(TR_GetCountryName(i - 1, 0), TR_GetCountryName(i, 0)), 0) << i;
    for (int i = 0; i < 185; ++i) EXPECT_EQ(2u, std::wcslen(TR_GetLanguageName(i, 0))) << i;
    for (int i = 0; i < 239; ++i) EXPECT_EQ(2u, std::wcslen(TR_GetCountryName(i, 0))) << i;
}

// Six entries qualify but five codes are expected: "de_DE" and "de_DE.UTF-8" give the same one,
// which must be listed once. "en_ZZ" counts as English without a country.
TEST(TranslateTables, ListLocaleFolders) {
    vtest::TempDir dir;
    for (const char* sub : {"de", "de_DE", "de_DE.UTF-8", "fr", "xx", "LC_MESSAGES", "en_ZZ", "C"})
        ASSERT_EQ(0, mkdir(dir.file(sub).c_str(), 0755)) << sub;
    vtest::WriteFileBytes(dir.file("it"), "not a folder");
    ASSERT_EQ(0, symlink(dir.file("fr").c_str(), dir.file("es_ES").c_str()));  // a linked catalogue counts
    ASSERT_EQ(0, symlink(dir.file("it").c_str(), dir.file("pt").c_str()));     // a link to a file does not

    // The folder must work with and without a trailing slash.
    for (const std::wstring& folder : {dir.wpath(), dir.wpath() + L"/"}) {
        DWORD* codes = nullptr;
        const int n = TR_ListLocaleFolders(folder.c_str(), &codes);
        ASSERT_EQ(5, n);
        ASSERT_NE(nullptr, codes);
        // Compared as a set, so the order of the listed codes is left open. With n being 5 as
        // well, five distinct values prove that the array has no duplicates.
        const std::set<DWORD> found(codes, codes + n);
        DWORD esES = 0;
        ASSERT_EQ(1, TR_ParseLocaleName(L"es_ES", &esES));
        const std::set<DWORD> expected = {0xFFFF0000u | kDe, (kDE << 16) | kDe, 0xFFFF0000u | kFr,
                                          0xFFFF0000u | kEn, esES};
        EXPECT_EQ(expected, found);
        // The array belongs to the caller and is released with free.
        std::free(codes);
    }
}

// An empty folder and a missing one look the same to the caller: zero, with the output set to
// null, so that freeing it afterwards does no harm.
TEST(TranslateTables, ListLocaleFoldersWithoutAny) {
    vtest::TempDir dir;
    DWORD* codes = reinterpret_cast<DWORD*>(&dir);  // must be overwritten
    EXPECT_EQ(0, TR_ListLocaleFolders(dir.wpath().c_str(), &codes));
    EXPECT_EQ(nullptr, codes);
    codes = reinterpret_cast<DWORD*>(&dir);
    EXPECT_EQ(0, TR_ListLocaleFolders((dir.wpath() + L"/missing").c_str(), &codes));
    EXPECT_EQ(nullptr, codes);
    EXPECT_EQ(0, TR_ListLocaleFolders(nullptr, &codes));
    EXPECT_EQ(0, TR_ListLocaleFolders(dir.wpath().c_str(), nullptr));
}

TEST(TranslateTables, ListsTheTestCatalogues) {
    std::string folder = VELTAR_TEST_LOCALE_DIR;
    // Widens byte by byte, which is correct for an ASCII path.
    std::wstring wide(folder.begin(), folder.end());
    DWORD* codes = nullptr;
    const int n = TR_ListLocaleFolders(wide.c_str(), &codes);
    const std::set<DWORD> found(codes, codes + n);
    EXPECT_EQ((std::set<DWORD>{0xFFFF0000u | kDe, 0xFFFF0000u | kFr}), found);
    std::free(codes);
}

// ---- UTF-8 ------------------------------------------------------------------

TEST(TranslateUtf8, WideToUtf8) {
    struct {
        std::wstring text;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {L"\u00D6ffnen", "\xC3\x96" "ffnen"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80"},
        {std::wstring(300, L'\u00E4'), [] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "\xC3\xA4";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        ASSERT_EQ(static_cast<int>(c.utf8.size() + 1), UTL_WideToUtf8(c.text.c_str(), &out));
        EXPECT_EQ(c.utf8, std::string(out));
        wchar_t* back = nullptr;
        ASSERT_EQ(static_cast<int>(c.text.size() + 1), UTL_Utf8ToWide(out, &back));
        EXPECT_EQ(c.text, std::wstring(back));
        std::free(out);
        std::free(back);
    }
}

// Here invalid input fails the whole conversion; nothing is dropped to save the rest. The inputs
// are surrogates, a value beyond Unicode, a stray continuation byte, a sequence cut at the end, an
// overlong zero and a surrogate encoded in UTF-8.
TEST(TranslateUtf8, FailuresGiveZeroAndNull) {
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xDC00), 0};
    const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
    for (const wchar_t* bad : {surrogate, beyond}) {
        // A non-null start value shows that a failure really stores null.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(0, UTL_WideToUtf8(bad, &out));
        EXPECT_EQ(nullptr, out);
    }
    for (const char* bad : {"\xB0", "ab\xC3", "\xC0\x80", "\xED\xA0\x80"}) {
        wchar_t* out = reinterpret_cast<wchar_t*>(1);
        EXPECT_EQ(0, UTL_Utf8ToWide(bad, &out)) << bad;
        EXPECT_EQ(nullptr, out);
    }
    char* narrow = nullptr;
    wchar_t* wide = nullptr;
    EXPECT_EQ(0, UTL_WideToUtf8(nullptr, &narrow));
    EXPECT_EQ(0, UTL_Utf8ToWide(nullptr, &wide));
    EXPECT_EQ(0, UTL_WideToUtf8(L"x", nullptr));
    EXPECT_EQ(0, UTL_Utf8ToWide("x", nullptr));
}

}  // namespace
