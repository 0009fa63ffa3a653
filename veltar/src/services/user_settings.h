// The per-user settings file "veltar.ini" in the user folder ("veltar" with
// the two-digit station number, "veltar03.ini", for a station that has its
// own): folders, graph look, tables, fonts, printing, the update check,
// shortcuts, recent files, sounds, default units, window positions, logging
// switches, language and the device lists.
//
// A save writes every key of the record; the groups in its mask replace the
// stored values, the others are only added where missing. With SETG_MERGE
// the stored file is read first, so windows can save their own groups
// without disturbing the rest (and keys the program does not know survive).
#pragma once

#include <cstddef>
#include <cstdint>

struct ProgramSettings;

#define SETG_MISC 0x1u
#define SETG_DIRS 0x2u
#define SETG_AXES 0x4u
#define SETG_GRAPH 0x8u
#define SETG_TABLE 0x10u
#define SETG_DATA 0x20u
#define SETG_FONTS 0x40u
#define SETG_PRINT 0x80u
#define SETG_ACCEL 0x100u
#define SETG_RECENTFILES 0x200u
#define SETG_RECENTMETHODS 0x400u
#define SETG_SOUNDS 0x800u
#define SETG_WINDOWS 0x1000u
#define SETG_LASTSAVE 0x2000u
#define SETG_LANGUAGE 0x4000u
#define SETG_LASTUSER 0x8000u
#define SETG_AUTODETECT 0x10000u
#define SETG_DEVFILTER 0x20000u
#define SETG_NETWORK 0x40000u
#define SETG_RECENTSEQ 0x80000u
#define SETG_UNITS 0x100000u
#define SETG_LOCALE 0x8000000u
#define SETG_MERGE 0x10000000u
#define SETG_ALL 0xEFFFFFFFu  // every group, without merging

// Reads the file into the record; a missing key leaves its field as it is.
// 0 (also when the file was missing or unreadable and has been written
// anew); 5005 when such a new file cannot be written (an existing file that
// cannot be opened is not replaced); 6 for a null record or when no INI
// document can be had.
int SET_LoadUser(const wchar_t* path, ProgramSettings* settings);
// Writes the record to the file. 0; 5004 with SETG_MERGE when the stored
// file cannot be loaded (nothing is written); 5005 when the file cannot be
// written; 6 as above.
int SET_SaveUser(const wchar_t* path, const ProgramSettings* settings, uint32_t mask);

// The path of the current station's per-user file: UserFolder + "veltar.ini",
// or "veltarNN.ini" when the current station (Default, 1 to 8) has its own.
// 0; 6 for a missing argument; 122 when it does not fit size characters.
int SET_GetUserSettingsPath(const ProgramSettings* settings, wchar_t* out, size_t size);
