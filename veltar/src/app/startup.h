// Program start-up, the restart loop and shut-down.
#pragma once

#include "platform/core/winuser.h"

struct ItemList;

// Exit codes of the program (Windows numbers).
#define APP_EXIT_OK 0
#define APP_EXIT_USERS 5
#define APP_EXIT_STATION_IN_USE 183
#define APP_EXIT_BAD_STATION 1152
#define APP_EXIT_NO_CLASS 5001
#define APP_EXIT_NO_WINDOW 5006

// Hands start-up the arguments main() made from argv (the list is kept and
// destroyed at the end). Without it WinMain splits its command line.
void APP_SetArguments(ItemList* args);
int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
// The small process status for a Windows exit code.
int APP_ExitStatus(int code);
