// AIA/ANDI chromatography export: one detector signal of a measured-data
// record resampled to a uniform grid, its extremes, the marks as retention
// times and the sample texts as global attributes, in a netCDF classic file
// written by netCDF-C. netCDF-C is not thread-safe: call from one thread.
#pragma once

#include <cstdint>

struct MeasData;

// path: the target; cLocale is accepted and not used; interval: the
// resampling step in minutes, 0 or less to derive it from the data.
// 0; 6 path or record missing; 14 no memory for the values or mark times;
// 2 the file cannot be created; 123 the path does not convert; 112 disk
// full; 29 another write error (no file is left under the target name);
// the resampler's code when it failed (the file is then written).
int EXP_WriteAiaNetcdf(const wchar_t* path, const MeasData* record, int cLocale, double interval);

// nc_create on the UTF-8 form of the wide path (mode as nc_create's);
// the library's result, NC_EINVAL (-36) when the path does not convert.
int EXP_NcCreateInFolder(const wchar_t* path, int mode, int* id);
// A text attribute in UTF-8 with its terminating zero byte counted (an
// empty or missing text gives one zero byte); the library's result.
int EXP_NcPutTextAttW(int id, int variable, const char* name, const wchar_t* text);
// Resampling callback: stores y as float at index in the buffer given as
// user (an AiaValues); 0 (stop) without a buffer or past its end.
int EXP_StoreFloatCallback(int32_t index, double x, double y, void* user);

struct AiaValues {
    float* values;
    uint32_t count;  // room in values
};
