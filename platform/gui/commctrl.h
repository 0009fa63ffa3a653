// The common controls: list view, tab control, toolbar, rebar, status bar,
// up-down, tooltips, progress bar, and image lists.
//
// Each control is a window class of its own, registered by
// InitCommonControlsEx, that paints through GDI on its window and talks to
// its parent with WM_NOTIFY (an NMHDR first) and WM_COMMAND, in the order
// the Windows controls use. Subclassing and custom draw therefore work as
// they do there. No Qt in here.
#pragma once

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"

// ---- Start-up ------------------------------------------------------------------
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_HOTKEY_CLASS 0x00000040
#define ICC_ANIMATE_CLASS 0x00000080
// The union of the eight flags above: 0x01 through 0x80 combined give 0xFF. The classes below it
// need their own bits.
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_DATE_CLASSES 0x00000100
#define ICC_USEREX_CLASSES 0x00000200
#define ICC_COOL_CLASSES 0x00000400
#define ICC_INTERNET_CLASSES 0x00000800
#define ICC_PAGESCROLLER_CLASS 0x00001000
#define ICC_NATIVEFNTCTL_CLASS 0x00002000
#define ICC_STANDARD_CLASSES 0x00004000
#define ICC_LINK_CLASS 0x00008000

// By Win32 convention the caller sets dwSize to sizeof(INITCOMMONCONTROLSEX), 8 bytes here, and
// combines the ICC_ flags in dwICC.
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
typedef INITCOMMONCONTROLSEX* LPINITCOMMONCONTROLSEX;

// Registers the classes the flags ask for (global classes, any instance).
// Calling it again is harmless. Classes without a control here (tree view,
// date picker, ...) are accepted and ignored.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);
void InitCommonControls();

// These strings are the class names Windows uses, so code that creates a control by its literal
// name matches as well. Changing one breaks such callers without a compile error.
#define WC_LISTVIEWW L"SysListView32"
#define WC_TABCONTROLW L"SysTabControl32"
#define TOOLBARCLASSNAMEW L"ToolbarWindow32"
#define REBARCLASSNAMEW L"ReBarWindow32"
#define STATUSCLASSNAMEW L"msctls_statusbar32"
#define UPDOWN_CLASSW L"msctls_updown32"
#define TOOLTIPS_CLASSW L"tooltips_class32"
#define PROGRESS_CLASSW L"msctls_progress32"

// ---- Shared by all controls ----------------------------------------------------------
#ifndef CLR_NONE
#define CLR_NONE 0xFFFFFFFFL
#endif
#ifndef CLR_DEFAULT
// A COLORREF made from red, green and blue leaves its top byte zero, so neither CLR_DEFAULT nor
// CLR_NONE can collide with a real colour. Test for both before using a value as a colour.
#define CLR_DEFAULT 0xFF000000L
#endif

#define CCS_TOP 0x00000001L
#define CCS_NOMOVEY 0x00000002L
// CCS_BOTTOM is CCS_TOP and CCS_NOMOVEY together (1 | 2 = 3). A plain bit test for it also
// succeeds for the other two, so mask with 3 and compare.
#define CCS_BOTTOM 0x00000003L
#define CCS_NORESIZE 0x00000004L
#define CCS_NOPARENTALIGN 0x00000008L
#define CCS_ADJUSTABLE 0x00000020L
#define CCS_NODIVIDER 0x00000040L
#define CCS_VERT 0x00000080L

// Messages that mean the same to several controls live in this range, away from the WM_USER
// numbers that each class reuses for itself. PBM_SETBKCOLOR and SB_SETBKCOLOR below are both
// 0x2001.
#define CCM_FIRST 0x2000
#define CCM_SETBKCOLOR (CCM_FIRST + 1)
#define CCM_SETUNICODEFORMAT (CCM_FIRST + 5)
#define CCM_GETUNICODEFORMAT (CCM_FIRST + 6)
#define CCM_SETVERSION (CCM_FIRST + 7)
#define CCM_GETVERSION (CCM_FIRST + 8)

// Notification codes are negative numbers carried in NMHDR::code.
#define NM_FIRST (0U - 0U)
// The arithmetic is unsigned to match the UINT in NMHDR::code. It wraps by definition: NM_CLICK is
// 0U - 2, or 0xFFFFFFFE, which reads as -2 when cast to int.
#define NM_OUTOFMEMORY (NM_FIRST - 1)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)
#define NM_HOVER (NM_FIRST - 13)

// Every family counts downwards from its own start, so codes of different controls stay apart.
// LVN_ITEMCHANGED, for example, is -100 - 1 = -101. A new code must stay above the start of the
// next family.
#define LVN_FIRST (0U - 100U)
#define TTN_FIRST (0U - 520U)
#define TCN_FIRST (0U - 550U)
#define TBN_FIRST (0U - 700U)
#define UDN_FIRST (0U - 721U)
#define RBN_FIRST (0U - 831U)
#define SBN_FIRST (0U - 880U)

// A handler gets an NMHDR pointer in lParam, looks at the code and then casts to the larger
// struct. That works only while hdr is the first member, here and in the other notification
// structs.
struct NMMOUSE {
    NMHDR hdr;
    DWORD_PTR dwItemSpec;
    DWORD_PTR dwItemData;
    POINT pt;
    LPARAM dwHitInfo;
};
typedef NMMOUSE* LPNMMOUSE;

struct NMKEY {
    NMHDR hdr;
    UINT nVKey;
    UINT uFlags;
};

// ---- Custom draw -----------------------------------------------------------------------
#define CDDS_PREPAINT 0x00000001
#define CDDS_POSTPAINT 0x00000002
#define CDDS_PREERASE 0x00000003
#define CDDS_POSTERASE 0x00000004
// Marks a stage as being about one item: CDDS_ITEMPREPAINT is 0x00010001. The low values 1 to 4
// are a sequence and not bits (3 would match both 1 and 2), so compare whole stages with ==. A
// subitem's prepaint adds CDDS_SUBITEM and becomes 0x00030001.
#define CDDS_ITEM 0x00010000
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
#define CDDS_ITEMPREERASE (CDDS_ITEM | CDDS_PREERASE)
#define CDDS_ITEMPOSTERASE (CDDS_ITEM | CDDS_POSTERASE)
#define CDDS_SUBITEM 0x00020000

