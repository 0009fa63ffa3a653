// The dialogs of the user accounts: login at start, unlock of a locked
// station, the user editor, and the add-user and password dialogs.
#pragma once

#include "platform/core/winuser.h"

struct UserDb;

#define USR_HELP_TOPIC 14500
#define USR_PASSWORD_CHARS 23        // longest password the dialogs take
#define USR_UNLOCK_PASSWORD_CHARS 119

// Parameter of each: the UserDb.
INT_PTR CALLBACK USR_LoginDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK USR_UnlockDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK USR_AddUserDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK USR_PasswordDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK USR_EditorDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// 1 when the database is null or an enabled administrator exists; else asks
// and gives 1 only for Yes.
int USR_ConfirmNoAdmin(HWND window, UserDb* db);
int USR_FillUserList(HWND list, int select, UserDb* db);
int USR_ShowUserAccount(HWND dialog, int index, UserDb* db);
int USR_EnableEditorControls(HWND dialog, int index, UserDb* db);
int USR_ToggleAccess(HWND dialog, int index, UserDb* db, int checkBox);
