// Locale set-up. At start the process takes the user's locale, makes sure the
// character type and messages categories use UTF-8 (so wide conversions and
// gettext's LANGUAGE work) and keeps the "C" numeric locale for the process:
// files of the program's own formats always use '.'.
#pragma once

// Called once at program start before any other thread starts. Returns 0.
int PLT_InitLocale();

// Switches the numeric locale of the calling thread only: "C", "" (the
// user's own numeric locale as the environment names it) or any locale name;
// nullptr returns the thread to the process-wide locale. Returns 0, or
// ERROR_INVALID_PARAMETER (87) when the locale does not exist (the thread's
// locale is then unchanged).
int PLT_SetThreadNumericLocale(const char* name);

// The decimal point of the calling thread's numeric locale.
wchar_t PLT_ThreadDecimalPoint();
