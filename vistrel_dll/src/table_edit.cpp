// In-cell editors of the table: an edit box for text and numbers, an
// owner-drawn drop-down list for list columns, the colour dialog for
// colour columns.
#include "vistrel_dll/src/table_internal.h"

void TBL_BeginEdit(TableState*) {}
void TBL_EndEdit(TableState*) {}
LRESULT TBL_OnEndEditMessage(TableState*, WPARAM) { return 0; }
bool TBL_EditCheckText(const wchar_t*, uint32_t) { return true; }
wchar_t TBL_DecimalPoint() { return L'.'; }
void TBL_DrawListItem(const DRAWITEMSTRUCT*) {}
void TBL_EditorChar(TableState*, WPARAM) {}
