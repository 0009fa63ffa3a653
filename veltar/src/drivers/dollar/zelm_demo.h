// The ZELM-DEMO detector: a ZELM that lives in its own parameter records.
#pragma once

#include "drivers/dollar/zelm.h"

// Records of the simulation after the ZELM ones.
enum ZelmDemoParam {
    ZDEMO_T0 = ZELM_PARAM_COUNT,  // its time: the simulation start
    ZDEMO_MI1,
    ZDEMO_SIGMA1,
    ZDEMO_K1,
    ZDEMO_MI2,
    ZDEMO_SIGMA2,
    ZDEMO_K2,
    ZDEMO_PARAM_COUNT
};

int ZELMDEMO_SetRemote(DeviceContext* dev);
int ZELMDEMO_SetLamp(DeviceContext* dev, uint32_t on);
int ZELMDEMO_Simulate(DeviceContext* dev, double* value, double* time);
int ZELMDEMO_Event(DeviceContext* dev, int code, int arg);