#define CDRF_DODEFAULT 0x00000000
#define CDRF_NEWFONT 0x00000002
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_DOERASE 0x00000008
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
// Same value as CDRF_NOTIFYITEMDRAW. The stage being answered decides the meaning: in reply to
// CDDS_PREPAINT it asks for item notifications, in reply to CDDS_ITEMPREPAINT for subitem ones.
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020
#define CDRF_NOTIFYPOSTERASE 0x00000040
#define CDRF_SKIPPOSTPAINT 0x00000100

#define CDIS_SELECTED 0x0001
#define CDIS_GRAYED 0x0002
#define CDIS_DISABLED 0x0004
#define CDIS_CHECKED 0x0008
#define CDIS_FOCUS 0x0010
#define CDIS_DEFAULT 0x0020
#define CDIS_HOT 0x0040
#define CDIS_MARKED 0x0080
#define CDIS_INDETERMINATE 0x0100
#define CDIS_SHOWKEYBOARDCUES 0x0200

// Sent with NM_CUSTOMDRAW; the handler's return value is made of CDRF_ bits. Fonts and colours the
// parent sets on hdc take part in the control's own drawing, and uItemState carries the CDIS_
// bits.
struct NMCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
};
typedef NMCUSTOMDRAW* LPNMCUSTOMDRAW;

// ---- Image lists ---------------------------------------------------------------------------
struct HIMAGELIST__;
// A pointer to a struct that is only declared here, so the compiler rejects mixing an image list
// with other handle types, and users cannot look inside.
typedef struct HIMAGELIST__* HIMAGELIST;

// Bit 0 is separate from the colour depth, which fills the bits of 0xFE and equals the bits per
// pixel: ILC_COLOR32 is 0x20 = 32. ILC_COLOR24 is 16 + 8, so the depth must be masked out and
// compared, not tested bit by bit. ILC_COLOR32 | ILC_MASK gives 0x21.
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020

#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_BLEND25 0x00000002
#define ILD_FOCUS ILD_BLEND25
#define ILD_BLEND50 0x00000004
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020
#define ILD_PRESERVEALPHA 0x00001000

// Equal to CLR_DEFAULT, so a callee cannot tell the two apart; the parameter they are passed in
// gives the meaning.
#define CLR_HILIGHT CLR_DEFAULT

// Images are kept as colour plus mask, cx by cy each. Bitmaps added are cut
// into as many images as fit their width.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// A mask bit set (white) means transparent. Returns the first new index or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Pixels of the colour become transparent.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
// index -1 appends; returns the index or -1.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
#define ImageList_AddIcon(list, icon) ImageList_ReplaceIcon(list, -1, icon)
BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
// index -1 removes all.
BOOL ImageList_Remove(HIMAGELIST list, int index);
#define ImageList_RemoveAll(list) ImageList_Remove(list, -1)
// CLR_NONE: masked images are drawn transparent; else the colour shows
// through the mask with ILD_NORMAL. Returns the previous colour.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
COLORREF ImageList_GetBkColor(HIMAGELIST list);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// cx/cy 0: the image size. background CLR_DEFAULT: the list's colour;
// foreground CLR_DEFAULT: the highlight colour for blending.
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int cx, int cy, COLORREF background,
                      COLORREF foreground, UINT style);
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);

// ---- Up-down ------------------------------------------------------------------------------------
// The scroll codes of WM_VSCROLL/WM_HSCROLL (SB_LINEUP...): winuser_ctl.h.

#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080
#define UDS_HOTTRACK 0x0100

// The older messages pack positions and limits into 16-bit halves, which sets this bound. The
// minimum is -32767 and not -32768, so the range is symmetric. Wider values need the messages
// ending in 32.
#define UD_MAXVAL 0x7fff
#define UD_MINVAL (-UD_MAXVAL)

#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_GETACCEL (WM_USER + 108)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
// Takes the minimum in wParam and the maximum in lParam as full integers. A range of 0 to 100000
// fits here but not in UDM_SETRANGE, whose halves hold 16 bits each.
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

#define UDN_DELTAPOS (UDN_FIRST - 1)

// One step of the acceleration table: after nSec seconds of holding the arrow the position moves
// by nInc. The entries {0, 1} and {2, 5} give steps of 1 at first and of 5 after two seconds.
struct UDACCEL {
    UINT nSec;
    UINT nInc;
};
typedef UDACCEL* LPUDACCEL;

// Comes with UDN_DELTAPOS before the position changes: iPos is the current value and iDelta the
// proposed step. By the Win32 contract the parent may alter iDelta, or return nonzero to refuse
// the change.
struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};
typedef NMUPDOWN* LPNMUPDOWN;

// ---- Progress bar ----------------------------------------------------------------------------
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
#define PBS_MARQUEE 0x08

// WM_USER numbers have a meaning only within one window class. WM_USER + 1 is PBM_SETRANGE here,
// TTM_ACTIVATE for a tooltip and TB_ENABLEBUTTON for a toolbar, so a message sent to the wrong
// control is taken for another one.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETBKCOLOR CCM_SETBKCOLOR
#define PBM_GETSTEP (WM_USER + 13)
#define PBM_GETBKCOLOR (WM_USER + 14)
#define PBM_GETBARCOLOR (WM_USER + 15)

// Receives the limits from PBM_GETRANGE. Its members are full integers, so limits set with
// PBM_SETRANGE32 are not cut to 16 bits.
struct PBRANGE {
    int iLow;
    int iHigh;
};
typedef PBRANGE* PPBRANGE;

// ---- Tooltips -----------------------------------------------------------------------------------
#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02
#define TTS_NOANIMATE 0x10
#define TTS_NOFADE 0x20
#define TTS_BALLOON 0x40
#define TTS_CLOSE 0x80

