/*
 * Points gettext at the program's message catalogues and selects the interface language through
 * the LANGUAGE variable. APP_InitTranslation binds both domains first and then sets the language,
 * returning the first error it meets. One helper turns the setting into the LANGUAGE value, and
 * the localized test uses it too, so both read an empty setting and "auto" alike.
 */
#include "app/startup_i18n.h"

#include <libintl.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "foundation/translate.h"
#include "platform/core/plt_files.h"
#include "platform/core/win32.h"

// glibc's catalogue generation counter. Lookups are cached per message and
// the cache does not look at LANGUAGE; raising the counter invalidates it.
extern "C" int _nl_msg_cat_cntr;

namespace {

constexpr const char* kCodeSet = "WCHAR_T";

// "" stands for "no LANGUAGE at all".
const wchar_t* LanguageValue(const wchar_t* language) {
    if (!language || !*language) return L"en";
    if (std::wcscmp(language, L"auto") == 0) return L"";
    return language;
}

int GettextFailure() { return errno == ENOMEM ? ERROR_OUTOFMEMORY : ERROR_INVALID_PARAMETER; }

}  // namespace

int APP_BindCatalogues(const wchar_t* localeFolder) {
    if (!localeFolder) return ERROR_INVALID_HANDLE;
    std::string folder;
    if (!PLT_PathToUtf8(localeFolder, folder)) return ERROR_INVALID_NAME;
    for (const char* domain : {TR_DOMAIN_PROGRAM, TR_DOMAIN_DEVICES}) {
        // Cleared so that GettextFailure cannot take an ENOMEM left by an earlier call for this
        // one's.
        errno = 0;
        if (!bindtextdomain(domain, folder.c_str())) return GettextFailure();
        if (!bind_textdomain_codeset(domain, kCodeSet)) return GettextFailure();
    }
    if (!textdomain(TR_DOMAIN_PROGRAM)) return GettextFailure();
    return 0;
}

int APP_SetLanguage(const wchar_t* language) {
    const wchar_t* value = LanguageValue(language);
    int rc = 0;
    if (!*value) {
        unsetenv("LANGUAGE");
    } else {
        char* utf8 = nullptr;
        if (!UTL_WideToUtf8(value, &utf8)) return ERROR_NO_UNICODE_TRANSLATION;
        if (setenv("LANGUAGE", utf8, 1) != 0) rc = ERROR_OUTOFMEMORY;
        std::free(utf8);
    }
    // Also reached after a removal or a failed setenv; a failed conversion returns earlier with
    // the language unchanged.
    ++_nl_msg_cat_cntr;
    return rc;
}

int APP_IsLanguageLocalized(const wchar_t* language) {
    // "auto" counts as localized because its value is "", while an empty setting becomes "en" and
    // gives 0.
    return wcscasecmp(LanguageValue(language), L"en") != 0;
}

int APP_InitTranslation(const wchar_t* language) {
    const std::wstring folder = PLT_GetProgramDir() + L"locale";
    if (int rc = APP_BindCatalogues(folder.c_str())) return rc;
    return APP_SetLanguage(language);
}
