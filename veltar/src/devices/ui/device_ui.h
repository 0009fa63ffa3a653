// The window-side half of the device framework's property helpers: reading
// a validated edit back into a parameter value, and the on-line panel's
// up-down arrows that step a value and post its write.
#pragma once

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "platform/gui/winuser_dlg.h"

// The result of a write posted from a panel, to the panel's parent.
#define OCM_RESULT 1030
// A read-back for the panel: the control of the parameter index is refreshed.
#define DUIM_UPDATECONTROL 1124

// Reads the validated number of an edit: 1 and *result (a double for
// DVT_DOUBLE, converted back from the display unit; else the low 32 bits)
// when it differs from the record's value (doubles by DBL_EPSILON); 0 when
// equal, when the edit holds no valid number or for a null argument.
int DUI_ReadEditedValue(HWND edit, const ParamRecord* rec, ParamValue* result);

// Steps the number shown in control controlId (= the parameter index) of
// the panel by step, down for a negative direction, brings it into the
// record's limits and posts the write (result to the panel's parent as
// OCM_RESULT), then a read-back to the panel (DUIM_UPDATECONTROL) when the
// driver reads. 1; 0 when the record is not adjustable, the control yields
// no value or an argument is missing.
int DEV_StepParamValue(HWND panel, int controlId, DeviceContext* dev, int direction, double step);

// The bold 15/96-inch "Courier New" that scan windows write over their
// graphs, at the device's resolution as the graph scales its own fonts (the
// drivers do not link the controls library). The caller deletes it.
HFONT DUI_CreateGraphTextFont(HDC dc);