#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_RTLREADING 0x0004
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
// Has a meaning only together with TTF_TRACK: the tip then appears exactly at the point given with
// TTM_TRACKPOSITION.
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
#define TTF_PARSELINKS 0x1000
#define TTF_DI_SETITEM 0x8000

// These four are plain selectors for the delay messages, not flags. They must not be combined: 1 |
// 2 would select TTDT_INITIAL.
#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3

#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_WINDOWFROMPOINT (WM_USER + 16)
#define TTM_TRACKACTIVATE (WM_USER + 17)
#define TTM_TRACKPOSITION (WM_USER + 18)
#define TTM_SETTIPBKCOLOR (WM_USER + 19)
#define TTM_SETTIPTEXTCOLOR (WM_USER + 20)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_GETTIPBKCOLOR (WM_USER + 22)
#define TTM_GETTIPTEXTCOLOR (WM_USER + 23)
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_SETMARGIN (WM_USER + 26)
#define TTM_GETMARGIN (WM_USER + 27)
#define TTM_POP (WM_USER + 28)
#define TTM_UPDATE (WM_USER + 29)
#define TTM_POPUP (WM_USER + 34)
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_DELTOOLW (WM_USER + 51)
#define TTM_NEWTOOLRECTW (WM_USER + 52)
#define TTM_GETTOOLINFOW (WM_USER + 53)
#define TTM_SETTOOLINFOW (WM_USER + 54)
#define TTM_HITTESTW (WM_USER + 55)
#define TTM_GETTEXTW (WM_USER + 56)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)
#define TTM_ENUMTOOLSW (WM_USER + 58)
#define TTM_GETCURRENTTOOLW (WM_USER + 59)

#define TTN_GETDISPINFOW (TTN_FIRST - 10)
#define TTN_NEEDTEXTW TTN_GETDISPINFOW
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)

// A marker, not a string: the text is to be asked for by notification when needed. Compare a text
// pointer with it before reading through it. The cast through LONG_PTR extends -1 to the full
// pointer width, giving all bits set on 64-bit systems too.
#define LPSTR_TEXTCALLBACKW ((LPWSTR)(LONG_PTR)-1)

// A tool is identified by hwnd and uId together, so both must be filled in for messages that look
// one up, change it or delete it. By convention cbSize is set first, and lpszText may hold
// LPSTR_TEXTCALLBACKW.
struct TTTOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;      // the window that owns the tool and gets its notifications
    UINT_PTR uId;   // the tool's window with TTF_IDISHWND
    RECT rect;      // client coordinates of hwnd
    HINSTANCE hinst;
    LPWSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};
typedef TTTOOLINFOW TOOLINFOW;
typedef TTTOOLINFOW* LPTTTOOLINFOW;
typedef TTTOOLINFOW* LPTOOLINFOW;

// The caller supplies hwnd, pt and ti.cbSize; the tool found at that point comes back in ti.
struct TTHITTESTINFOW {
    HWND hwnd;
    POINT pt;
    TTTOOLINFOW ti;
};

// The answer to a text request goes into szText, which holds 79 characters and the terminator, or
// lpszText is pointed at other storage. That storage must outlive the handler, so a local array
// will not do.
struct NMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
    WCHAR szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};
typedef NMTTDISPINFOW* LPNMTTDISPINFOW;
typedef NMTTDISPINFOW TOOLTIPTEXTW;

// ---- Status bar -------------------------------------------------------------------------------
#define SBARS_SIZEGRIP 0x0100
#define SBARS_TOOLTIPS 0x0800

#define SB_SETTEXTW (WM_USER + 11)
#define SB_GETTEXTW (WM_USER + 13)
#define SB_GETTEXTLENGTHW (WM_USER + 12)
#define SB_SETPARTS (WM_USER + 4)
#define SB_GETPARTS (WM_USER + 6)
#define SB_GETBORDERS (WM_USER + 7)
#define SB_SETMINHEIGHT (WM_USER + 8)
#define SB_SIMPLE (WM_USER + 9)
#define SB_GETRECT (WM_USER + 10)
#define SB_ISSIMPLE (WM_USER + 14)
#define SB_SETICON (WM_USER + 15)
#define SB_SETTIPTEXTW (WM_USER + 17)
#define SB_GETTIPTEXTW (WM_USER + 19)
#define SB_GETICON (WM_USER + 20)
#define SB_SETBKCOLOR CCM_SETBKCOLOR

// These flags share a word with the part number, which takes the low byte; that is why they start
// at 0x0100. Owner-drawn text for part 2 is sent as 0x1000 | 2 = 0x1002.
#define SBT_OWNERDRAW 0x1000
#define SBT_NOBORDERS 0x0100
#define SBT_POPOUT 0x0200
#define SBT_RTLREADING 0x0400
#define SBT_NOTABPARSING 0x0800
// The part number that addresses the single text of simple mode. It is the largest value the low
// byte can hold, so ordinary parts have to stay below 255.
#define SB_SIMPLEID 0x00ff

#define SBN_SIMPLEMODECHANGE (SBN_FIRST - 0)

// ---- Toolbar -------------------------------------------------------------------------------------
#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
// A button with a zero state is disabled, so code that fills a TBBUTTON has to set this bit for a
// usable button. The states all fit the single byte of fsState, 0x80 being the highest.
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTATE_INDETERMINATE 0x10
#define TBSTATE_WRAP 0x20
#define TBSTATE_ELLIPSES 0x40
#define TBSTATE_MARKED 0x80

