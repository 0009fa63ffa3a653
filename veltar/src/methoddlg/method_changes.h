// The audit-trail entries written when the method settings dialog is
// confirmed: one entry for every setting that differs between the station's
// method (old) and the dialog's working copy (new), section by section.
// Every entry goes out with the operation AUDOP_METHOD.
#pragma once

#include <cstdint>

struct MethodRecord;
struct NameDescr;
struct AnalysisSettings;
struct DeviceList;
struct DeviceContext;
struct ControlConfig;

// The entries of the sections selected by MTHS_NAME, MTHS_ANALYSIS,
// MTHS_DEVICES and MTHS_CONTROL, in that order; other flags give none.
// Nothing when either method is missing.
void MDL_LogMethodChanges(const MethodRecord* oldMethod, const MethodRecord* newMethod, uint32_t sections);

// "Parameter <name>[ [unit]] was changed from <old> to <new>." with the
// translated text beside it when it differs. An empty name gives "Unknown";
// an empty or missing unit leaves the bracket out.
void MDL_LogParamChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                        const wchar_t* unit, const wchar_t* oldText, const wchar_t* newText);
void MDL_LogUIntChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                       const wchar_t* unit, uint32_t oldValue, uint32_t newValue);
void MDL_LogIntChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                      const wchar_t* unit, int32_t oldValue, int32_t newValue);
// "%.*f" with decimals, or "%g" for a negative number.
void MDL_LogRealChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                       const wchar_t* unit, int decimals, double oldValue, double newValue);
// "Enable" for non-zero, "Disable" for zero.
void MDL_LogBoolChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                       int oldValue, int newValue);

// The section loggers (old, new); those taking records do nothing for a
// missing one.
void MDL_LogNameChanges(const NameDescr* oldInfo, const NameDescr* newInfo);
void MDL_LogAnalysisChanges(const AnalysisSettings* oldSettings, const AnalysisSettings* newSettings);
void MDL_LogDeviceListChanges(const DeviceList* oldList, const DeviceList* newList);
void MDL_LogDeviceChanges(const DeviceContext* oldDevice, const DeviceContext* newDevice);
void MDL_LogControlChanges(const ControlConfig* oldConfig, const ControlConfig* newConfig);
