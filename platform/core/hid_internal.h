// What the serial port code hands over to the HID code: CreateFileW on a HID
// path, and the file calls on a HID handle. Not for use outside platform/.
#pragma once

#include "platform/core/hid.h"

bool PLT_HidIsPath(LPCWSTR name);
HANDLE PLT_HidCreateFile(LPCWSTR name, DWORD access, DWORD shareMode, DWORD flags);
bool PLT_HidIsHandle(HANDLE file);
BOOL PLT_HidReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov);
BOOL PLT_HidWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov);
BOOL PLT_HidGetOverlappedResult(HANDLE file, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait);
BOOL PLT_HidCancelIo(HANDLE file);
