// The names of a module's resources of one type, as Windows enumerates them.
#pragma once

#include "platform/core/resources.h"

// Calls proc(module, type, name, param) for each resource of the type that
// the module holds (a name is MAKEINTRESOURCEW(id) or the resource's own
// text), each name once, until proc answers FALSE. FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the module has none of the type.
typedef BOOL (*ENUMRESNAMEPROCW)(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param);
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW proc, LONG_PTR param);
