// Access to USB-HID units through the system's HID class: open by vendor id,
// product id, product string and index among the matches; report lengths,
// attributes and strings; overlapped transfers with a time-out and a stop
// event; feature reports. Every handle is opened for overlapped I/O.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

// The index-th (from 0) present interface with the ids, an input report
// longer than 8 bytes and, when given, the product string; null when none.
// shared: others may open the unit too.
HANDLE HIDIO_OpenDevice(uint16_t vendorId, uint16_t productId, const wchar_t* productString, int index, int shared);
void HIDIO_Close(HANDLE handle);
// 1, 0 when the unit's report description cannot be had.
int HIDIO_GetCaps(HANDLE handle, uint32_t* outputLen, uint32_t* inputLen, uint32_t* featureLen);
// 1, 0 when the attributes cannot be read.
int HIDIO_GetAttributes(HANDLE handle, uint32_t* vendorId, uint32_t* productId, uint32_t* version);
// Non-zero on success; characters is the buffer's size in characters.
int HIDIO_GetProductString(HANDLE handle, wchar_t* buffer, int characters);
int HIDIO_GetManufacturerString(HANDLE handle, wchar_t* buffer, int characters);
int HIDIO_GetSerialString(HANDLE handle, wchar_t* buffer, int characters);
int HIDIO_FlushQueue(HANDLE handle);
// 0 done; 1 ended by the stop event; else the system's error (a transfer not
// done within timeoutMs is cancelled and gives the cancelled transfer's error).
uint32_t HIDIO_Read(HANDLE handle, void* buffer, uint32_t length, uint32_t* transferred, uint32_t timeoutMs,
                    HANDLE stopEvent);
uint32_t HIDIO_Write(HANDLE handle, const void* buffer, uint32_t length, uint32_t* transferred, uint32_t timeoutMs,
                     HANDLE stopEvent);
uint32_t HIDIO_WriteRead(HANDLE handle, const void* out, uint32_t outLength, void* in, uint32_t inLength,
                         uint32_t timeoutMs);
int HIDIO_SetFeature(HANDLE handle, void* report, uint32_t length);
int HIDIO_GetFeature(HANDLE handle, void* report, uint32_t length);
// Sends setReport when given (0 when that fails), waits pauseMs, reads
// getReport when given (1 or 0 by its success); 1 when nothing is read.
int HIDIO_FeatureExchange(HANDLE handle, const void* setReport, uint32_t setLength, void* getReport,
                          uint32_t getLength, uint32_t pauseMs);
