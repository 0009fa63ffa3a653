// Identifiers of the program's resources, shared by veltar.rc and the C++
// code that loads them.
#pragma once

// File-type filters of the open and save dialogs (string table): triples of
// display name, suffix shown after it and pattern list, each ended by '|'.
#define IDS_FILTER_METHOD 1
#define IDS_FILTER_DATA 2
#define IDS_FILTER_EXPORT 3
#define IDS_FILTER_TEXT 4
#define IDS_FILTER_EMF 5
#define IDS_FILTER_TEXT_EMF 6
#define IDS_FILTER_RTF 7
#define IDS_FILTER_SEQUENCE 8
#define IDS_FILTER_CSV 9