#define TBSTYLE_BUTTON 0x0000
#define TBSTYLE_SEP 0x0001
#define TBSTYLE_CHECK 0x0002
#define TBSTYLE_GROUP 0x0004
#define TBSTYLE_CHECKGROUP (TBSTYLE_GROUP | TBSTYLE_CHECK)
#define TBSTYLE_DROPDOWN 0x0008
#define TBSTYLE_AUTOSIZE 0x0010
#define TBSTYLE_NOPREFIX 0x0020
// From here up to TBSTYLE_TRANSPARENT the values are styles of the toolbar window. The button
// styles stay below 0x0100 because fsStyle is one byte; 0x0100 stored there would be cut to 0.
#define TBSTYLE_TOOLTIPS 0x0100
#define TBSTYLE_WRAPABLE 0x0200
#define TBSTYLE_ALTDRAG 0x0400
#define TBSTYLE_FLAT 0x0800
#define TBSTYLE_LIST 0x1000
#define TBSTYLE_CUSTOMERASE 0x2000
#define TBSTYLE_REGISTERDROP 0x4000
#define TBSTYLE_TRANSPARENT 0x8000
#define BTNS_BUTTON TBSTYLE_BUTTON
#define BTNS_SEP TBSTYLE_SEP
#define BTNS_CHECK TBSTYLE_CHECK
#define BTNS_GROUP TBSTYLE_GROUP
#define BTNS_CHECKGROUP TBSTYLE_CHECKGROUP
#define BTNS_AUTOSIZE TBSTYLE_AUTOSIZE
#define BTNS_SHOWTEXT 0x0040

// Image indexes start at 0, so the negative values are free as markers: -1 asks the parent for the
// image, -2 means the button has none. Check for them before using iBitmap as an index.
#define I_IMAGECALLBACK (-1)
#define I_IMAGENONE (-2)

#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_CHECKBUTTON (WM_USER + 2)
#define TB_PRESSBUTTON (WM_USER + 3)
#define TB_HIDEBUTTON (WM_USER + 4)
#define TB_ISBUTTONENABLED (WM_USER + 9)
#define TB_ISBUTTONCHECKED (WM_USER + 10)
#define TB_ISBUTTONPRESSED (WM_USER + 11)
#define TB_ISBUTTONHIDDEN (WM_USER + 12)
#define TB_SETSTATE (WM_USER + 17)
#define TB_GETSTATE (WM_USER + 18)
#define TB_DELETEBUTTON (WM_USER + 22)
#define TB_GETBUTTON (WM_USER + 23)
#define TB_BUTTONCOUNT (WM_USER + 24)
// Some toolbar messages take a command id (TB_ENABLEBUTTON, TB_SETSTATE) and others a position
// (TB_GETBUTTON, TB_DELETEBUTTON, TB_GETITEMRECT). This one turns the first into the second.
// Positions shift when buttons are inserted or deleted, so do not keep them.
#define TB_COMMANDTOINDEX (WM_USER + 25)
#define TB_GETITEMRECT (WM_USER + 29)
// Windows expects sizeof(TBBUTTON) through this message before the first button is added, so
// callers written for it send it ahead of TB_ADDBUTTONSW.
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBUTTONSIZE (WM_USER + 31)
#define TB_SETBITMAPSIZE (WM_USER + 32)
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_GETTOOLTIPS (WM_USER + 35)
#define TB_SETTOOLTIPS (WM_USER + 36)
#define TB_SETPARENT (WM_USER + 37)
#define TB_GETROWS (WM_USER + 40)
#define TB_SETCMDID (WM_USER + 42)
#define TB_CHANGEBITMAP (WM_USER + 43)
#define TB_GETBITMAP (WM_USER + 44)
#define TB_SETINDENT (WM_USER + 47)
#define TB_SETIMAGELIST (WM_USER + 48)
#define TB_GETIMAGELIST (WM_USER + 49)
// Takes a command id, unlike TB_GETITEMRECT, which takes a position. Swapping the two compiles but
// asks about a different button.
#define TB_GETRECT (WM_USER + 51)
#define TB_SETHOTIMAGELIST (WM_USER + 52)
#define TB_GETHOTIMAGELIST (WM_USER + 53)
#define TB_SETDISABLEDIMAGELIST (WM_USER + 54)
#define TB_GETDISABLEDIMAGELIST (WM_USER + 55)
#define TB_SETSTYLE (WM_USER + 56)
#define TB_GETSTYLE (WM_USER + 57)
#define TB_GETBUTTONSIZE (WM_USER + 58)
#define TB_SETBUTTONWIDTH (WM_USER + 59)
#define TB_INSERTBUTTONW (WM_USER + 67)
#define TB_ADDBUTTONSW (WM_USER + 68)
#define TB_HITTEST (WM_USER + 69)
#define TB_GETMAXSIZE (WM_USER + 83)
#define TB_SETEXTENDEDSTYLE (WM_USER + 84)
#define TB_GETEXTENDEDSTYLE (WM_USER + 85)
#define TB_INSERTBUTTON TB_INSERTBUTTONW
#define TB_ADDBUTTONS TB_ADDBUTTONSW

struct TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    // Fills the gap before dwData on 64-bit systems: 4 + 4 + 1 + 1 + 6 = 16, a multiple of the
    // 8-byte alignment dwData needs.
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;  // a string pointer here; string pools are not kept
};
typedef TBBUTTON* LPTBBUTTON;
typedef const TBBUTTON* LPCTBBUTTON;

// ---- Rebar -------------------------------------------------------------------------------------------
#define RBS_TOOLTIPS 0x0100
#define RBS_VARHEIGHT 0x0200
#define RBS_BANDBORDERS 0x0400
#define RBS_FIXEDORDER 0x0800
#define RBS_REGISTERDROP 0x1000
#define RBS_AUTOSIZE 0x2000
#define RBS_VERTICALGRIPPER 0x4000
#define RBS_DBLCLKTOGGLE 0x8000

#define RBBS_BREAK 0x00000001
#define RBBS_FIXEDSIZE 0x00000002
#define RBBS_CHILDEDGE 0x00000004
#define RBBS_HIDDEN 0x00000008
#define RBBS_NOVERT 0x00000010
#define RBBS_FIXEDBMP 0x00000020
#define RBBS_VARIABLEHEIGHT 0x00000040
#define RBBS_GRIPPERALWAYS 0x00000080
#define RBBS_NOGRIPPER 0x00000100
#define RBBS_USECHEVRON 0x00000200
#define RBBS_HIDETITLE 0x00000400
#define RBBS_TOPALIGN 0x00000800

