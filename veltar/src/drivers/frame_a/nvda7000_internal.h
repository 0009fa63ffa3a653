// What the NVDA7000's files share besides the driver's interface.
#pragma once

struct DeviceContext;
struct DRV_FrameSession;

// The driver's words that no record holds: the receive thread's session.
struct NvdaArea {
    DRV_FrameSession* session;
};
NvdaArea* NVDA_Area(DeviceContext* dev);

// The receive thread's session while it runs, else null.
DRV_FrameSession* NVDA_Session(DeviceContext* dev);
