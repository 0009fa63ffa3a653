// The four peak-collection control modules: they watch one detector signal in
// configured time windows, decide where a peak starts and ends, and switch
// their output between a collection value and "Waste output" through the
// delayed switch queue of control_module.h.
//  - "Peak Collection Control I": ends a peak at a percentage of its height.
//  - "Peak Collection Control II": absolute start and stop heights.
//  - "Peak Collection Control III": rising and falling slopes, minimal width.
//  - "Peak Collection Control IV": cuts one detected peak into timed fractions.
// Reached through ModuleRegistry and the CMOD_ operations; the registry rows
// name these functions.
#pragma once

struct ModuleInfo;
struct ControlModule;

int PCC1_Info(ModuleInfo* info);
int PCC1_Create(ControlModule* module);
int PCC2_Info(ModuleInfo* info);
int PCC2_Create(ControlModule* module);
int PCC3_Info(ModuleInfo* info);
int PCC3_Create(ControlModule* module);
int PCC4_Info(ModuleInfo* info);
int PCC4_Create(ControlModule* module);