// Each bit names the members of REBARBANDINFOW that take part in a call. RBBIM_CHILD |
// RBBIM_CHILDSIZE | RBBIM_SIZE is 0x70 and covers the child window, its size limits and the band's
// width.
#define RBBIM_STYLE 0x00000001
#define RBBIM_COLORS 0x00000002
#define RBBIM_TEXT 0x00000004
#define RBBIM_IMAGE 0x00000008
#define RBBIM_CHILD 0x00000010
#define RBBIM_CHILDSIZE 0x00000020
#define RBBIM_SIZE 0x00000040
#define RBBIM_BACKGROUND 0x00000080
#define RBBIM_ID 0x00000100
#define RBBIM_IDEALSIZE 0x00000200
#define RBBIM_LPARAM 0x00000400
#define RBBIM_HEADERSIZE 0x00000800

#define RB_DELETEBAND (WM_USER + 2)
#define RB_GETRECT (WM_USER + 9)
#define RB_INSERTBANDW (WM_USER + 10)
#define RB_SETBANDINFOW (WM_USER + 11)
#define RB_GETBANDCOUNT (WM_USER + 12)
#define RB_GETROWCOUNT (WM_USER + 13)
#define RB_GETROWHEIGHT (WM_USER + 14)
// Band messages address a band by its index, which changes when bands are moved, inserted or
// deleted. Give a band a wID and look up its index just before use.
#define RB_IDTOINDEX (WM_USER + 16)
#define RB_SETBKCOLOR (WM_USER + 19)
#define RB_GETBKCOLOR (WM_USER + 20)
#define RB_GETBARHEIGHT (WM_USER + 27)
#define RB_GETBANDINFOW (WM_USER + 28)
#define RB_MINIMIZEBAND (WM_USER + 30)
#define RB_MAXIMIZEBAND (WM_USER + 31)
#define RB_GETBANDBORDERS (WM_USER + 34)
#define RB_SHOWBAND (WM_USER + 35)
#define RB_INSERTBAND RB_INSERTBANDW
#define RB_SETBANDINFO RB_SETBANDINFOW

#define RBN_HEIGHTCHANGE (RBN_FIRST - 0)
#define RBN_LAYOUTCHANGED (RBN_FIRST - 2)
#define RBN_BEGINDRAG (RBN_FIRST - 4)
#define RBN_ENDDRAG (RBN_FIRST - 5)

#define RBNM_ID 0x00000001
#define RBNM_STYLE 0x00000002
#define RBNM_LPARAM 0x00000004

// One struct serves for inserting, changing and querying a band. Members whose bit is missing from
// fMask are ignored, so setting a value without its bit has no effect. When text is queried,
// lpText is the caller's buffer and cch its size in characters.
struct REBARBANDINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fStyle;
    COLORREF clrFore;
    COLORREF clrBack;
    LPWSTR lpText;
    UINT cch;
    int iImage;
    HWND hwndChild;
    UINT cxMinChild;
    UINT cyMinChild;
    UINT cx;
    HBITMAP hbmBack;
    UINT wID;
    UINT cyChild;
    UINT cyMaxChild;
    UINT cyIntegral;
    UINT cxIdeal;
    LPARAM lParam;
    UINT cxHeader;
    RECT rcChevronLocation;
    UINT uChevronState;
};
typedef REBARBANDINFOW* LPREBARBANDINFOW;
typedef const REBARBANDINFOW* LPCREBARBANDINFOW;

// dwMask uses the RBNM_ bits to tell which of fStyle, wID and lParam are valid; test the bit
// before reading one of them.
struct NMREBAR {
    NMHDR hdr;
    DWORD dwMask;
    UINT uBand;
    UINT fStyle;
    UINT wID;
    LPARAM lParam;
};
typedef NMREBAR* LPNMREBAR;

// ---- Tab control ----------------------------------------------------------------------------------------
#define TCS_SCROLLOPPOSITE 0x0001
#define TCS_BOTTOM 0x0002
// Shares its value with TCS_BOTTOM. With TCS_VERTICAL the bit moves the tabs to the right edge,
// without it to the bottom.
#define TCS_RIGHT 0x0002
#define TCS_MULTISELECT 0x0004
#define TCS_FLATBUTTONS 0x0008
#define TCS_FORCEICONLEFT 0x0010
#define TCS_FORCELABELLEFT 0x0020
#define TCS_HOTTRACK 0x0040
#define TCS_VERTICAL 0x0080
// The styles with value 0 name a default and cannot be found with a bit test. Tabs are the absence
// of TCS_BUTTONS, and a single line is the absence of TCS_MULTILINE.
#define TCS_TABS 0x0000
#define TCS_BUTTONS 0x0100
#define TCS_SINGLELINE 0x0000
#define TCS_MULTILINE 0x0200
#define TCS_RIGHTJUSTIFY 0x0000
#define TCS_FIXEDWIDTH 0x0400
#define TCS_RAGGEDRIGHT 0x0800
#define TCS_FOCUSONBUTTONDOWN 0x1000
#define TCS_OWNERDRAWFIXED 0x2000
#define TCS_TOOLTIPS 0x4000
#define TCS_FOCUSNEVER 0x8000

#define TCM_FIRST 0x1300
#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_SETITEMSIZE (TCM_FIRST + 41)
#define TCM_SETPADDING (TCM_FIRST + 43)
#define TCM_GETROWCOUNT (TCM_FIRST + 44)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)
#define TCM_SETMINTABWIDTH (TCM_FIRST + 49)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCM_INSERTITEM TCM_INSERTITEMW
#define TCM_GETITEM TCM_GETITEMW
#define TCM_SETITEM TCM_SETITEMW

#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_RTLREADING 0x0004
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010

#define TCIS_BUTTONPRESSED 0x0001
#define TCIS_HIGHLIGHTED 0x0002

#define TCHT_NOWHERE 0x0001
#define TCHT_ONITEMICON 0x0002
#define TCHT_ONITEMLABEL 0x0004
// Either of two bits (2 | 4 = 6), so test it for nonzero. Comparing with == would fail, as a point
// lies on the icon or on the label.
#define TCHT_ONITEM (TCHT_ONITEMICON | TCHT_ONITEMLABEL)

