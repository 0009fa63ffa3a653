// What the laboratory meters' drivers (balances, thermometers, sound level
// meter, force gauge, pH meter, indicator) share beside the driver kit: the
// start and stop of a streaming meter, the hand-over of a pass's block, and
// their windows' common steps.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "devices/driver_registry.h"
#include "drivers/common/drv_stream.h"

struct DeviceContext;
struct DeviceProgress;
struct ParamRecord;
struct DataBlock;

// Initiation of a meter that streams: "Identify device" at 0 (not
// identified: 1006), "Setting parameters" at settingPercent when it is not
// negative (nothing is set), then the kit's stream stage at streamPercent.
int LAB_StreamInit(DeviceContext* dev, DeviceProgress* progress, DevIdentifyFn identify, int settingPercent,
                   int streamPercent, int (*start)(DeviceContext*));
// Its stop: the stream stopped (5000 ms at most), "Done" at 100. 0 or 1460.
int LAB_StreamDeinit(DeviceContext* dev, DeviceProgress* progress, DRV_Stream* stream, DRV_StreamRecords shown);
// A pass's block into the record's queue while the device's first signal is
// measured; freed otherwise (or when the queue takes it not).
void LAB_HandOver(DeviceContext* dev, ParamRecord* rec, DataBlock* block);
// A stream pass's look at the port: the bytes waiting into *waiting; 0, the
// port's error, or 1460 once no byte came for silenceMs (a rule) since
// *lastData (rule clock), which moves on whenever bytes wait.
int LAB_PassWaiting(DeviceContext* dev, DWORD* waiting, double* lastData, double silenceMs);
// Reads and drops what waits on the port (up to size bytes into buffer).
void LAB_DropWaiting(DeviceContext* dev, void* buffer, size_t size);

#if VELTAR_DRIVER_PAGES
#include "drivers/common/ui/drv_page_slot.h"

// The panel's device: kept in the window's user data from WM_INITDIALOG's
// lParam, read back for every later message.
DeviceContext* LAB_PanelDevice(HWND panel, UINT message, LPARAM lParam);
// A panel refresh of each record with the status word its reader published.
void LAB_RefreshRecords(HWND panel, DeviceContext* dev, std::initializer_list<int> records);
// The initiation page of a meter with one start-up and one stop check box;
// kept is the page's own slot for its device.
INT_PTR LAB_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DRV_PageSlot& kept,
                          int startRecord, int stopRecord);
#endif
