// What the NVDA7000's files share besides the driver's interface.
#pragma once

struct DeviceContext;
struct DRV_FrameSession;

// The receive thread's session while it runs, else null.
DRV_FrameSession* NVDA_Session(DeviceContext* dev);