#define TCN_KEYDOWN (TCN_FIRST - 0)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// Arrives before the selection moves, while TCM_GETCURSEL still gives the old tab; returning TRUE
// keeps that tab. TCN_SELCHANGE follows once the new tab is selected. Pages are usually hidden in
// the first and shown in the second.
#define TCN_SELCHANGING (TCN_FIRST - 2)

// mask selects the members in use, as in the other item structs. cchTextMax counts only when text
// is read back: it is then the size of the buffer at pszText, in characters.
struct TCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
typedef TCITEMW* LPTCITEMW;
typedef TCITEMW TC_ITEMW;

// The caller fills in pt in client coordinates; flags comes back with TCHT_ bits, while the tab's
// index is the result of the message, -1 for none.
struct TCHITTESTINFO {
    POINT pt;
    UINT flags;
};
typedef TCHITTESTINFO* LPTCHITTESTINFO;

struct NMTCKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
};

// ---- List view -------------------------------------------------------------------------------------------
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The view is a number in the two low bits, not a set of flags: LVS_LIST (3) contains the bits of
// both LVS_REPORT and LVS_SMALLICON. Mask the style with this before comparing, and clear these
// bits before setting another view.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_AUTOARRANGE 0x0100
#define LVS_EDITLABELS 0x0200
#define LVS_OWNERDRAWFIXED 0x0400
#define LVS_ALIGNTOP 0x0000
#define LVS_ALIGNLEFT 0x0800
// The list keeps a count but not the contents. The parent sets the count with LVM_SETITEMCOUNT and
// supplies text and images whenever LVN_GETDISPINFOW asks for them.
#define LVS_OWNERDATA 0x1000
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000

// These are set with LVM_SETEXTENDEDLISTVIEWSTYLE and do not belong in the extended style given to
// CreateWindowEx, where the same bits have other meanings.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_SUBITEMIMAGES 0x00000002
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_TRACKSELECT 0x00000008
#define LVS_EX_HEADERDRAGDROP 0x00000010
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_ONECLICKACTIVATE 0x00000040
#define LVS_EX_TWOCLICKACTIVATE 0x00000080
#define LVS_EX_INFOTIP 0x00000400
#define LVS_EX_LABELTIP 0x00004000
#define LVS_EX_BORDERSELECT 0x00008000
#define LVS_EX_DOUBLEBUFFER 0x00010000

#define LVM_FIRST 0x1000
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETCALLBACKMASK (LVM_FIRST + 10)
#define LVM_SETCALLBACKMASK (LVM_FIRST + 11)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_SCROLL (LVM_FIRST + 20)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_ARRANGE (LVM_FIRST + 22)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETTEXTCOLOR (LVM_FIRST + 35)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_GETTEXTBKCOLOR (LVM_FIRST + 37)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_GETITEMSPACING (LVM_FIRST + 51)
#define LVM_SETICONSPACING (LVM_FIRST + 53)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSUBITEMRECT (LVM_FIRST + 56)
#define LVM_SUBITEMHITTEST (LVM_FIRST + 57)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)

// Travels in lParam of LVM_SETITEMCOUNT, which ListView_SetItemCountEx fills in;
// ListView_SetItemCount passes 0 there.
#define LVSICF_NOINVALIDATEALL 0x00000001
#define LVSICF_NOSCROLL 0x00000002

#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2

#define LVIF_TEXT 0x00000001
#define LVIF_IMAGE 0x00000002
#define LVIF_PARAM 0x00000004
#define LVIF_STATE 0x00000008
#define LVIF_INDENT 0x00000010
#define LVIF_NORECOMPUTE 0x00000800
#define LVIF_DI_SETITEM 0x00001000

#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000
// Puts a state image number into bits 12 to 15, the ones LVIS_STATEIMAGEMASK covers. Numbers start
// at 1, as 0 means no image, and end at 15. With check boxes 1 is unchecked and 2 checked, so a
// checked item has 2 << 12 = 0x2000.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)

#define LPSTR_TEXTCALLBACK_LV LPSTR_TEXTCALLBACKW
#define I_IMAGECALLBACK_LV I_IMAGECALLBACK

#define LVNI_ALL 0x0000
// The four state filters have the same values as the matching LVIS_ bits, whereas the values from
// 0x0100 up give a direction to search in.
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVNI_CUT 0x0004
#define LVNI_DROPHILITED 0x0008
#define LVNI_ABOVE 0x0100
#define LVNI_BELOW 0x0200
#define LVNI_TOLEFT 0x0400
#define LVNI_TORIGHT 0x0800

#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3

#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
// The same bit as LVHT_ONITEMSTATEICON, so flags alone do not settle the case. Look at iItem as
// well: it is -1 when the point is on no item.
#define LVHT_ABOVE 0x0008
#define LVHT_BELOW 0x0010
#define LVHT_TORIGHT 0x0020
#define LVHT_TOLEFT 0x0040

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCF_IMAGE 0x0010
#define LVCF_ORDER 0x0020

#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003

// Negative, so these cannot be mistaken for a width in pixels. They ask the list to measure the
// contents, or the contents together with the header text.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

// Sent before the change, and returning TRUE refuses it; LVN_ITEMCHANGED reports it afterwards.
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_ODCACHEHINT (LVN_FIRST - 13)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_ODSTATECHANGED (LVN_FIRST - 15)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_GETDISPINFOW (LVN_FIRST - 77)
#define LVN_SETDISPINFOW (LVN_FIRST - 78)

// mask says which members are valid, and stateMask which bits of state are. To clear the
// selection, set stateMask to LVIS_SELECTED and leave state at 0; bits outside stateMask keep
// their value.
struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
    int iGroupId;
    UINT cColumns;
    UINT* puColumns;
    int* piColFmt;
    int iGroup;
};
typedef LVITEMW* LPLVITEMW;
typedef LVITEMW LV_ITEMW;

