/*
 * Checks how the start-up code selects the interface language: it binds the gettext catalogues,
 * writes the choice to the LANGUAGE variable and then looks texts up through both translation
 * functions. Bindings, locale and LANGUAGE belong to the whole process, so the fixture saves the
 * locale and the variable before each test and puts them back afterwards. Tests that expect
 * translated text bind the catalogues first, then set the language, then look up.
 */
#include "app/startup_i18n.h"

#include <gtest/gtest.h>

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "foundation/translate.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// Converts byte by byte without decoding, so it is right only for ASCII text.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The "(unset)" marker keeps a missing variable distinct from an empty one and lets a table name
// it as an expected value.
std::string LanguageVariable() {
    const char* v = std::getenv("LANGUAGE");
    return v ? v : "(unset)";
}

class StartupI18n : public ::testing::Test {
protected:
    void SetUp() override {
        const char* language = std::getenv("LANGUAGE");
        hadLanguage_ = language != nullptr;
        if (language) language_ = language;
        // setlocale returns storage that a later call may overwrite, so the names are copied into
        // strings before the locale changes.
        ctype_ = std::setlocale(LC_CTYPE, nullptr);
        messages_ = std::setlocale(LC_MESSAGES, nullptr);
        // Start-up sets the locale before this runs; LANGUAGE needs a
        // non-"C" LC_MESSAGES.
        ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
        ASSERT_NE(nullptr, std::setlocale(LC_MESSAGES, "C.UTF-8"));
    }
    // The language is the process's: later tests of this program expect
    // the English texts, and the translations looked up here are cached.
    void TearDown() override {
        // Must come before LANGUAGE is restored: this call writes the variable itself and would
        // overwrite the saved value.
        APP_SetLanguage(L"en");
        if (hadLanguage_) setenv("LANGUAGE", language_.c_str(), 1);
        else unsetenv("LANGUAGE");
        std::setlocale(LC_CTYPE, ctype_.c_str());
        std::setlocale(LC_MESSAGES, messages_.c_str());
    }

private:
    bool hadLanguage_ = false;
    std::string language_, ctype_, messages_;
};

TEST_F(StartupI18n, BindsBothDomainsWithWideCodeSet) {
    ASSERT_EQ(0, APP_BindCatalogues(Widen(VELTAR_TEST_LOCALE_DIR).c_str()));
    for (const char* domain : {"veltar", "veltar_devs"}) {
        // A null directory or code set only queries the current binding.
        EXPECT_STREQ(VELTAR_TEST_LOCALE_DIR, bindtextdomain(domain, nullptr)) << domain;
        EXPECT_STREQ("WCHAR_T", bind_textdomain_codeset(domain, nullptr)) << domain;
    }
    EXPECT_STREQ("veltar", textdomain(nullptr));
    ASSERT_EQ(0, APP_SetLanguage(L"de"));
    EXPECT_STREQ(L"\u00D6ffnen", TR_GetTextW(L"Open"));
    EXPECT_STREQ(L"Lampe", TR_TranslateDevText(L"Lamp"));
}

struct LanguageCase {
    const wchar_t* setting;
    // The value LANGUAGE must hold after the call.
    const char* variable;
    int localized;
};

TEST_F(StartupI18n, LanguageSettingTable) {
    // Null and empty both select "en". Only lower-case "auto" removes the variable; "Auto" is
    // stored as written. "EN" keeps its case yet counts as not localized, while "en_US" does. The
    // last literal is split because the hex escape would otherwise take in the following "e".
    const LanguageCase cases[] = {
        {nullptr, "en", 0},    {L"", "en", 0},       {L"en", "en", 0},          {L"EN", "EN", 0},
        {L"auto", "(unset)", 1}, {L"Auto", "Auto", 1}, {L"de", "de", 1},        {L"de_DE", "de_DE", 1},
        {L"fr:de", "fr:de", 1}, {L"en_US", "en_US", 1}, {L"\u010De\u0161tina", "\xC4\x8D" "e\xC5\xA1tina", 1},
    };
    for (const auto& c : cases) {
        // A value no row expects, so a call that leaves the variable untouched fails the
        // comparison.
        setenv("LANGUAGE", "previous", 1);
        EXPECT_EQ(0, APP_SetLanguage(c.setting)) << c.variable;
        EXPECT_EQ(c.variable, LanguageVariable());
        EXPECT_EQ(c.localized, APP_IsLanguageLocalized(c.setting)) << c.variable;
    }
    // A lone surrogate has no UTF-8 form: the call must fail and leave LANGUAGE as it was.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    setenv("LANGUAGE", "previous", 1);
    EXPECT_EQ(1113, APP_SetLanguage(bad));
    EXPECT_EQ("previous", LanguageVariable());
}

