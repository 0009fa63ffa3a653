#include "devices/device_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/com_enum.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/device_threads.h"
#include "devices/signals.h"
#include "foundation/msg_queue.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

static_assert(offsetof(DeviceContext, protocolFlags) - offsetof(DeviceContext, driverArea) == 4,
              "protocolFlags is the second word of the driver area");
static_assert(offsetof(DeviceContext, frameFlags) - offsetof(DeviceContext, driverArea) == 8,
              "frameFlags is the third word of the driver area");
static_assert(offsetof(DeviceContext, frameSeq) - offsetof(DeviceContext, driverArea) == 12,
              "frameSeq is the fourth word of the driver area");
static_assert(offsetof(DeviceContext, linkWords) - offsetof(DeviceContext, driverArea) == 40,
              "the frame libraries' link words are the 11th and 12th words of the driver area");
static_assert(offsetof(DeviceContext, driverVariant) + sizeof(void*) - offsetof(DeviceContext, driverArea) ==
                  DEV_AREA_HEADER_SIZE,
              "the driver's state begins right after the framework's words");
static_assert(offsetof(DeviceContext, driverArea) % 8 == 0, "the driver area is 8-byte aligned");

namespace {

// A documentation-range address: a fresh TCP link points nowhere real until
// the user sets its host.
constexpr const wchar_t* kPlaceholderHost = L"192.0.2.1";

// Settings words copied from frameFlags on: eight 32-bit words, all of them
// the framework's own (the driver's state begins after the header).
constexpr size_t kCopiedAreaOffset = 8;
constexpr size_t kCopiedAreaBytes = 32;
static_assert(kCopiedAreaOffset + kCopiedAreaBytes <= DEV_AREA_HEADER_SIZE,
              "a settings copy never reaches into a driver's state");

const wchar_t* DeviceText() { return TR_GetTextW(L"Device"); }

// Frees what the parameter and action tables own, and the tables.
void FreeTables(DeviceContext* dev) {
    if (dev->params) {
        for (int i = 0; i < dev->paramCount; ++i) {
            ParamRecord& rec = dev->params[i];
            if (rec.type == DVT_BLOB || rec.type == DVT_TEXT) {
                if (rec.val.blob.len) std::free(rec.val.blob.data);
                // A device freed without deinitiation still holds its preset copy.
                if (rec.preset.blob.len) std::free(rec.preset.blob.data);
            }
            // Likewise the data queue of a streamed signal of a device still initiated.
            if (rec.queue) {
                DEV_FreeDataQueue(rec.queue);
                rec.queue = nullptr;
            }
        }
        std::free(dev->params);
        dev->params = nullptr;
    }
    dev->paramCount = 0;
    std::free(dev->actions);
    dev->actions = nullptr;
    dev->actionCount = 0;
    std::free(dev->signals);
    dev->signals = nullptr;
    dev->signalCount = 0;
    std::free(dev->extra);
    dev->extra = nullptr;
}

// Item i of the identification list, never reading past the field.
const wchar_t* IdItem(const DeviceContext* dev, int i) {
    if (!dev) return L"";
    const wchar_t* p = dev->id;
    const wchar_t* end = dev->id + DEV_ID_LEN;
    for (int k = 0; k < i; ++k) {
        const size_t n = wcsnlen(p, static_cast<size_t>(end - p));
        if (n == 0 || p + n >= end) return L"";
        p += n + 1;
    }
    if (p >= end) return L"";
    if (wcsnlen(p, static_cast<size_t>(end - p)) == static_cast<size_t>(end - p)) return L"";
    return p;
}

void CopyLinkSettings(const CommLink& s, CommLink& t) {
    t.type = s.type;
    t.timeout = s.timeout;
    t.retries = s.retries;
    t.terminator = s.terminator;
    t.kinds = s.kinds;
    t.reserved = s.reserved;
    t.logStyle = s.logStyle;
    t.comPort = s.comPort;
    t.baud = s.baud;
    t.dataBits = s.dataBits;
    t.parity = s.parity;
    t.stopBits = s.stopBits;
    t.handshake = s.handshake;
    t.inQueue = s.inQueue;
    t.outQueue = s.outQueue;
    std::memcpy(t.allowed, s.allowed, sizeof(t.allowed));
    std::memcpy(t.host, s.host, sizeof(t.host));
    t.port = s.port;
    t.connectTimeout = s.connectTimeout;
    t.tcpFlags = s.tcpFlags;
    std::memcpy(t.userId, s.userId, sizeof(t.userId));
    t.handle = 0;
}

}  // namespace