// As with items, a member counts only when its LVCF_ bit is in mask. Setting cx without LVCF_WIDTH
// therefore leaves the width alone.
struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
    int cxMin;
    int cxDefault;
    int cxIdeal;
};
typedef LVCOLUMNW* LPLVCOLUMNW;
typedef LVCOLUMNW LV_COLUMNW;

// pt goes in and the rest comes out. The subitem is worked out by LVM_SUBITEMHITTEST; LVM_HITTEST
// is about the item.
struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
    int iGroup;
};
typedef LVHITTESTINFO* LPLVHITTESTINFO;

// uChanged holds LVIF_ bits. With LVIF_STATE, compare the two states to see what happened: an old
// state of 0 and a new one of 3 mean the item gained both focus and selection. An iItem of -1
// stands for all items.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
typedef NMLISTVIEW* LPNMLISTVIEW;

// Has the members of NMLISTVIEW in the same order with uKeyFlags added at the end, so the common
// part must be kept in step with that struct. uKeyFlags holds the LVKF_ bits.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};
typedef NMITEMACTIVATE* LPNMITEMACTIVATE;

#define LVKF_ALT 0x0001
#define LVKF_CONTROL 0x0002
#define LVKF_SHIFT 0x0004

// Reports one state change for a whole range of items in an LVS_OWNERDATA list. Both ends are
// included.
struct NMLVODSTATECHANGE {
    NMHDR hdr;
    int iFrom;
    int iTo;
    UINT uNewState;
    UINT uOldState;
};
typedef NMLVODSTATECHANGE* LPNMLVODSTATECHANGE;

struct NMLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
};
typedef NMLVKEYDOWN* LPNMLVKEYDOWN;

// In LVN_GETDISPINFOW item.mask says what the list wants, and iItem and iSubItem say for which
// cell. Text is copied to pszText, within cchTextMax characters including the terminator, or
// pszText is pointed at storage that lasts.
struct NMLVDISPINFOW {
    NMHDR hdr;
    LVITEMW item;
};
typedef NMLVDISPINFOW* LPNMLVDISPINFOW;

// Announces the items about to be needed, so the parent can load them at once. Both ends are
// included: 10 to 19 is ten items.
struct NMLVCACHEHINT {
    NMHDR hdr;
    int iFrom;
    int iTo;
};

#define LVCDI_ITEM 0x00000000

// nmcd comes first and itself starts with the NMHDR, so the same lParam can be read as any of the
// three types. The parent sets clrText and clrTextBk during the prepaint stages, and the list uses
// them for the item or subitem it draws next.
struct NMLVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iSubItem;
    DWORD dwItemType;
    COLORREF clrFace;
    int iIconEffect;
    int iIconPhase;
    int iPartId;
    int iStateId;
    RECT rcText;
    UINT uAlign;
};
typedef NMLVCUSTOMDRAW* LPNMLVCUSTOMDRAW;

// ---- Message helpers ------------------------------------------------------------------------------------------
#define ListView_GetItemCount(h) ((int)SendMessageW((h), LVM_GETITEMCOUNT, 0, 0))
#define ListView_InsertItem(h, pi) ((int)SendMessageW((h), LVM_INSERTITEMW, 0, (LPARAM)(const LVITEMW*)(pi)))
#define ListView_SetItem(h, pi) ((BOOL)SendMessageW((h), LVM_SETITEMW, 0, (LPARAM)(const LVITEMW*)(pi)))
#define ListView_GetItem(h, pi) ((BOOL)SendMessageW((h), LVM_GETITEMW, 0, (LPARAM)(LVITEMW*)(pi)))
#define ListView_DeleteItem(h, i) ((BOOL)SendMessageW((h), LVM_DELETEITEM, (WPARAM)(int)(i), 0))
#define ListView_DeleteAllItems(h) ((BOOL)SendMessageW((h), LVM_DELETEALLITEMS, 0, 0))
// The search starts after item i, so pass -1 to include item 0. To walk the selection, feed each
// result back in with LVNI_SELECTED until -1 is returned.
#define ListView_GetNextItem(h, i, flags) \
    ((int)SendMessageW((h), LVM_GETNEXTITEM, (WPARAM)(int)(i), MAKELPARAM((flags), 0)))
#define ListView_InsertColumn(h, i, pc) \
    ((int)SendMessageW((h), LVM_INSERTCOLUMNW, (WPARAM)(int)(i), (LPARAM)(const LVCOLUMNW*)(pc)))
// The width travels in the low word. LVSCW_AUTOSIZE (-1) thus arrives as 0x0000FFFF and becomes -1
// again only when the low word is read as a signed 16-bit number.
#define ListView_SetColumnWidth(h, i, cx) \
    ((BOOL)SendMessageW((h), LVM_SETCOLUMNWIDTH, (WPARAM)(int)(i), MAKELPARAM((cx), 0)))
#define ListView_GetColumnWidth(h, i) ((int)SendMessageW((h), LVM_GETCOLUMNWIDTH, (WPARAM)(int)(i), 0))
#define ListView_SetItemCount(h, n) ((void)SendMessageW((h), LVM_SETITEMCOUNT, (WPARAM)(n), 0))
#define ListView_SetItemCountEx(h, n, flags) ((void)SendMessageW((h), LVM_SETITEMCOUNT, (WPARAM)(n), (LPARAM)(flags)))
#define ListView_GetItemState(h, i, mask) ((UINT)SendMessageW((h), LVM_GETITEMSTATE, (WPARAM)(i), (LPARAM)(mask)))
#define ListView_SetImageList(h, himl, which) \
    ((HIMAGELIST)SendMessageW((h), LVM_SETIMAGELIST, (WPARAM)(which), (LPARAM)(HIMAGELIST)(himl)))
// The mask in wParam is 0, which replaces the whole extended style; bits not named in ex are
// turned off.
#define ListView_SetExtendedListViewStyle(h, ex) ((DWORD)SendMessageW((h), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)(ex)))
// Changes just the bits in mask. A mask of LVS_EX_FULLROWSELECT with ex 0 switches that style off
// and leaves grid lines as they were.
#define ListView_SetExtendedListViewStyleEx(h, mask, ex) \
    ((DWORD)SendMessageW((h), LVM_SETEXTENDEDLISTVIEWSTYLE, (WPARAM)(mask), (LPARAM)(ex)))
