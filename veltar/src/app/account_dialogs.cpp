// The account dialogs over the accounts of services/user_accounts.
#include "app/account_dialogs.h"

#include <cwchar>
#include <string>

#include "app/app_globals.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "services/user_accounts.h"
#include "../../resources/resource.h"

namespace {

// Turns the input of five dialogs into calls on one UserDb, which the caller passes as the init
// parameter and the dialogs change in place. Four of them keep its pointer in DWLP_USER, stored by
// Prepare and read back here; the editor keeps an EditorState in a window property instead. The
// dialog procedures pass commands to the OK handlers or to EditorCommand, and a nonzero result of
// a USR_ call is shown while the dialog stays open for another try. In this code only SaveEditor
// writes the accounts file, and the editor's Cancel reads it again to drop what was changed in
// memory.
UserDb* Db(HWND dialog) { return reinterpret_cast<UserDb*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Has to run before the first call of Db in a dialog, since it stores the pointer Db reads. The
// title is set after the template is translated because it comes in finished and replaces the
// template's own caption.
void Prepare(HWND dialog, LPARAM param, const wchar_t* title) {
    SetWindowLongPtrW(dialog, DWLP_USER, param);
    TR_TranslateDialog(dialog);
    SetWindowTextW(dialog, title);
    UTL_CenterOnMonitor(dialog);
}

std::wstring Text(HWND dialog, int id) {
    // Takes up to 511 characters and the terminator; longer input is cut. The buffer starts
    // zeroed, so an empty field gives an empty string.
    wchar_t buffer[512] = {};
    GetDlgItemTextW(dialog, id, buffer, 512);
    return buffer;
}

// Called after a refused login or unlock, so that the next try starts in an empty field that
// already has the focus.
void ClearPassword(HWND dialog, int id) {
    SetDlgItemTextW(dialog, id, L"");
    SetFocus(GetDlgItem(dialog, id));
}

// The dialog procedures end with this test: it is true only for WM_HELP, so they return TRUE for a
// help request and FALSE for the messages they leave to the dialog manager.
bool Help(UINT msg) {
    if (msg != WM_HELP) return false;
    UTL_ShowContextHelp(g_settings.ProgramFolder, L"veltar_en.chm", USR_HELP_TOPIC);
    return true;
}

// ---- Login ----------------------------------------------------------------------------
bool AnonymousListed(const UserDb* db) { return !db->anonymousDisabled; }

// Anonymous, when it is offered, is entry 0 and needs no password, so the field is disabled for
// it. With anonymous login switched off, entry 0 is the first account and the field stays enabled.
void LoginSelectionChanged(HWND dialog) {
    const UserDb* db = Db(dialog);
    const LRESULT sel = SendDlgItemMessageW(dialog, IDC_USR_LIST, CB_GETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(dialog, IDC_USR_PASSWORD), !(AnonymousListed(db) && sel == 0));
}

INT_PTR LoginInit(HWND dialog, LPARAM param) {
    Prepare(dialog, param, PLT_FormatW(L"%s %s v%s", TR_GetTextW(L"Login into"), APP_PRODUCT_NAME, APP_VERSION_TEXT).c_str());
    UserDb* db = Db(dialog);
    HWND list = GetDlgItem(dialog, IDC_USR_LIST);
    // A list position is the account's index plus shift. With Anonymous listed, lastUser 2 selects
    // entry 3; lastUser -1 or an index past the accounts selects entry 0. LoginOk takes the same
    // shift off again, so both must compute it alike and the list must keep the order of
    // db->users.
    const int shift = AnonymousListed(db) ? 1 : 0;
    if (shift) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(L"Anonymous")));
    for (uint32_t i = 0; i < db->count; ++i) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(db->users[i].name));
    const int last = db->lastUser;
    const int select = (last >= 0 && static_cast<uint32_t>(last) < db->count) ? last + shift : 0;
    SendMessageW(list, CB_SETCURSEL, select, 0);
    SendDlgItemMessageW(dialog, IDC_USR_PASSWORD, EM_LIMITTEXT, USR_PASSWORD_CHARS, 0);
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the password field has to be brought in line with
    // the first selection here.
    LoginSelectionChanged(dialog);
    return TRUE;
}

