// The start-up binding of the message catalogues and the choice of the
// interface language. Runs on the start-up thread in every pass of the
// restart loop, before any window is created and while no other thread
// reads the environment.
#pragma once

// Binds the domains "veltar" and "veltar_devs" to the folder "locale" in the
// program folder with the code set "WCHAR_T", makes "veltar" the default
// domain, then sets the language as APP_SetLanguage does. 0, or the Windows
// error of the first step that failed (123 when the folder name does not
// convert, 14 when gettext runs out of memory).
int APP_InitTranslation(const wchar_t* language);

// The binding step of APP_InitTranslation for a given catalogue folder
// (holding "<ll[_CC]>/LC_MESSAGES/<domain>.mo").
int APP_BindCatalogues(const wchar_t* localeFolder);

// Sets LANGUAGE from the language setting: NULL or empty gives "en", "auto"
// leaves the choice to the user's locale (LANGUAGE removed), anything else is
// taken as it is. Cached translations are dropped, so the next lookup uses
// the new language. 0, 1113 when the value does not convert, 14 without memory.
int APP_SetLanguage(const wchar_t* language);

// Non-zero when the language setting makes LANGUAGE anything other than "en"
// (compared without regard to case); the audit trail records then that its
// texts are translated.
int APP_IsLanguageLocalized(const wchar_t* language);
