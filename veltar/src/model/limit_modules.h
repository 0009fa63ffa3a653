// The "Limit Control" module watches one signal against up to three high or
// low limits, each in its own time window: crossing a limit either way marks
// and beeps as configured, and while a limit is exceeded the output carries
// that limit's "Alarm output" (the highest-numbered limit in alarm wins),
// else "Default output", through the delayed switch queue of
// control_module.h.
//
// The "Test Control" module only carries a parameter set: it binds info and
// create, so the engine's init, destroy and process calls for it answer 6
// and change nothing. Its run-time operations exist below but are bound to
// nothing.
#pragma once

#include <cstdint>

#include "model/control_module.h"

int LIMC_Info(ModuleInfo* info);
int LIMC_Create(ControlModule* module);

int TSTC_Info(ModuleInfo* info);
int TSTC_Create(ControlModule* module);
// Unbound: a 16-byte zeroed state (14 without memory, 6 for a null module),
// its release (6 for a null module), and a process that only checks its
// arguments (6 for a null module, missing or empty arrays; else 0).
int TSTC_Init(ControlModule* module);
int TSTC_Destroy(ControlModule* module);
int TSTC_Process(ControlModule* module, double t, uint16_t nIn, SignalWindow* in, uint16_t nOut, double* out,
                 HWND wnd);
