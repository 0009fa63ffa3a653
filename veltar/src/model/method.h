// The method: everything the station needs to run an analysis (devices,
// analysis settings, control program with fraction table and control module,
// processing, other options, recycling display). The record, its life cycle,
// the section mask, the "*.mxl" file as a whole (root "Method"), the
// name/description section and the "Others" section. The other sections are
// read and written by their own components.
//
// The station holds one live record (owned by the main window); the method
// dialog edits a second one and copies sections back; the sequence runner
// loads files into temporaries to check them, on its own thread.
//
// Ownership: the record owns its name and description (C allocator), its
// devices and its control configuration. A record is zeroed (or
// value-initialised) before its first MTH_Init.
//
// Results are Windows error numbers (0 ok, 6 null record) unless a comment
// says otherwise.
#pragma once

#include <cstdint>

#include "devices/signals.h"
#include "model/analysis_settings.h"
#include "model/control_config.h"
#include "model/recycling.h"
#include "platform/core/winuser.h"

struct XmlElement;
struct XmlElementList;

// Run states (MethodRecord.state); 2 is never used.
#define MSTATE_OFFLINE 0   // devices not initialised
#define MSTATE_INIT 1
#define MSTATE_READY 3
#define MSTATE_RUNNING 4
#define MSTATE_STOPPING 5
#define MSTATE_DEINIT 6
#define MSTATE_PAUSED 7

// Sections (a mask given to load, save, copy and check).
#define MTHS_STATE 0x1u         // copy only: run state and setup page
#define MTHS_NAME 0x2u          // name and description
#define MTHS_ANALYSIS 0x4u      // analysis settings
#define MTHS_DEVICES 0x8u       // whole device list
#define MTHS_CONTROL 0x10u      // control configuration
#define MTHS_PROCESSES 0x20u    // processes
#define MTHS_OTHERS 0x40u       // other options
#define MTHS_DEVPARAMS 0x80u    // copy only: stored parameter values of the same devices
#define MTHS_RECYCLE 0x100u     // copy only: recycling settings
#define MTHS_NEEDDEVICE 0x20000u  // check only: with MTHS_DEVICES an empty device list is an error
#define MTHS_FILE 0xFFu         // every section of the file

#define MTH_PATH_LEN 260
#define MTH_FILE_COMMENT "Method configuration file created by VELTAR v3.5.15.0"

struct NameDescr {
    wchar_t* name;         // owned; may be null
    wchar_t* description;  // owned; may be null
    int32_t reserved;      // always 0
};

struct OthersSettings {
    int32_t Autoinit;                             // initialise the devices at program start
    wchar_t BackgroundPlotPath[MTH_PATH_LEN];     // data file drawn behind the live graph
    int32_t BackgroundPlotIndex;                  // its plot
    int32_t PrepareAfterStop;                     // prepare the devices again after each analysis
};

struct MethodRecord {
    uint16_t state;                 // MSTATE_; changed only by the run control
    int32_t modified;               // 1 = differs from the file
    wchar_t path[MTH_PATH_LEN];     // last loaded or saved; empty for a new method
    NameDescr info;
    AnalysisSettings analysis;
    DeviceList devices;             // owned
    ControlConfig control;          // owned
    OthersSettings others;
    RecycleSettings recycle;        // not stored in the file
    uint32_t setupPage;             // last page of the method dialog (0-6, default 2)
};

// ---- Record -------------------------------------------------------------------------
// MTH_Clear, then the defaults: the translated "noname" with its first letter
// upper-cased, an empty description, analysis defaults, an empty control
// configuration. 0; 6; 14 out of memory.
int MTH_Init(MethodRecord* method);
// Frees and zeroes every section, recycling defaults, state offline, empty
// path, modified 1, setup page 2. 0; 6.
int MTH_Clear(MethodRecord* method);
// Copies the selected sections; the target is marked modified when a copied
// section differed (never cleared here). keepBindings: the target keeps its
// control module and its fraction signal and collector. 0; 6; the first
// copy error (14).
int MTH_CopySections(const MethodRecord* from, MethodRecord* to, uint32_t flags, int keepBindings);
// 1 when the selected checks pass; else 0, after a "Warning" box on window
// when one is given. 0x2FFFF before initialisation, 0xFFFF after a load.
int MTH_CheckRunnable(HWND window, MethodRecord* method, uint32_t flags);

// ---- File ---------------------------------------------------------------------------
// Reads the selected sections. The file is read whole before the record is
// touched, so any error (2 cannot open, 11 bad format, 14 out of memory, or
// the failing section's code) leaves the record as it was. A file whose root
// is not "Method" reads nothing and succeeds. On success the path is stored
// and the modified flag cleared.
int MTH_Load(const wchar_t* path, MethodRecord* method, uint32_t flags);
// The path of the record (MTH_PATH_LEN characters into out), read under the
// lock that loading, saving and clearing take to change it, so another
// thread (the sequence runner) may read it. 1; 0 for a null argument.
int MTH_GetPath(const MethodRecord* method, wchar_t* out);
// Writes the selected sections. An existing file is replaced only by a
// completely written one. On success the path is stored and the modified
// flag cleared. The first section writer's error or the writer's (2, 29).
int MTH_Save(const wchar_t* path, MethodRecord* method, uint32_t flags);
// The comment line before the root "Method"; null for any other element.
const char* MTH_XmlComment(XmlElement* element, void* arg);
// Writes doc to path through a temporary file in the same folder, renamed
// over the target only when complete. A target that may not be written stays
// as it is (2); an empty document gives 11, a file not written whole 29. The
// method and sequence files are saved through it.
int MTH_SaveXmlDocument(const wchar_t* path, XmlElementList* doc, const char* (*comment)(XmlElement*, void*));

// ---- Name and description -------------------------------------------------------------
// Frees both strings and clears the record. 1; 0 for null.
int MTH_FreeNameDescr(NameDescr* info);
// The defaults of MTH_Init. 1; 0 out of memory or null.
int MTH_InitNameDescr(NameDescr* info);
// to := copies of from's strings. 0; 6; 14.
int MTH_CopyNameDescr(const NameDescr* from, NameDescr* to);
// 1 when either is null, or a string present in a is missing from or
// different in b; else 0.
int MTH_NameDescrDiffer(const NameDescr* a, const NameDescr* b);
// "Name" and "Description" below root. Read: old strings freed, a missing
// element leaves its string null; 14 when a text does not convert.
int MTH_ReadNameXml(const char* encoding, XmlElement* root, NameDescr* info);
int MTH_WriteNameXml(const char* encoding, XmlElement* root, const NameDescr* info);

// ---- Other options ---------------------------------------------------------------------
// Zeroes. 1; 0 for null.
int OTH_Clear(OthersSettings* others);
// 0; 6.
int OTH_Copy(const OthersSettings* from, OthersSettings* to);
// 1 when either is null or a field differs (the path as text); else 0.
int OTH_Differ(const OthersSettings* a, const OthersSettings* b);
// "Others" below root. Read: without the element the record stays as it is;
// otherwise zeroed, then filled; 13 when the path does not convert.
int OTH_ReadXml(const char* encoding, XmlElement* root, OthersSettings* others);
int OTH_WriteXml(const char* encoding, XmlElement* root, const OthersSettings* others);
