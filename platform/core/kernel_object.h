// The process's one handle table, for platform code that hands out handles of
// its own (find handles, serial ports, ...). Not for use outside platform/.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/win32.h"

enum class KernelType : uint8_t { Thread, Event, Mutex, Semaphore, Find, File, Other };

// An object behind one or more handles. Each handle holds one reference; the
// object goes when the last handle is closed and nothing inside the platform
// (a running thread, a waiter) still uses it.
struct KernelObject : std::enable_shared_from_this<KernelObject> {
    explicit KernelObject(KernelType t) : type(t) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    const KernelType type;
};

// A new handle for the object; nullptr (last error 8) when the table is full.
HANDLE PLT_AddHandle(std::shared_ptr<KernelObject> object);
// The object behind a live handle (the current-thread pseudo handle included),
// or nullptr; sets no last error.
std::shared_ptr<KernelObject> PLT_HandleObject(HANDLE handle);
// The object behind a live handle of the given type, or nullptr with last
// error ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> PLT_HandleObjectOf(HANDLE handle, KernelType type);
// Removes the handle from the table; false when it was not a live handle.
bool PLT_RemoveHandle(HANDLE handle);
