// The Windows API subset the program is written against, on Linux.
// Same names, constants and semantics; the Win64 data model (DWORD/LONG are
// 32-bit, WPARAM/LPARAM/LRESULT pointer-sized) because messages carry pointers.
// wchar_t is 32-bit here: WCHAR is wchar_t.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "files and wire formats are read and written assuming a little-endian host");

// ---- Integer, character and handle types --------------------------------
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---- Error numbers --------------------------------------------------------
#include "platform/core/winerror.h"

// The thread's last error, as GetLastError/SetLastError on Windows.
DWORD GetLastError();
void SetLastError(DWORD error);

// The one table from errno values to Windows error numbers. EEXIST answers
// ERROR_FILE_EXISTS (80), as CreateFile and CopyFile do; calls whose Windows
// counterpart says ERROR_ALREADY_EXISTS (CreateDirectory, MoveFile) say so
// themselves. An errno without a row answers ERROR_GEN_FAILURE.
DWORD PLT_ErrnoToWin32(int err);
// The reverse, for the few places that answer with errno (the string buffers).
int PLT_Win32ToErrno(DWORD error);

// The system's text of an error number (FORMAT_MESSAGE_FROM_SYSTEM; inserts
// are left as they are whether or not FORMAT_MESSAGE_IGNORE_INSERTS is
// given): one sentence ended by "\r\n", as the system's messages are. The
// characters written without the NUL; 0 with ERROR_MR_MID_NOT_FOUND for a
// number without a text, ERROR_INSUFFICIENT_BUFFER when the buffer is too
// small, ERROR_INVALID_PARAMETER for the other sources and for
// FORMAT_MESSAGE_ALLOCATE_BUFFER. The language is the program's (English).
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);

// ---- Handles, waits, threads, events, critical sections --------------------
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_ABANDONED_0 0x80u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259u

#define CREATE_SUSPENDED 0x00000004u

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7fffffff

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Closes any handle the platform hands out (threads, events, files, ...).
BOOL CloseHandle(HANDLE handle);
// Handles are never reused while the process runs, so a closed or unknown
// handle is refused (ERROR_INVALID_HANDLE) rather than reaching another object.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

// A thread handle is signalled when the thread has ended; its exit code is
// STILL_ACTIVE until then. The handle keeps the exit code after the thread
// has gone, until it is closed.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
[[noreturn]] void ExitThread(DWORD exitCode);
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);
// The pseudo handle of the calling thread (as Windows, it needs no closing).
HANDLE GetCurrentThread();
// Best effort: a raised priority needs privileges on Linux; failure is logged
// once and the thread runs at normal priority.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Names are shared within this process only: creating an existing name hands
// out the same object with last error ERROR_ALREADY_EXISTS.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL PulseEvent(HANDLE event);

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

void Sleep(DWORD milliseconds);  // Sleep(0) yields

// Re-entrant lock embedded by value in records (lists, queues, logs).
// The storage holds the platform's mutex; it is initialised and deleted in
// pairs like the Windows object.
struct CRITICAL_SECTION {
    alignas(8) unsigned char opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Holds a critical section from here to the end of the scope, however the
// scope is left (a return, an exception: a section left held would stop
// every other thread that enters it for good). A null section holds
// nothing.
class PltCriticalSectionHold {
public:
    explicit PltCriticalSectionHold(LPCRITICAL_SECTION cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~PltCriticalSectionHold() { LeaveCriticalSection(cs_); }
    PltCriticalSectionHold(const PltCriticalSectionHold&) = delete;
    PltCriticalSectionHold& operator=(const PltCriticalSectionHold&) = delete;

private:
    LPCRITICAL_SECTION cs_;
};

// A condition variable slept on with a critical section entered once, as on
// Windows: zero-filled storage is a valid, initialised variable, and a wake
// with nobody asleep costs no system call. A sleep may end early; the
// caller tests its condition again. FALSE with ERROR_TIMEOUT at the time-out.
struct CONDITION_VARIABLE {
    alignas(8) unsigned char opaque[48];
};
typedef CONDITION_VARIABLE* PCONDITION_VARIABLE;
void InitializeConditionVariable(PCONDITION_VARIABLE cv);
BOOL SleepConditionVariableCS(PCONDITION_VARIABLE cv, LPCRITICAL_SECTION cs, DWORD milliseconds);
void WakeConditionVariable(PCONDITION_VARIABLE cv);
void WakeAllConditionVariable(PCONDITION_VARIABLE cv);

// ---- Interlocked operations (full barriers, as on Windows) ----------------
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* p, LONGLONG exchange, LONGLONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* p, void* v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ---- Clocks ---------------------------------------------------------------
// The performance counter runs on CLOCK_MONOTONIC in nanoseconds
// (frequency 1e9).
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// A bound the performance counter has not yet reached, read from the clock as
// of its last tick: a few times cheaper than QueryPerformanceCounter, for a
// check that runs per item and only needs to know that a time is not yet
// past. Ahead of the counter by at most two ticks (a few milliseconds).
LONGLONG PLT_PerformanceCounterCeiling();
DWORD GetTickCount();
ULONGLONG GetTickCount64();

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);

// ---- Arithmetic -----------------------------------------------------------
// a*b/c with a 64-bit intermediate, rounded half away from zero; -1 on
// overflow or a zero divisor.
int MulDiv(int number, int numerator, int denominator);

// ---- Global memory blocks ---------------------------------------------------
// Plain heap blocks behind handles, for the clipboard and code that builds
// dialog templates or clipboard text in them. A GMEM_FIXED handle is the
// block's address; a GMEM_MOVEABLE handle needs GlobalLock (blocks never
// actually move).
typedef HANDLE HGLOBAL;
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
LPVOID GlobalLock(HGLOBAL block);
// FALSE once the lock count is back at 0 (last error NO_ERROR then).
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
// NULL on success, the handle on failure (as Windows).
HGLOBAL GlobalFree(HGLOBAL block);
// The handle of a block from the address GlobalLock gave.
HGLOBAL GlobalHandle(LPCVOID address);