TEST_F(StartupI18n, LanguageChangeDropsCachedLookups) {
    ASSERT_EQ(0, APP_BindCatalogues(Widen(VELTAR_TEST_LOCALE_DIR).c_str()));
    // German comes back after French and English, so a stale cached text would show in either
    // direction. Italian expects the English source texts.
    struct {
        const wchar_t* language;
        const wchar_t* open;
        const wchar_t* error;
    } steps[] = {
        {L"de", L"\u00D6ffnen", L"Fehler"}, {L"fr", L"Ouvrir", L"Erreur"}, {nullptr, L"Open", L"Error"},
        {L"de", L"\u00D6ffnen", L"Fehler"}, {L"it", L"Open", L"Error"},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(0, APP_SetLanguage(s.language));
        // Twice: the second lookup comes from gettext's cache.
        for (int i = 0; i < 2; ++i) {
            EXPECT_STREQ(s.open, TR_GetTextW(L"Open")) << LanguageVariable();
            EXPECT_STREQ(s.error, TR_GetTextW(L"Error")) << LanguageVariable();
        }
    }
}

TEST_F(StartupI18n, InitTranslationUsesTheProgramFolder) {
    vtest::TempDir program;
    // The link gives the catalogues a second path, so the bindings below can only match if the
    // folder came from VELTAR_PROGRAM_DIR.
    ASSERT_EQ(0, symlink(VELTAR_TEST_LOCALE_DIR, program.file("locale").c_str()));
    setenv("VELTAR_PROGRAM_DIR", program.path().c_str(), 1);
    ASSERT_EQ(0, APP_InitTranslation(L"de"));
    EXPECT_EQ(program.path() + "/locale", std::string(bindtextdomain("veltar", nullptr)));
    EXPECT_EQ(program.path() + "/locale", std::string(bindtextdomain("veltar_devs", nullptr)));
    EXPECT_STREQ("veltar", textdomain(nullptr));
    EXPECT_EQ("de", LanguageVariable());
    EXPECT_STREQ(L"Fehler", TR_GetTextW(L"Error"));
    EXPECT_STREQ(L"Lampe", TR_TranslateDevText(L"Lamp"));

    // The restart loop binds again with the user's new choice.
    ASSERT_EQ(0, APP_InitTranslation(nullptr));
    EXPECT_EQ("en", LanguageVariable());
    EXPECT_STREQ(L"Error", TR_GetTextW(L"Error"));
    unsetenv("VELTAR_PROGRAM_DIR");
}

TEST_F(StartupI18n, NoInstalledCataloguesMeansEnglish) {
    vtest::TempDir program;
    ASSERT_EQ(0, APP_BindCatalogues((program.wpath() + L"/locale").c_str()));
    ASSERT_EQ(0, APP_SetLanguage(L"de"));
    // The checks compare addresses, not characters: an untranslated text must come back as the
    // caller's own pointer.
    const wchar_t* open = L"Open";
    EXPECT_EQ(open, TR_GetTextW(open));
    EXPECT_EQ(open, TR_TranslateDevText(open));
}

TEST_F(StartupI18n, BindArguments) {
    EXPECT_EQ(ERROR_INVALID_HANDLE, APP_BindCatalogues(nullptr));
    // A lone low surrogate makes the path unconvertible, which is reported differently from a null
    // path.
    const wchar_t bad[] = {L'/', static_cast<wchar_t>(0xDFFF), 0};
    EXPECT_EQ(ERROR_INVALID_NAME, APP_BindCatalogues(bad));
}

}  // namespace
