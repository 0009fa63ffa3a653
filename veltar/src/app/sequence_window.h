// The "Sequence" window: the editor and monitor of the station's sample
// sequence. A grid of the sequence rows (state, run flag, vials,
// injections, sample, file-name template, method, mode), the runner's
// progress in the status bar, the row commands, placeholders and methods
// from the grid's pop-up menu, ".sxl" load and save, and run, stop and reset.
// It owns no sequence data; it shows and edits the bound SequenceRecord.
#pragma once

#include <cstdint>

#include "platform/gui/winuser_dlg.h"

struct SequenceRecord;

#define SQWM_REFRESH (WM_USER + 15)

#define IDC_SEQ_GRID 11
#define IDC_SEQ_STATUS 12
#define IDC_SEQ_TOOLBAR 13

#define IDM_ROW_ADD 101
#define IDM_ROW_INSERT 102
#define IDM_ROW_REMOVE 103
#define IDM_ROW_REMOVEALL 104
#define IDM_ROW_UP 105
#define IDM_ROW_DOWN 106
#define IDM_SEQ_SELECTMETHOD 18350
#define IDM_SEQ_TOKEN 19200

// The grid's columns.
enum SeqColumn { SQC_STATUS, SQC_RUN, SQC_SVIAL, SQC_EVIAL, SQC_INJS, SQC_SAMID, SQC_DESCR, SQC_FNAME, SQC_METHOD, SQC_MODE };

// A path lent to IDM_SEQ_LOAD with high word 50 (dropped and recent files).
extern const wchar_t* g_pendingSequencePath;

INT_PTR CALLBACK SQW_SequenceDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The window, hidden, for the sequence; owner may be null.
HWND SQW_CreateSequenceWindow(HINSTANCE instance, HWND owner, SequenceRecord* sequence);
// The autosampler error box: writes the answer (1 try again, 2 continue,
// 3 skip injection, 4 abort) into pair[1]. 1; 0 for a null pair.
int SQW_AutosamplerErrorBox(HWND owner, HINSTANCE instance, uint16_t* pair);
INT_PTR CALLBACK SQW_SamplerErrorDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The end-of-sequence statistics box. 1.
int SQW_ShowStatistics(HWND owner, SequenceRecord* sequence, int aborted);
// The placeholder that the token command for character c appends.
const wchar_t* SQW_PlaceholderOf(wchar_t c, wchar_t* buffer, int length);
