// The PB3002 and PX5202 laboratory balances (one body, two registry rows):
// weight and state read with the balance's "SI" line, and a volume flow
// derived from how the weight changes over a window of readings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;

// The flow state kept in the "t_all" record (16032 bytes, fields in order).
#define PB3002_RING 1000
struct BalanceFlowState {
    double density;       // g/ml
    int32_t negativeFlow; // 0: a flow not above 0 is reported as 0
    uint32_t window;      // readings, 1..1000
    uint32_t head;        // readings stored so far (only grows)
    uint32_t tail;        // index of the reference reading (only grows)
    double lastFlow;
    double weights[PB3002_RING];
    double times[PB3002_RING];
};
static_assert(sizeof(BalanceFlowState) == 16032, "the block the stored record holds");

int PB3002_Info(DeviceContext* dev, DeviceInfo* out);
int PX5202_Info(DeviceContext* dev, DeviceInfo* out);
int PB3002_Create(DeviceContext* dev, int reserved);
int PX5202_Create(DeviceContext* dev, int reserved);

int PB3002_Open(DeviceContext* dev);
int PB3002_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int PB3002_Init(DeviceContext* dev, DeviceProgress* progress);
int PB3002_Deinit(DeviceContext* dev, DeviceProgress* progress);
int PB3002_Action(DeviceContext* dev, int index);
int PB3002_Read(DeviceContext* dev, int index);
int PB3002_Write(DeviceContext* dev, int index, const ParamValue* value);
int PB3002_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
int PB3002_PowerOn(DeviceContext* dev);

// The flow over the window (ml/min) from a reading at t ms of w grams.
double PB3002_ComputeFlow(BalanceFlowState* state, double t, double w);
void PB3002_SetFilter(BalanceFlowState* state, uint32_t n);
void PB3002_ResetFlow(BalanceFlowState* state, uint32_t n, int32_t negativeFlow, double density);
// The state in the context's "t_all" record; null without it.
BalanceFlowState* PB3002_FlowState(DeviceContext* dev);

// A weight reply ("S", blank, state, blank, value, unit; "S " in front): 1 with the state
// code (1 Stable .. 6 Unknown) and the weight; 0, the outputs untouched,
// for any other reply or one whose value up to the blank in front of its
// unit is not a number all of it. n: the reply's length (it need not be
// terminated).
int PB3002_ParseWeight(const char* reply, size_t n, uint32_t* state, double* weight);
// The model and second field of an "I2" reply (I2 A, a blank and a double
// quote, type and capacity): 1, or 0 when the reply is no such reply.
int PB3002_ReadModel(const char* reply, std::string& model, std::string& second);

#if VELTAR_DRIVER_PAGES
// The parameters page (density, filter, negative flow), the initiation page
// (keypad lock at start-up, unlock at stop) and the on-line panel (weight,
// flow, state, zero and tare buttons); in ui/balance_pages.cpp.
INT_PTR PB3002_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PB3002_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PB3002_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#define PB3002_ID_ZERO 5101
#define PB3002_ID_TARE 5102
#define PB3002_ID_CLEAR_TARE 5103
#endif