void LoginOk(HWND dialog) {
    UserDb* db = Db(dialog);
    const int shift = AnonymousListed(db) ? 1 : 0;
    const int sel = static_cast<int>(SendDlgItemMessageW(dialog, IDC_USR_LIST, CB_GETCURSEL, 0, 0));
    if (shift && sel == 0) {
        // No password is checked for Anonymous. LoginInit turns the -1 back into entry 0 at the
        // next login.
        db->lastUser = -1;
        EndDialog(dialog, 1);
        return;
    }
    // CB_GETCURSEL gives -1 when nothing is selected, which makes the index negative, and OK then
    // does nothing. With Anonymous listed, entry 3 is account 2.
    const int index = sel - shift;
    if (index < 0 || static_cast<uint32_t>(index) >= db->count) return;
    const std::wstring password = Text(dialog, IDC_USR_PASSWORD);
    const int rc = USR_Login(db->users[index].name, password.c_str(), db);
    if (rc == 0) {
        db->lastUser = index;
        EndDialog(dialog, 1);
        return;
    }
    ClearPassword(dialog, IDC_USR_PASSWORD);
    USR_ShowError(dialog, rc, db->users[index].name);
}

// ---- Unlock ---------------------------------------------------------------------------
INT_PTR UnlockInit(HWND dialog, LPARAM param) {
    Prepare(dialog, param, TR_GetTextW(L"Login to unlock application"));
    UserDb* db = Db(dialog);
    HWND list = GetDlgItem(dialog, IDC_USR_LIST);
    // The user who holds the station comes first and is the one selected; the other accounts
    // follow only if they have the administrator right. db->current points into db->users, so
    // comparing addresses is enough to avoid listing that user twice. Positions do not match
    // account indexes here, which is why UnlockOk goes by name.
    if (db->current) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(db->current->name));
    for (uint32_t i = 0; i < db->count; ++i) {
        const UserRecord& u = db->users[i];
        if (&u != db->current && (u.access & USRA_ADMIN))
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u.name));
    }
    SendMessageW(list, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(dialog, IDC_USR_PASSWORD, EM_LIMITTEXT, USR_UNLOCK_PASSWORD_CHARS, 0);
    // The FALSE returned next keeps this focus; with TRUE the dialog manager would move it to the
    // first control that takes input.
    SetFocus(GetDlgItem(dialog, IDC_USR_PASSWORD));
    return FALSE;
}

void UnlockOk(HWND dialog) {
    UserDb* db = Db(dialog);
    const std::wstring name = Text(dialog, IDC_USR_LIST);
    const std::wstring password = Text(dialog, IDC_USR_PASSWORD);
    const std::wstring currentName = db->current ? db->current->name : L"";
    const int index = USR_FindUser(name.c_str(), db);
    int rc = 0;
    // The name is tested again instead of relying on what the list offered. An unknown name, or
    // another account without the administrator right, is refused before the password is looked
    // at. With no current user currentName is empty, so a named account needs the administrator
    // right.
    if (index < 0 || (name != currentName && !(db->users[index].access & USRA_ADMIN))) {
        rc = USRE_LOCKEDBY;
    } else {
        // A failed check leaves the locking user in charge.
        UserRecord* locking = db->current;
        const int32_t locked = db->locked;
        rc = USR_Login(name.c_str(), password.c_str(), db);
        if (rc != 0) {
            db->current = locking;
            db->locked = locked;
        }
    }
    if (rc == 0) {
        EndDialog(dialog, 1);
        return;
    }
    ClearPassword(dialog, IDC_USR_PASSWORD);
    // The message gets the user who holds the station, not the name that was tried.
    USR_ShowError(dialog, rc, currentName.c_str());
}

// ---- Add user and password ----------------------------------------------------------------
void LimitPasswords(HWND dialog) {
    // The add-user and password dialogs share the template IDD_USERPASS, so one loop limits all
    // three fields, even where the old password is disabled.
    for (int id : {IDC_USR_OLDPASS, IDC_USR_NEWPASS, IDC_USR_RETYPE})
        SendDlgItemMessageW(dialog, id, EM_LIMITTEXT, USR_PASSWORD_CHARS, 0);
}