// ---- Creation and destruction ------------------------------------------------------------

int DEV_InitContext(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    std::memset(static_cast<void*>(dev), 0, sizeof(*dev));
    UTL_CopyTextW(dev->label, DEV_LABEL_LEN, DeviceText());
    CommLink& link = dev->link;
    link.type = COML_SERIAL;
    link.kinds = 0;
    link.reserved = 1;
    link.logStyle = COMLOG_TEXT;
    link.comPort = 1;
    link.baud = 9600;
    link.dataBits = 8;
    link.parity = 0;
    link.stopBits = 0;
    link.handshake = 0;
    link.inQueue = 1024;
    link.outQueue = 1024;
    UTL_CopyTextW(link.host, sizeof(link.host) / sizeof(link.host[0]), kPlaceholderHost);
    link.tcpFlags = 1;
    link.port = 1000;
    link.connectTimeout = 3500;
    link.userId[0] = 0;
    link.timeout = 1000;
    link.retries = 0;
    link.terminator = 13;
    dev->protocolFlags = 0;
    dev->panelPeriod1 = 125;
    dev->panelPeriod2 = 250;
    dev->isOpen = 0;
    return ERROR_SUCCESS;
}

DeviceContext* DEV_Create(DriverCreateFn create) {
    if (!create) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* dev = static_cast<DeviceContext*>(std::calloc(1, sizeof(DeviceContext)));
    if (!dev) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    DEV_InitContext(dev);
    const int err = create(dev, 0);
    if (err) {
        // Tables the driver allocated before it failed are the framework's to free.
        FreeTables(dev);
        std::free(dev);
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    DEV_ApplyUnits(dev, nullptr);
    DEV_ResetLabel(dev);
    DEV_BuildSignals(dev);
    DEV_UpdateLinkText(dev);
    return dev;
}

DeviceContext* DEV_CreateByName(const wchar_t* idOrName) {
    DriverCreateFn create = idOrName ? DEV_FindDriver(idOrName, nullptr) : nullptr;
    if (!create) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return DEV_Create(create);
}

int DEV_Free(DeviceContext* dev) {
    if (!dev) return ERROR_SUCCESS;
    // A device never deinitialised may still have its timer ticking on it.
    DEV_StopMeasureTimer(dev);
    // A driver thread that outlived its stop may still use the context: tell
    // it to stop, close the link it may be blocked on, and wait for it.
    DEV_SignalThreads(dev);
    DEV_Close(dev);
    DEV_JoinThreads(dev);
    // Signal taps of other devices may still point at this one's signals.
    DEV_ForgetSignalTaps(dev);
    FreeTables(dev);
    std::free(dev);
    return ERROR_SUCCESS;
}

// ---- Opening and closing ------------------------------------------------------------------

int DEV_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (dev->isOpen) DEV_Close(dev);
    int err = ERROR_SUCCESS;
    if (dev->ops.OpOpen) {
        err = dev->ops.OpOpen(dev);
    } else if (!DEV_IsVirtual(dev)) {
        err = COM_OpenLinkPort(&dev->link);
    }
    if (err) return err;
    // A worker that cannot be made leaves the device open without one: every
    // posting then posts nothing.
    // Published whole: posters on other threads read the pointer without
    // the device's other fields.
    __atomic_store_n(&dev->queue, MQ_Create(DEV_JobProc, DEV_JobDropProc, reinterpret_cast<intptr_t>(dev)),
                     __ATOMIC_RELEASE);
    dev->link.errors = 0;
    dev->isOpen = 1;
    return ERROR_SUCCESS;
}

int DEV_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    int result = ERROR_SUCCESS;
    // Through the job module, so a thread that is posting at this moment can
    // never reach a worker that is being destroyed.
    if (__atomic_load_n(&dev->queue, __ATOMIC_ACQUIRE)) result = DEV_StopWorker(dev);
    if (dev->ops.OpClose) {
        result = dev->ops.OpClose(dev);
    } else if (!DEV_IsVirtual(dev)) {
        result = COM_CloseLinkPort(&dev->link);
    }
    dev->isOpen = 0;
    return result;
}