#define ListView_GetExtendedListViewStyle(h) ((DWORD)SendMessageW((h), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0))
#define ListView_EnsureVisible(h, i, partial) \
    ((BOOL)SendMessageW((h), LVM_ENSUREVISIBLE, (WPARAM)(int)(i), MAKELPARAM((partial), 0)))
// Both distances share one value, cx in the low word: 75 by 80 is sent as 0x0050004B.
#define ListView_SetIconSpacing(h, cx, cy) ((DWORD)SendMessageW((h), LVM_SETICONSPACING, 0, MAKELONG(cx, cy)))
#define ListView_GetSelectedCount(h) ((UINT)SendMessageW((h), LVM_GETSELECTEDCOUNT, 0, 0))
#define ListView_RedrawItems(h, first, last) ((BOOL)SendMessageW((h), LVM_REDRAWITEMS, (WPARAM)(int)(first), (LPARAM)(int)(last)))
#define ListView_SetBkColor(h, c) ((BOOL)SendMessageW((h), LVM_SETBKCOLOR, 0, (LPARAM)(COLORREF)(c)))
#define ListView_SetTextColor(h, c) ((BOOL)SendMessageW((h), LVM_SETTEXTCOLOR, 0, (LPARAM)(COLORREF)(c)))
#define ListView_SetTextBkColor(h, c) ((BOOL)SendMessageW((h), LVM_SETTEXTBKCOLOR, 0, (LPARAM)(COLORREF)(c)))
#define ListView_HitTest(h, pinfo) ((int)SendMessageW((h), LVM_HITTEST, 0, (LPARAM)(LVHITTESTINFO*)(pinfo)))
#define ListView_SubItemHitTest(h, pinfo) ((int)SendMessageW((h), LVM_SUBITEMHITTEST, 0, (LPARAM)(LVHITTESTINFO*)(pinfo)))
// The item lives on the stack, which works because SendMessageW returns only after the message is
// handled; a posted message would find it gone. An index of -1 applies the state to all items.
inline void ListView_SetItemState(HWND h, int i, UINT state, UINT mask) {
    LVITEMW it{};
    it.stateMask = mask;
    it.state = state;
    SendMessageW(h, LVM_SETITEMSTATE, (WPARAM)i, (LPARAM)&it);
}
// The item index goes in wParam and not in iItem, and mask stays 0 because the message itself
// implies text. The same holds for reading text below.
inline void ListView_SetItemText(HWND h, int i, int sub, LPWSTR text) {
    LVITEMW it{};
    it.iSubItem = sub;
    it.pszText = text;
    SendMessageW(h, LVM_SETITEMTEXTW, (WPARAM)i, (LPARAM)&it);
}
// max counts characters including the terminator. The number of characters copied is not passed
// on, so a cut text cannot be noticed from here.
inline void ListView_GetItemText(HWND h, int i, int sub, LPWSTR text, int max) {
    LVITEMW it{};
    it.iSubItem = sub;
    it.pszText = text;
    it.cchTextMax = max;
    SendMessageW(h, LVM_GETITEMTEXTW, (WPARAM)i, (LPARAM)&it);
}
inline BOOL ListView_GetItemRect(HWND h, int i, RECT* r, int code) {
    // The rectangle is also an input: left carries the LVIR_ code to the control, which then
    // overwrites it with the result. The caller's earlier contents are lost.
    if (r) r->left = code;
    return (BOOL)SendMessageW(h, LVM_GETITEMRECT, (WPARAM)i, (LPARAM)r);
}
inline BOOL ListView_GetSubItemRect(HWND h, int i, int sub, int code, RECT* r) {
    if (r) {
        // Here top carries the subitem and left the LVIR_ code, both replaced by the answer. The
        // parameter order also differs from ListView_GetItemRect: code comes before the rectangle.
        r->top = sub;
        r->left = code;
    }
    return (BOOL)SendMessageW(h, LVM_GETSUBITEMRECT, (WPARAM)i, (LPARAM)r);
}

#define TabCtrl_GetItemCount(h) ((int)SendMessageW((h), TCM_GETITEMCOUNT, 0, 0))
#define TabCtrl_InsertItem(h, i, p) ((int)SendMessageW((h), TCM_INSERTITEMW, (WPARAM)(int)(i), (LPARAM)(const TCITEMW*)(p)))
#define TabCtrl_GetCurSel(h) ((int)SendMessageW((h), TCM_GETCURSEL, 0, 0))
// Returns the tab selected before, or -1. By the Win32 contract it sends neither TCN_SELCHANGING
// nor TCN_SELCHANGE, so the caller has to switch the page itself.
#define TabCtrl_SetCurSel(h, i) ((int)SendMessageW((h), TCM_SETCURSEL, (WPARAM)(i), 0))
#define TabCtrl_GetItemRect(h, i, r) ((BOOL)SendMessageW((h), TCM_GETITEMRECT, (WPARAM)(int)(i), (LPARAM)(RECT*)(r)))
// Converts in either direction: with larger TRUE a display area becomes the window rectangle
// needed around it, with FALSE a window rectangle becomes the area left for the page. The
// rectangle is changed in place.
#define TabCtrl_AdjustRect(h, larger, r) ((void)SendMessageW((h), TCM_ADJUSTRECT, (WPARAM)(BOOL)(larger), (LPARAM)(RECT*)(r)))
#define TabCtrl_GetRowCount(h) ((int)SendMessageW((h), TCM_GETROWCOUNT, 0, 0))
#define TabCtrl_SetPadding(h, cx, cy) ((void)SendMessageW((h), TCM_SETPADDING, 0, MAKELPARAM(cx, cy)))
#define TabCtrl_DeleteItem(h, i) ((BOOL)SendMessageW((h), TCM_DELETEITEM, (WPARAM)(int)(i), 0))
#define TabCtrl_DeleteAllItems(h) ((BOOL)SendMessageW((h), TCM_DELETEALLITEMS, 0, 0))
