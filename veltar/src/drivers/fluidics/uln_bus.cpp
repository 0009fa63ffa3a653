// The six bus calls dispatched to a backend, and the backend used when the
// bus's kernel driver is absent.
#include "drivers/fluidics/uln_bus.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Passes each bus call on to the backend that opened the connection. ULN_Open takes the backend
// current at that moment and stores it beside the backend's own object, so a later ULN_SetBackend
// affects new connections and not open ones. The other calls check the connection, the table entry
// and, for object calls, the buffer, and return -1 without reaching the backend if one is missing.
// Each connection is ended by ULN_Close, which frees both objects.
struct ULN_Connection {
    const ULN_Backend* backend;
    void* inner;
};

namespace {

// Null means that nothing is installed and the environment decides. It is atomic so that a swap on
// one thread and a load on another do not clash.
std::atomic<const ULN_Backend*> g_installed{nullptr};

// Looked up again at each call while nothing is installed. Any value but exactly "sim" gives the
// missing backend.
const ULN_Backend* FromEnvironment() {
    const char* name = std::getenv("VELTAR_ULAN");
    return name && std::strcmp(name, "sim") == 0 ? &ULN_SimBackend : &ULN_MissingBackend;
}

// With no object from open, ULN_Open returns null, so the functions below are not reached through
// a connection; they keep the table complete.
void* MissingOpen(const char*, int, int, int, int) { return nullptr; }
void MissingClose(void*) {}
int MissingIdentify(void*, int, int, int, const void*, int, void*, int) { return -1; }
int MissingRead(void*, int, void*, int) { return -1; }
int MissingWrite(void*, int, const void*, int) { return -1; }

bool Usable(const ULN_Connection* conn) { return conn && conn->backend && conn->inner; }

}  // namespace

// MissingWrite stands twice because writing an object and sending a command have the same
// signature.
const ULN_Backend ULN_MissingBackend = {"missing", MissingOpen,  MissingClose, MissingIdentify,
                                        MissingRead, MissingWrite, MissingWrite};

const ULN_Backend* ULN_CurrentBackend() {
    const ULN_Backend* b = g_installed.load();
    return b ? b : FromEnvironment();
}

const ULN_Backend* ULN_SetBackend(const ULN_Backend* backend) { return g_installed.exchange(backend); }

ULN_Connection* ULN_Open(const char* device, int address, int service, int replyService, int timeout) {
    const ULN_Backend* b = ULN_CurrentBackend();
    if (!b || !b->open) return nullptr;
    void* inner = b->open(device, address, service, replyService ? replyService : ULN_SERVICE_REPLY, timeout);
    if (!inner) return nullptr;
    auto* conn = new (std::nothrow) ULN_Connection{b, inner};
    // Without its wrapper the inner connection would have no owner left to close it.
    if (!conn && b->close) b->close(inner);
    return conn;
}

void ULN_Close(ULN_Connection* conn) {
    if (!conn) return;
    if (conn->backend && conn->backend->close && conn->inner) conn->backend->close(conn->inner);
    delete conn;
}

int ULN_Identify(ULN_Connection* conn, int address, int service, int flags, const void* data, int dataSize,
                 void* reply, int replySize) {
    if (!Usable(conn) || !conn->backend->identify) return -1;
    return conn->backend->identify(conn->inner, address, service, flags, data, dataSize, reply, replySize);
}

int ULN_ReadObject(ULN_Connection* conn, int object, void* buffer, int size) {
    // A null buffer is accepted when the size is 0; with a positive size it is refused here.
    if (!Usable(conn) || !conn->backend->readObject || (size > 0 && !buffer)) return -1;
    return conn->backend->readObject(conn->inner, object, buffer, size);
}

int ULN_WriteObject(ULN_Connection* conn, int object, const void* data, int size) {
    if (!Usable(conn) || !conn->backend->writeObject || (size > 0 && !data)) return -1;
    return conn->backend->writeObject(conn->inner, object, data, size);
}

int ULN_SendCommand(ULN_Connection* conn, int object, const void* data, int size) {
    if (!Usable(conn) || !conn->backend->sendCommand || (size > 0 && !data)) return -1;
    return conn->backend->sendCommand(conn->inner, object, data, size);
}
