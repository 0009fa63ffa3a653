// The audit-trail entries that describe how a device property changed when
// the user accepts new device settings: one entry per changed bit, range
// half, trigger field or table cell, else one for the value.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/device_params.h"

// Writes the entries of a change of rec (holding the old value) to *newValue
// under the audit operation, the source naming the device's label and serial
// number. Nothing for an equal value or a record without DPF_RECORDED.
void DEV_AuditParamChange(uint32_t operation, const DeviceContext* dev, const ParamRecord* rec,
                          const ParamValue* newValue);
// One entry "Property <name><suffix [unit]> ..." with the format (null: the
// general "was changed from %s to %s" text). 1 when it was queued.
int DEV_AuditChangeText(uint32_t area, uint32_t operation, const wchar_t* source, const ParamRecord* rec,
                        const wchar_t* format, const wchar_t* oldText, const wchar_t* newText);
int DEV_AuditCellChangeText(uint32_t area, uint32_t operation, const wchar_t* source, const ParamRecord* rec,
                            const wchar_t* rowLabel, const wchar_t* column, const wchar_t* unit,
                            const wchar_t* format, const wchar_t* oldText, const wchar_t* newText);
