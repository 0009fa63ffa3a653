// Rich edit 1.0: the "RICHEDIT" window class (any case; the program asks
// for "Richedit"), registered when LoadLibraryW("riched32.dll") is called
// (or by PLT_RegisterRichEditClass).
//
// The control keeps the RTF bytes it was given and hands them back
// unchanged through EM_STREAMOUT; it shows the subset the program writes
// (paragraphs, tabs and tab stops, alignment, bold, italic, underline, font
// and colour tables, sizes, \line, code pages 1252 and 1250, \u) and steps
// over everything else. Windows made off the GUI thread (or before the GUI
// started) keep their content and answer every message, without drawing.
#pragma once

#include "platform/gui/winuser_ctl.h"

#define RICHEDIT_CLASS10A "RICHEDIT"
#define RICHEDIT_CLASS10W L"RICHEDIT"

// ---- Styles of the rich edit only ------------------------------------------
#define ES_SAVESEL 0x00008000L
#define ES_SUNKEN 0x00004000L
#define ES_DISABLENOSCROLL 0x00002000L

// ---- Messages ---------------------------------------------------------------
#define EM_CANPASTE (WM_USER + 50)
#define EM_DISPLAYBAND (WM_USER + 51)
#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXLINEFROMCHAR (WM_USER + 54)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_FINDTEXT (WM_USER + 56)
#define EM_FORMATRANGE (WM_USER + 57)
#define EM_GETCHARFORMAT (WM_USER + 58)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_GETOLEINTERFACE (WM_USER + 60)
#define EM_GETPARAFORMAT (WM_USER + 61)
#define EM_GETSELTEXT (WM_USER + 62)
#define EM_HIDESELECTION (WM_USER + 63)
#define EM_PASTESPECIAL (WM_USER + 64)
#define EM_REQUESTRESIZE (WM_USER + 65)
#define EM_SELECTIONTYPE (WM_USER + 66)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_SETCHARFORMAT (WM_USER + 68)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_SETOLECALLBACK (WM_USER + 70)
#define EM_SETPARAFORMAT (WM_USER + 71)
#define EM_SETTARGETDEVICE (WM_USER + 72)
#define EM_STREAMIN (WM_USER + 73)
#define EM_STREAMOUT (WM_USER + 74)
#define EM_GETTEXTRANGE (WM_USER + 75)
#define EM_FINDWORDBREAK (WM_USER + 76)
#define EM_SETOPTIONS (WM_USER + 77)
#define EM_GETOPTIONS (WM_USER + 78)

// ---- Stream formats -------------------------------------------------------
#define SF_TEXT 0x0001
#define SF_RTF 0x0002
#define SF_RTFNOOBJS 0x0003
#define SF_TEXTIZED 0x0004
#define SF_UNICODE 0x0010
#define SFF_PLAINRTF 0x4000
#define SFF_SELECTION 0x8000

// ---- Records ----------------------------------------------------------------
struct CHARRANGE {
    LONG cpMin;
    LONG cpMax;
};

// Called until it reports an error (non-zero, stored in dwError) or moves
// no bytes. EM_STREAMIN: fill buffer with up to cb bytes, *pcb = how many.
// EM_STREAMOUT: take the cb bytes offered, *pcb = how many were taken.
typedef DWORD(CALLBACK* EDITSTREAMCALLBACK)(DWORD_PTR dwCookie, LPBYTE buffer, LONG cb, LONG* pcb);

struct EDITSTREAM {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
};

struct TEXTRANGEW {
    CHARRANGE chrg;
    LPWSTR lpstrText;
};

// Registers the class (global, no instance). TRUE also when it is there.
BOOL PLT_RegisterRichEditClass();