int CheckNewPassword(const std::wstring& password, const std::wstring& retyped) {
    // Emptiness is tested first: two empty fields match each other, yet give USRE_RESTRICTIONS and
    // are not accepted.
    if (password.empty()) return USRE_RESTRICTIONS;
    if (password != retyped) return USRE_RETYPE;
    return 0;
}

void MakeOkDefault(HWND dialog) {
    // DM_SETDEFID changes which button Enter presses; the two style messages redraw the frames so
    // that the picture agrees with it.
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
    SendDlgItemMessageW(dialog, IDCANCEL, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageW(dialog, IDOK, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

void AddUserOk(HWND dialog) {
    UserDb* db = Db(dialog);
    const std::wstring name = Text(dialog, IDC_USR_NAME);
    const std::wstring password = Text(dialog, IDC_USR_NEWPASS);
    // Checked before USR_AddUser is reached, so a mistyped password leaves the accounts as they
    // were.
    int rc = CheckNewPassword(password, Text(dialog, IDC_USR_RETYPE));
    // The first account administers the others and holds every right.
    if (rc == 0) rc = USR_AddUser(name.c_str(), password.c_str(), db->count == 0 ? 0xFFFFFFu : 0x57FFDu, db);
    if (rc == 0) {
        EndDialog(dialog, 1);
        return;
    }
    USR_ShowError(dialog, rc, name.c_str());
}

void PasswordOk(HWND dialog) {
    UserDb* db = Db(dialog);
    if (!db->current) return;
    // A copy of the name, because the calls below are handed the database that holds the original.
    const std::wstring name = db->current->name;
    int rc = 0;
    // The user proves the old password by logging in again, unless the editor has set adminReset.
    // Each later step runs only while rc is 0, so the first failure is the one shown and the new
    // password is set last.
    if (!db->adminReset) rc = USR_Login(name.c_str(), Text(dialog, IDC_USR_OLDPASS).c_str(), db);
    const std::wstring password = Text(dialog, IDC_USR_NEWPASS);
    if (rc == 0) rc = CheckNewPassword(password, Text(dialog, IDC_USR_RETYPE));
    if (rc == 0) rc = USR_SetPassword(name.c_str(), password.c_str(), db);
    if (rc == 0) {
        EndDialog(dialog, 1);
        return;
    }
    USR_ShowError(dialog, rc, name.c_str());
}

// ---- Editor -------------------------------------------------------------------------------
struct EditorState {
    UserDb* db;
    // The user who was current when the editor opened. Setting a password moves db->current to the
    // edited account and Cancel reloads the accounts, so the user is kept by name and selected
    // again on saving and on Cancel.
    std::wstring currentName;
};
// The state lives on the heap from WM_INITDIALOG to WM_DESTROY; outside that span the property is
// missing and this gives null.
EditorState* State(HWND dialog) { return reinterpret_cast<EditorState*>(GetPropW(dialog, L"USREDIT")); }

int Selected(HWND dialog) {
    return static_cast<int>(SendDlgItemMessageW(dialog, IDC_USR_LIST, LB_GETCURSEL, 0, 0));
}

// Needed after a change in the number or order of accounts. Positions in this list equal indexes
// in db->users, so the list, the account's details and the enabled buttons all have to follow the
// same index. -1 shows no account.
void Refresh(HWND dialog, int select) {
    UserDb* db = State(dialog)->db;
    USR_FillUserList(GetDlgItem(dialog, IDC_USR_LIST), select, db);
    USR_ShowUserAccount(dialog, select, db);
    USR_EnableEditorControls(dialog, select, db);
}

bool SaveEditor(HWND dialog) {
    EditorState* state = State(dialog);
    // Asked before anything else, so that declining leaves both the file and the current user
    // alone.
    if (!USR_ConfirmNoAdmin(dialog, state->db)) return false;
    USR_SelectUser(state->currentName.c_str(), state->db);
    if (USR_SaveDb(g_settings.UsersFilePath, state->db) != 0) USR_ShowError(dialog, USRE_SAVEFAILED, nullptr);
    return true;
}

INT_PTR EditorCommand(HWND dialog, int id, int code) {
    EditorState* state = State(dialog);
    UserDb* db = state->db;
    const int sel = Selected(dialog);
    const bool valid = sel >= 0 && static_cast<uint32_t>(sel) < db->count;
    switch (id) {
    case IDC_USR_LIST:
        if (code == LBN_SELCHANGE) {
            USR_ShowUserAccount(dialog, sel, db);
            USR_EnableEditorControls(dialog, sel, db);
        }
        return TRUE;
    case IDC_USR_ADD:
        // A result of 1 means that an account was added, and the last one in the array is then
        // selected.
        if (DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_USERPASS), dialog, USR_AddUserDlgProc,
                            reinterpret_cast<LPARAM>(db)) == 1)
            Refresh(dialog, static_cast<int>(db->count) - 1);
        return TRUE;
    case IDC_USR_REMOVE:
        if (!valid) return TRUE;
        // The name is copied first because it lies in the very record that is being removed.
        USR_RemoveUser(std::wstring(db->users[sel].name).c_str(), db);
        // The selection stays at its position, which now holds the following account. Of four
        // accounts, removing index 3 leaves three and selects 2; removing the only one selects -1.
        Refresh(dialog, db->count == 0 ? -1 : (static_cast<uint32_t>(sel) < db->count ? sel : static_cast<int>(db->count) - 1));
        return TRUE;
    case IDC_USR_UP:
    case IDC_USR_DOWN:
        if (!valid) return TRUE;
        // The name is copied again since the records change places. The selection moves along with
        // the account, and only when the move took place.
        if (USR_MoveUser(std::wstring(db->users[sel].name).c_str(), db, id == IDC_USR_UP ? -1 : 1))
            Refresh(dialog, sel + (id == IDC_USR_UP ? -1 : 1));
        return TRUE;
    case IDC_USR_SORT: {
        int selection = sel;
        // The selection is passed by address so that it can follow its account to the new
        // position.
        USR_SortUsers(db, 0, &selection);
        Refresh(dialog, selection);
        return TRUE;
    }
    case IDC_USR_SETPASS:
        if (!valid) return TRUE;
        // The flag makes the password dialog skip the old password, and db->current tells it which
        // account to change. The flag is cleared as soon as the modal dialog returns; db->current
        // stays on the edited account until SaveEditor or Cancel selects the opening user again.
        db->adminReset = 1;
        db->current = &db->users[sel];
        DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_USERPASS), dialog, USR_PasswordDlgProc,
                        reinterpret_cast<LPARAM>(db));
        db->adminReset = 0;
        return TRUE;
    case IDC_USR_NOANON:
        db->anonymousDisabled = !db->anonymousDisabled;
        return TRUE;
    case IDC_USR_APPLY:
        SaveEditor(dialog);
        return TRUE;
    case IDOK:
        if (SaveEditor(dialog)) EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL:
        // Edits are made directly in the database, so cancelling means reading the file again. If
        // that fails the error is shown and the editor stays open.
        if (USR_LoadDb(g_settings.UsersFilePath, db) != 0) {
            USR_ShowError(dialog, USRE_LOADFAILED, nullptr);
            return TRUE;
        }
        USR_SelectUser(state->currentName.c_str(), db);
        EndDialog(dialog, 0);
        return TRUE;
    }
    // The access boxes have the ids 120 to 143, the bit number added to IDC_USR_ACCESS0. No case
    // of the switch above lies in that range.
    if (id >= IDC_USR_ACCESS0 && id < IDC_USR_ACCESS0 + 24) {
        USR_ToggleAccess(dialog, sel, db, id);
        return TRUE;
    }
    return FALSE;
}

