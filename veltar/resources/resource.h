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

// Menus and dialogs of the station window (the command ids of the menus are
// those of veltar/src/app/commands.h, repeated here for the script).
#define IDR_MAINMENU 10000
#define IDR_GRAPHMENU 12000
#define IDR_SEQMENU 18000
#define IDD_SEQUENCE 1200
#define IDD_SETTINGS 2100
#define IDD_SET_GENERAL 2101
#define IDD_SET_LANGUAGE 2102
#define IDD_SET_DIRS 2103
#define IDD_SET_FONTS 2104
#define IDD_SET_PRINT 2105
#define IDD_SET_NETWORK 2106
#define IDD_SET_SOUNDS 2107
#define IDD_SET_SHORTCUTS 2108
#define IDD_SET_UNITS 2109
#define IDD_SET_MISC 2110
// The graph settings template serves the station's default graph settings
// and the data window's graph settings (datawin_res.h names it too).
#define IDD_GRAPHSETTINGS 2400
#define IDD_GRAPHADVANCE 2401
#define IDD_ONLINE 2500
#define IDD_ONLINEPAGE 2600
#define IDD_STATION 2700
#define IDD_LOGIN 2800
#define IDD_USERPASS 2900
#define IDD_USEREDITOR 3000
#define IDD_STOPCONFIRM 3091
#define IDD_SAMPLERERROR 3092
#define IDD_NEWVERSION 3099
#define IDD_SPACEWARNING 3100
#define IDD_DEVICEERROR 3105

// Controls of the station dialog.
#define IDC_STATION_LABEL 11
#define IDC_STATION_COMBO 12
#define IDC_STATION_OK 13

// Controls of the account dialogs.
#define IDC_USR_LIST 101
#define IDC_USR_PASSWORD 102
#define IDC_USR_NAME 103
#define IDC_USR_OLDPASS 104
#define IDC_USR_NEWPASS 105
#define IDC_USR_RETYPE 106
#define IDC_USR_ADD 110
#define IDC_USR_REMOVE 111
#define IDC_USR_UP 112
#define IDC_USR_DOWN 113
#define IDC_USR_SORT 114
#define IDC_USR_SETPASS 115
#define IDC_USR_NOANON 116
#define IDC_USR_APPLY 117
#define IDC_USR_CREATED 118
#define IDC_USR_EDITED 119
#define IDC_USR_ACCESS0 120  // one check box per access bit, 120 + bit number

// Controls of the message windows.
#define IDC_MSG_ICON 11
#define IDC_MSG_TEXT 12
#define IDC_MSG_COUNT 13
#define IDC_MSG_OK 14

// Controls of the program settings dialog and its pages.
#define IDC_SDLG_LIST 11
#define IDC_SDLG_TITLE 12
#define IDC_SDLG_BAR 13
#define IDC_SDLG_HELP 21
#define IDC_SDLG_SAVE 22
#define IDC_SDLG_NOTE 90  // the pages' notes, shown without a colon
#define IDC_SDLG_SAVEONEXIT 101
#define IDC_SDLG_PREPARE 102
#define IDC_SDLG_DEVERROR 103
#define IDC_SDLG_COMMLOG 104
#define IDC_SDLG_PROCLOG 105
#define IDC_SDLG_NOOVERWRITE 106
#define IDC_SDLG_USERINI 107
#define IDC_SDLG_GLOBALINI 108
#define IDC_SDLG_LANGUAGES 201
#define IDC_SDLG_DIR0 301     // BACKUP, DATA, METHODS, SEQUENCES: 301 to 304
#define IDC_SDLG_BROWSE0 311  // "..." of each: 311 to 314
#define IDC_SDLG_CLEAR0 321   // " x " of each: 321 to 324
#define IDC_SDLG_FONT0 401    // measure graph, measure boxes, data graph: 401 to 403
#define IDC_SDLG_ICONSIZE 404
#define IDC_SDLG_PREVIEW0 411  // their previews: 411 to 413
#define IDC_SDLG_BW 501
#define IDC_SDLG_AUTOCHECK 601
#define IDC_SDLG_PERIOD 602
#define IDC_SDLG_CHECKNOW 603
#define IDC_SDLG_SOUNDON 701
#define IDC_SDLG_EXTSOUND 702
#define IDC_SDLG_SOUNDS 703
#define IDC_SDLG_SHORTCUTS 801
#define IDC_SDLG_UNIT0 901  // one list per quantity: 901 to 908
#define IDC_SDLG_RIGHTPANEL 1001
