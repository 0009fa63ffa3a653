#include "devices/ui/device_ui.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "devices/device_jobs.h"
#include "devices/property_values.h"
#include "foundation/ui/valid_edit.h"

namespace {

// The number in a validated edit as the record's type reads it: a double
// for DVT_DOUBLE (NaN when the text is no number), else 32 bits.
bool ReadNumber(HWND edit, const ParamRecord& rec, ParamValue* out) {
    *out = ParamValue{};
    if (rec.type == DVT_DOUBLE) {
        double d = std::nan("");
        if (UTL_GetValidatedValue(edit, &d) != 0 || std::isnan(d)) return false;
        out->d = d;
        return true;
    }
    int32_t i = 0;
    if (UTL_GetValidatedValue(edit, &i) != 0) return false;
    out->i = i;
    return true;
}

}  // namespace

int DUI_ReadEditedValue(HWND edit, const ParamRecord* rec, ParamValue* result) {
    if (!rec || !result) return 0;
    ParamValue v;
    if (!ReadNumber(edit, *rec, &v)) return 0;
    if (rec->type == DVT_DOUBLE) {
        DEV_ScaleFromDisplay(rec, &v.d);
        if (!(std::fabs(v.d - rec->val.d) >= DBL_EPSILON)) return 0;
    } else if (v.u == rec->val.u) {
        return 0;
    }
    *result = v;
    return 1;
}

int DEV_StepParamValue(HWND panel, int controlId, DeviceContext* dev, int direction, double step) {
    if (!panel || !dev || !dev->params || controlId < 0 || controlId >= dev->paramCount || !dev->ops.OpWrite)
        return 0;
    const ParamRecord& rec = dev->params[controlId];
    if ((rec.flags & DPF_ADJUSTABLE) != DPF_ADJUSTABLE || rec.type == DVT_BLOB || rec.type == DVT_TEXT) return 0;
    ParamValue v;
    if (!ReadNumber(GetDlgItem(panel, controlId), rec, &v)) return 0;
    const bool down = direction < 0;
    switch (rec.type) {
        case DVT_INT: {
            const int32_t s = static_cast<int32_t>(step);
            v.i = down ? v.i - s : v.i + s;
            break;
        }
        case DVT_DOUBLE:
            v.d = down ? v.d - step : v.d + step;
            DEV_ScaleFromDisplay(&rec, &v.d);
            break;
        default: {
            const uint32_t s = static_cast<uint32_t>(step);
            v.u = down ? (v.u > s ? v.u - s : 0) : v.u + s;
            break;
        }
    }
    // The arrows keep to the limits the field itself clamps to, so holding
    // an arrow at a limit writes the limit instead of a run of refusals. A
    // copy is clamped: the record belongs to the worker as much as to us.
    ParamRecord probe;
    std::memcpy(&probe, &rec, sizeof probe);
    probe.val = v;
    DEV_ClampParam(&probe);
    v = probe.val;
    DEV_PostWrite(dev, dev->ops.OpWrite, controlId, &v, GetParent(panel), OCM_RESULT);
    if (dev->ops.OpRead) DEV_PostRead(dev, dev->ops.OpRead, controlId, panel, DUIM_UPDATECONTROL);
    return 1;
}

HFONT DUI_CreateGraphTextFont(HDC dc) {
    LOGFONTW lf{};
    lf.lfHeight = MulDiv(15, GetDeviceCaps(dc, LOGPIXELSY), 96);
    lf.lfWeight = 700;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::wcscpy(lf.lfFaceName, L"Courier New");
    return CreateFontIndirectW(&lf);
}