const wchar_t* Stamp(const SYSTEMTIME& t, std::wstring& out) {
    // Minutes and seconds are padded but the hour is not: 9, 7 and 3 print as 9:07:03. The pointer
    // returned belongs to out and is good only while that string lives unchanged.
    out = PLT_FormatW(L"%s %d.%d.%d %d:%02d:%02d", L"", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
    return out.c_str();
}

}  // namespace

INT_PTR CALLBACK USR_LoginDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: return LoginInit(dialog, lParam);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_USR_LIST && HIWORD(wParam) == CBN_SELCHANGE) LoginSelectionChanged(dialog);
        if (LOWORD(wParam) == IDOK) LoginOk(dialog);
        if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    }
    return Help(msg) ? TRUE : FALSE;
}

INT_PTR CALLBACK USR_UnlockDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: return UnlockInit(dialog, lParam);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) UnlockOk(dialog);
        if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    }
    return Help(msg) ? TRUE : FALSE;
}

INT_PTR CALLBACK USR_AddUserDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        Prepare(dialog, lParam, TR_GetTextW(L"Add new user"));
        SetDlgItemTextW(dialog, IDC_USR_NAME, TR_GetTextW(L"New user"));
        SendDlgItemMessageW(dialog, IDC_USR_NAME, EM_LIMITTEXT, 127, 0);
        EnableWindow(GetDlgItem(dialog, IDC_USR_OLDPASS), FALSE);
        LimitPasswords(dialog);
        // Filling in the name above can already send EN_CHANGE and set this property. Clearing it
        // makes the user's own first edit count as the first; after that the property spares the
        // style messages on each keystroke.
        SetPropW(dialog, L"USRCHANGED", nullptr);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_USR_NAME:
        case IDC_USR_NEWPASS:
        case IDC_USR_RETYPE:
            if (HIWORD(wParam) == EN_CHANGE && !GetPropW(dialog, L"USRCHANGED")) {
                SetPropW(dialog, L"USRCHANGED", reinterpret_cast<HANDLE>(1));
                MakeOkDefault(dialog);
            }
            return TRUE;
        case IDOK: AddUserOk(dialog); return TRUE;
        case IDCANCEL: EndDialog(dialog, 0); return TRUE;
        }
        return TRUE;
    case WM_DESTROY: RemovePropW(dialog, L"USRCHANGED"); return FALSE;
    }
    return Help(msg) ? TRUE : FALSE;
}

