/*
 * Allocates the test instruments' tables and values from the C heap and fills in their info
 * answers; a table is bound to the device as soon as it exists, so a create function that fails
 * later has nothing to free itself.
 */
#include "testdrivers/driver_tables.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace testkit {

// A failed allocation leaves the device's table pointer and count as they were.
ParamRecord* NewParams(DeviceContext* dev, uint16_t count) {
    auto* p = static_cast<ParamRecord*>(std::calloc(count, sizeof(ParamRecord)));
    if (!p) return nullptr;
    dev->params = p;
    dev->paramCount = count;
    return p;
}

ActionRecord* NewActions(DeviceContext* dev, uint16_t count) {
    auto* a = static_cast<ActionRecord*>(std::calloc(count, sizeof(ActionRecord)));
    if (!a) return nullptr;
    dev->actions = a;
    dev->actionCount = count;
    return a;
}

void* NewBlock(const void* bytes, uint32_t len) {
    void* block = std::malloc(len);
    if (block) std::memcpy(block, bytes, len);
    return block;
}

// The length includes the terminator: L"abc" counts four characters. It is set even when the
// allocation fails.
void* NewText(const wchar_t* text, uint32_t* len) {
    *len = static_cast<uint32_t>((std::wcslen(text) + 1) * sizeof(wchar_t));
    return NewBlock(text, *len);
}

int FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* name, const wchar_t* version, uint32_t typeMask,
             const wchar_t* title, const wchar_t* description, const wchar_t* maker, const wchar_t* category) {
    if (!out) return 0;
    *out = DeviceInfo{};
    // Only the pointers are stored, so the texts must outlive the answer.
    out->id = id;
    out->name = name;
    out->version = version;
    out->title = title;
    out->description = description;
    out->maker = maker;
    out->typeMask = typeMask;
    out->category = category;
    return 1;
}

}  // namespace testkit
