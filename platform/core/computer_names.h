// The Win32 calls that name the computer and the user running the program.
// size is in characters: in, the buffer's room; out, the length written
// (GetUserNameW counts the NUL, as Win32 does). Too small a buffer: FALSE
// with the needed room (NUL included) in size and last error
// ERROR_BUFFER_OVERFLOW (computer) or ERROR_INSUFFICIENT_BUFFER (user).
// The computer name is the host's own label (up to its first '.'), the user
// the login name of the effective user.
#pragma once

#include "platform/core/win32.h"

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