INT_PTR CALLBACK USR_PasswordDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        Prepare(dialog, lParam, TR_GetTextW(L"Set new password"));
        UserDb* db = Db(dialog);
        SetDlgItemTextW(dialog, IDC_USR_NAME, db && db->current ? db->current->name : L"");
        SendDlgItemMessageW(dialog, IDC_USR_NAME, EM_SETREADONLY, TRUE, 0);
        // PasswordOk skips the old password on the same flag, so the field must be disabled under
        // exactly that condition.
        EnableWindow(GetDlgItem(dialog, IDC_USR_OLDPASS), !(db && db->adminReset));
        LimitPasswords(dialog);
        MakeOkDefault(dialog);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) PasswordOk(dialog);
        if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    }
    return Help(msg) ? TRUE : FALSE;
}

INT_PTR CALLBACK USR_EditorDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* state = new EditorState{reinterpret_cast<UserDb*>(lParam), L""};
        // Must be set before Refresh, which reaches the database through this property. WM_DESTROY
        // deletes the state.
        SetPropW(dialog, L"USREDIT", state);
        TR_TranslateDialog(dialog);
        UTL_CenterOnMonitor(dialog);
        if (state->db && state->db->current) state->currentName = state->db->current->name;
        // One tab stop, for the remark that USR_FillUserList puts behind a tab.
        int tab = 80;
        SendDlgItemMessageW(dialog, IDC_USR_LIST, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tab));
        Refresh(dialog, -1);
        return TRUE;
    }
    case WM_COMMAND: return EditorCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    // The title bar's close acts as Cancel: unsaved edits must not stay in
    // memory behind the user's back, nor the current user be left on the
    // account whose password was set last.
    case WM_CLOSE: return EditorCommand(dialog, IDCANCEL, 0);
    case WM_DESTROY:
        // Deleted while the property can still be read; once it is removed, State gives null.
        delete State(dialog);
        RemovePropW(dialog, L"USREDIT");
        return FALSE;
    }
    return Help(msg) ? TRUE : FALSE;
}