int DEV_IsOpen(const DeviceContext* dev) { return dev ? static_cast<int>(dev->isOpen) : 0; }

int DEV_IsVirtual(const DeviceContext* dev) {
    DeviceInfo info;
    if (!DEV_GetInfo(dev, &info)) return 0;
    return (info.typeMask & DEVT_VIRTUAL) ? 1 : 0;
}

int DEV_PurgeLink(DeviceContext* dev) {
    if (!dev) return 0;
    return COM_PurgeLinkPort(&dev->link) == 0 ? 1 : 0;
}

int DEV_SignalWorkerStop(DeviceContext* dev) {
    MsgQueue* q = dev ? __atomic_load_n(&dev->queue, __ATOMIC_ACQUIRE) : nullptr;
    if (!q) return ERROR_INVALID_HANDLE;
    return MQ_SignalStop(q);
}

// ---- Information and accessors ---------------------------------------------------------------

int DEV_GetInfo(const DeviceContext* dev, DeviceInfo* out) {
    if (!dev || !out) return 0;
    return DEV_CallInfo(dev->ops.OpInfo, out);
}

const wchar_t* DEV_GetDriverId(const DeviceContext* dev) {
    DeviceInfo info;
    return DEV_GetInfo(dev, &info) ? info.id : L"???";
}

const wchar_t* DEV_GetDriverName(const DeviceContext* dev) {
    DeviceInfo info;
    return DEV_GetInfo(dev, &info) ? info.name : L"???";
}

int DEV_Identify(DeviceContext* dev, wchar_t* model, wchar_t* variant, wchar_t* firmware, wchar_t* serial) {
    if (!dev || !dev->ops.OpIdentify) return 0;
    return dev->ops.OpIdentify(dev, model, variant, firmware, serial);
}

DevDialogProc DEV_GetCommPageProc(const DeviceContext* dev) { return dev ? dev->ops.OpCommPage : nullptr; }
DevDialogProc DEV_GetParamPageProc(const DeviceContext* dev) { return dev ? dev->ops.OpParamPage : nullptr; }
DevDialogProc DEV_GetStartStopPageProc(const DeviceContext* dev) {
    return dev ? dev->ops.OpStartStopPage : nullptr;
}
DevDialogProc DEV_GetPanelProc(const DeviceContext* dev) { return dev ? dev->ops.OpPanel : nullptr; }

const wchar_t* DEV_GetLabel(const DeviceContext* dev) { return dev ? dev->label : L""; }

int DEV_SetLabel(DeviceContext* dev, const wchar_t* text) {
    if (!dev) return 0;
    if (!text) {
        DeviceInfo info;
        text = DEV_GetInfo(dev, &info) ? info.name : DeviceText();
    }
    // The text may be the label itself or overlap it.
    wchar_t copy[DEV_LABEL_LEN] = {};  // zeroed: the whole field is stored in data files
    UTL_CopyTextW(copy, DEV_LABEL_LEN, text);
    std::wmemcpy(dev->label, copy, DEV_LABEL_LEN);
    return 1;
}

int DEV_ResetLabel(DeviceContext* dev) { return DEV_SetLabel(dev, nullptr); }

const wchar_t* DEV_GetModel(const DeviceContext* dev) { return IdItem(dev, 0); }
const wchar_t* DEV_GetModelVariant(const DeviceContext* dev) { return IdItem(dev, 1); }
const wchar_t* DEV_GetFirmware(const DeviceContext* dev) { return IdItem(dev, 2); }
const wchar_t* DEV_GetSerial(const DeviceContext* dev) { return IdItem(dev, 3); }

int DEV_IsValidContext(const DeviceContext* dev) {
    if (!dev) return 0;
    return dev->initialised <= 9 && dev->paramCount <= 1000 && dev->actionCount <= 200 ? 1 : 0;
}

// ---- Link text ---------------------------------------------------------------------------------

