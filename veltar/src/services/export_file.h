// The target file of an export: a file written whole (foundation/whole_file.h).
#pragma once

#include <string>

#include "foundation/whole_file.h"

using ExportFile = WholeFile;

// The "classic" 24-character local time stamp ("Thu Dec 10 20:14:12 2026"),
// independent of the user's locale.
std::string EXP_AscTimeNow();

// The creator text of the exports' first lines and MAT headers.
#define EXP_CREATOR "VELTAR v3.5.15.0"

// Converts wide text to UTF-8 for the writers ("" for null or when the text
// does not convert, or fallback when given).
std::string EXP_Utf8(const wchar_t* text, const char* fallback = "");