int USR_ConfirmNoAdmin(HWND window, UserDb* db) {
    if (!db) return 1;
    // Both bits must be set in the same account, so a disabled administrator does not count. In
    // the question below No is the default button, and pressing Enter declines.
    for (uint32_t i = 0; i < db->count; ++i)
        if ((db->users[i].access & (USRA_ENABLED | USRA_ADMIN)) == (USRA_ENABLED | USRA_ADMIN)) return 1;
    const wchar_t* text =
        db->count == 0
            ? L"There is no more user. Application will lost security access!\nAre you sure to continue?"
            : L"There is no active administrator. Application will lost access to modify\nusers's accounts. You will "
              L"need reinstall application for full access.\nAre you sure to continue?";
    return MessageBoxW(window, TR_GetTextW(text), TR_GetTextW(L"Warning"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) ==
                   IDYES
               ? 1
               : 0;
}

int USR_FillUserList(HWND list, int select, UserDb* db) {
    if (!list || !db) return 0;
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (uint32_t i = 0; i < db->count; ++i) {
        const UserRecord& u = db->users[i];
        // The name stands alone or is followed by a tab and one remark, where disabled outranks
        // administrator. The list must not be sorted, as its positions are used as indexes into
        // db->users.
        std::wstring item = u.name;
        if (!(u.access & USRA_ENABLED))
            item += std::wstring(L"\t") + TR_GetTextW(L"acount disabled");
        else if (u.access & USRA_ADMIN)
            item += std::wstring(L"\t") + TR_GetTextW(L"administrator");
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    SendMessageW(list, LB_SETCURSEL, select, 0);
    return 1;
}

int USR_ShowUserAccount(HWND dialog, int index, UserDb* db) {
    if (!dialog || !db) return 0;
    const bool valid = index >= 0 && static_cast<uint32_t>(index) < db->count;
    std::wstring a, b;
    SetDlgItemTextW(dialog, IDC_USR_CREATED, valid ? Stamp(db->users[index].created, a) : L"");
    SetDlgItemTextW(dialog, IDC_USR_EDITED, valid ? Stamp(db->users[index].edited, b) : L"");
    for (int bit = 0; bit < 24; ++bit) {
        HWND box = GetDlgItem(dialog, IDC_USR_ACCESS0 + bit);
        if (!box) continue;
        bool on = valid && (db->users[index].access & (1u << bit));
        // The test of valid is repeated because the reversal would otherwise tick the box when no
        // account is selected. With access 5, box 0 is clear and box 2 is ticked.
        if (bit == 0) on = valid && !on;  // the box says "Disable user"
        SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    CheckDlgButton(dialog, IDC_USR_NOANON, db->anonymousDisabled ? BST_CHECKED : BST_UNCHECKED);
    return 1;
}

int USR_EnableEditorControls(HWND dialog, int index, UserDb* db) {
    if (!dialog || !db) return 0;
    const bool valid = index >= 0 && static_cast<uint32_t>(index) < db->count;
    EnableWindow(GetDlgItem(dialog, IDC_USR_REMOVE), valid);
    EnableWindow(GetDlgItem(dialog, IDC_USR_UP), valid && index > 0);
    // Of three accounts, index 2 can only go up, since 2 + 1 < 3 is false.
    EnableWindow(GetDlgItem(dialog, IDC_USR_DOWN), valid && static_cast<uint32_t>(index) + 1 < db->count);
    EnableWindow(GetDlgItem(dialog, IDC_USR_SETPASS), valid);
    for (int bit = 0; bit < 24; ++bit)
        if (HWND box = GetDlgItem(dialog, IDC_USR_ACCESS0 + bit)) EnableWindow(box, valid);
    EnableWindow(GetDlgItem(dialog, IDC_USR_SORT), db->count >= 2);
    EnableWindow(GetDlgItem(dialog, IDC_USR_NOANON), db->count >= 1);
    return 1;
}

int USR_ToggleAccess(HWND dialog, int index, UserDb* db, int checkBox) {
    if (!dialog || !db || index < 0 || static_cast<uint32_t>(index) >= db->count) return 0;
    const int bit = checkBox - IDC_USR_ACCESS0;
    if (bit < 0 || bit >= 24) return 0;
    UserRecord& u = db->users[index];
    // Flips the stored bit without reading or writing the box, which holds for the reversed bit 0
    // too. It relies on the box having been set from this bit by USR_ShowUserAccount. The list is
    // filled again because the remark behind the name may have changed.
    u.access ^= 1u << bit;
    u.changed = 1;
    USR_FillUserList(GetDlgItem(dialog, IDC_USR_LIST), index, db);
    return 1;
}