int DEV_FormatLinkText(const DeviceContext* dev, wchar_t* buffer, int length, int longForm) {
    if (!dev || !buffer || length < 24) return 0;
    const CommLink& link = dev->link;
    const size_t size = static_cast<size_t>(length);
    switch (link.type) {
    case COML_SERIAL:
        if (longForm == 1) {
            PLT_swprintf(buffer, size, L"COM%d:%lu:%d:%s:%s", link.comPort, link.baud,
                         static_cast<int>(link.dataBits), COM_ParityText(link.parity),
                         COM_StopBitsText(link.stopBits));
        } else {
            PLT_swprintf(buffer, size, L"COM%d", link.comPort);
        }
        break;
    case COML_TCP: {
        const size_t hostCap = sizeof(link.host) / sizeof(link.host[0]);
        const int hostLen = static_cast<int>(wcsnlen(link.host, hostCap));
        if (longForm == 1) {
            PLT_swprintf(buffer, size, L"%.*s:%d", std::min(hostLen, length - 10), link.host,
                         static_cast<int>(link.port));
        } else {
            PLT_swprintf(buffer, size, L"%.*s", hostLen, link.host);
        }
        break;
    }
    case COML_USERID: {
        const size_t idCap = sizeof(link.userId) / sizeof(link.userId[0]);
        const int idLen = static_cast<int>(wcsnlen(link.userId, idCap));
        PLT_swprintf(buffer, size, L"%.*s", idLen, link.userId);
        break;
    }
    default:
        PLT_swprintf(buffer, size, L"?");
        break;
    }
    return 1;
}

const wchar_t* DEV_GetLinkText(const DeviceContext* dev, int longForm) {
    // One buffer per thread: the text stays valid until the same thread asks again.
    thread_local wchar_t text[DEV_CID_LEN];
    if (!dev) return L"?";
    if (!DEV_FormatLinkText(dev, text, DEV_CID_LEN, longForm)) return L"?";
    return text;
}

int DEV_UpdateLinkText(DeviceContext* dev) {
    if (!dev) return 0;
    std::wmemset(dev->cid, 0, DEV_CID_LEN);
    DEV_FormatLinkText(dev, dev->cid, DEV_CID_LEN, 1);
    return 1;
}

// ---- Copying settings -------------------------------------------------------------------------------

int DEV_CopySettings(const DeviceContext* source, DeviceContext* target) {
    if (!source || !target) return ERROR_INVALID_HANDLE;
    if (source == target) return ERROR_SUCCESS;
    CopyLinkSettings(source->link, target->link);
    std::memcpy(target->driverArea + kCopiedAreaOffset, source->driverArea + kCopiedAreaOffset,
                kCopiedAreaBytes);

    target->typeMask = source->typeMask;
    std::wmemcpy(target->label, source->label, DEV_LABEL_LEN);
    std::wmemcpy(target->id, source->id, DEV_ID_LEN);
    std::wmemcpy(target->cid, source->cid, DEV_CID_LEN);
    target->color = source->color;
    target->minInterval = source->minInterval;
    target->interval = source->interval;
    target->interval2 = source->interval2;
    target->panelPeriod1 = source->panelPeriod1;
    target->panelPeriod2 = source->panelPeriod2;

    // The target's tables were allocated by its own driver; a table that is
    // shorter than the source's is filled as far as it goes, never beyond.
    int result = ERROR_SUCCESS;
    if (source->params && target->params) {
        const int n = std::min(source->paramCount, target->paramCount);
        for (int i = 0; i < n; ++i) {
            const int err = DEV_CopyParam(&source->params[i], &target->params[i]);
            if (err && !result) result = err;
        }
    }
    if (source->actions && target->actions) {
        const int n = std::min(source->actionCount, target->actionCount);
        std::memcpy(static_cast<void*>(target->actions), source->actions, n * sizeof(ActionRecord));
    }
    if (source->signals && target->signals) {
        const int n = std::min(source->signalCount, target->signalCount);
        std::memcpy(static_cast<void*>(target->signals), source->signals, n * sizeof(SignalRecord));
    }

    target->selfTimed = source->selfTimed;
    target->dnAvailable = source->dnAvailable;
    target->dnUse = source->dnUse;
    std::wmemcpy(target->dnFormat, source->dnFormat, DEV_DNFORMAT_LEN);
    target->dnHelp = source->dnHelp;

    // Slots 1 to 36; the signal-tap slots stay as the target's driver set them.
    const DeviceOps taps = target->ops;
    target->ops = source->ops;
    target->ops.OpTapBegin = taps.OpTapBegin;
    target->ops.OpTapAdd = taps.OpTapAdd;
    target->ops.OpTapWanted = taps.OpTapWanted;
    target->ops.OpTapFeed = taps.OpTapFeed;
    return result == ERROR_OUTOFMEMORY ? ERROR_OUTOFMEMORY : ERROR_SUCCESS;
}
