// The account dialogs typed through Qt: login, unlock, add user, password
// and the editor.
#include "app/account_dialogs.h"

#include <string>

#include "app_test_support.h"
#include "platform/core/plt_files.h"
#include "support/reference_image.h"

namespace {

using apptest::AppTest;
using apptest::Boxes;
using apptest::Click;
using apptest::TypeInto;
using apptest::WhenDialog;

// Parentheses matter here: braces would choose the initializer-list constructor and give a string
// of two characters instead of a run of k's.
const std::string kLongest(USR_PASSWORD_CHARS, 'k');  // 23 characters

// Every test starts with admin at index 0 and ann at index 1. The lastUser values and the list
// selections below count on that order, so a new account belongs after these two.
class Accounts : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // No waiting after failed logins in these tests.
        USR_SetLoginClock(nullptr, [](uint32_t) {});
        ASSERT_EQ(USR_AddUser(L"admin", L"root", 0xFFFFFF, &g_users), 0);
        ASSERT_EQ(USR_AddUser(L"ann", std::wstring(kLongest.begin(), kLongest.end()).c_str(), 0x57FFD, &g_users), 0);
    }
    void TearDown() override {
        // The hook is not tied to the fixture object, so the empty wait is taken out here and does
        // not stay in place for later tests.
        USR_SetLoginClock(nullptr, nullptr);
        AppTest::TearDown();
    }
    // The dialog is modal: the call returns only once the procedure ends the dialog, and gives
    // back its result. Steps that type and click must therefore be queued with InDialog or
    // WhenDialog before Run is called, or nothing would close the dialog. The account database
    // reaches the procedure as the lParam of WM_INITDIALOG.
    INT_PTR Run(int templateId, DLGPROC proc) {
        return DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(templateId), nullptr, proc,
                               reinterpret_cast<LPARAM>(&g_users));
    }
    static std::wstring Current() { return g_users.current ? g_users.current->name : L"(nobody)"; }
};

TEST_F(Accounts, LoginWithTheLongestPassword) {
    // Index 1 is ann, so the dialog should open with her name already selected.
    g_users.lastUser = 1;
    std::wstring selected;
    apptest::InDialog({[&](HWND d) {
                           wchar_t text[64] = {};
                           GetDlgItemTextW(d, IDC_USR_LIST, text, 64);
                           selected = text;
                           // One character more than the field takes is dropped.
                           TypeInto(d, IDC_USR_PASSWORD, kLongest + "x");
                           return true;
                       },
                       [&](HWND d) {
                           // Taken while the dialog is still open, as OK ends it; the comparison
                           // follows after Run.
                           apptest::Shot(d, "app_login_dialog");
                           Click(d, IDOK);
                           return true;
                       }});
    // 24 characters were typed. The login succeeds only if the final x was dropped and the
    // remaining 23 match ann's password.
    EXPECT_EQ(Run(IDD_LOGIN, USR_LoginDlgProc), 1);
    EXPECT_EQ(selected, L"ann");
    EXPECT_TRUE(apptest::ShotMatches("app_login_dialog"));
    EXPECT_EQ(Current(), L"ann");
    EXPECT_EQ(g_users.lastUser, 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Accounts, WrongPasswordIsClearedAndReported) {
    g_users.lastUser = 0;
    // A non-empty start value tells a cleared field from a step that never ran.
    std::wstring left = L"(unread)";
    apptest::InDialog({[](HWND d) {
                           TypeInto(d, IDC_USR_PASSWORD, "wrong");
                           return true;
                       },
                       [](HWND d) {
                           Click(d, IDOK);
                           return true;
                       },
                       [&](HWND d) {
                           // Returning false holds this step back until the error box has been
                           // recorded; read earlier, the field could still hold the typed
                           // password.
                           if (Boxes().empty()) return false;
                           wchar_t text[64] = {};
                           GetDlgItemTextW(d, IDC_USR_PASSWORD, text, 64);
                           left = text;
                           // A failed login leaves the dialog open, so it has to be cancelled for
                           // Run to return 0.
                           Click(d, IDCANCEL);
                           return true;
                       }});
    EXPECT_EQ(Run(IDD_LOGIN, USR_LoginDlgProc), 0);
    EXPECT_EQ(left, L"");
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Current(), L"(nobody)");
}

TEST_F(Accounts, AnonymousLoginLeavesNobodyLoggedIn) {
    // Starts as true so that the check below also fails if the callback never runs.
    bool passwordEnabled = true;
    WhenDialog([&](HWND d) {
        passwordEnabled = IsWindowEnabled(GetDlgItem(d, IDC_USR_PASSWORD));
        Click(d, IDOK);
    });
    EXPECT_EQ(Run(IDD_LOGIN, USR_LoginDlgProc), 1);  // no remembered user: "Anonymous" first
    EXPECT_FALSE(passwordEnabled);
    EXPECT_EQ(Current(), L"(nobody)");
    EXPECT_EQ(g_users.lastUser, -1);
}

TEST_F(Accounts, AddUserChecksItsPasswords) {
    // The cases share one database, so their order counts: the two refused ones keep it at 2
    // accounts and the accepted one, placed last, brings it to 3.
    const struct {
        std::string password, retyped;
        INT_PTR result;
        size_t users;
    } cases[] = {
        {"", "", 0, 2},                  // 1325 shown, then cancelled
        {"abc", "abd", 0, 2},            // 86 shown, then cancelled
        {kLongest, kLongest, 1, 3},      // 23 characters are fine
    };
    for (const auto& c : cases) {
        // The cancel step waits for a box, so one left over from the previous case would let it
        // cancel too early.
        Boxes().clear();
        std::vector<std::function<bool(HWND)>> steps = {
            [&](HWND d) {
                SetDlgItemTextW(d, IDC_USR_NAME, L"");
                TypeInto(d, IDC_USR_NAME, "carl" + std::to_string(c.users));
                TypeInto(d, IDC_USR_NEWPASS, c.password);
                TypeInto(d, IDC_USR_RETYPE, c.retyped);
                return true;
            },
            [](HWND d) {
                Click(d, IDOK);
                return true;
            }};
        // An accepted account closes the dialog on OK, so only the refused cases need a step that
        // cancels.
        if (c.result != 1)
            steps.push_back([](HWND d) {
                if (Boxes().empty()) return false;
                Click(d, IDCANCEL);
                return true;
            });
        apptest::InDialog(steps);
        EXPECT_EQ(Run(IDD_USERPASS, USR_AddUserDlgProc), c.result) << c.password;
        EXPECT_EQ(g_users.count, c.users) << c.password;
    }
    // The new account holds every right but administrator and autozero.
    EXPECT_EQ(g_users.users[2].access, 0x57FFDu);
}

TEST_F(Accounts, PasswordDialogNeedsTheOldPassword) {
    ASSERT_EQ(USR_SelectUser(L"admin", &g_users), 0);
    apptest::InDialog({[](HWND d) {
                           TypeInto(d, IDC_USR_OLDPASS, "root");
                           TypeInto(d, IDC_USR_NEWPASS, kLongest);
                           TypeInto(d, IDC_USR_RETYPE, kLongest);
                           return true;
                       },
                       [](HWND d) {
                           apptest::Shot(d, "app_password_dialog");
                           Click(d, IDOK);
                           return true;
                       }});
    EXPECT_EQ(Run(IDD_USERPASS, USR_PasswordDlgProc), 1);
    EXPECT_TRUE(apptest::ShotMatches("app_password_dialog"));
    // Logging in afresh with the new password shows that the account itself was changed, which the
    // dialog's result alone would not prove.
    USR_Logout(&g_users);
    EXPECT_EQ(USR_Login(L"admin", std::wstring(kLongest.begin(), kLongest.end()).c_str(), &g_users), 0);
}

TEST_F(Accounts, UnlockOffersTheLockingUserAndAdministrators) {
    // zed has the same rights as ann but did not lock the program, so he must be missing from the
    // list.
    ASSERT_EQ(USR_AddUser(L"zed", L"z", 0x57FFD, &g_users), 0);
    ASSERT_EQ(USR_SelectUser(L"ann", &g_users), 0);
    USR_Lock(&g_users);
    std::vector<std::wstring> offered;
    WhenDialog([&](HWND d) {
        HWND list = GetDlgItem(d, IDC_USR_LIST);
        for (LRESULT i = 0; i < SendMessageW(list, CB_GETCOUNT, 0, 0); ++i) {
            wchar_t t[64] = {};
            SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(t));
            offered.emplace_back(t);
        }
        SendMessageW(list, CB_SETCURSEL, 1, 0);  // the administrator
        TypeInto(d, IDC_USR_PASSWORD, "root");
        // The click runs as a later step, so d is captured by value: it is a parameter of the
        // enclosing callback.
        dtest::Drive([d] {
            Click(d, IDOK);
            return true;
        });
    });
    EXPECT_EQ(Run(IDD_LOGIN, USR_UnlockDlgProc), 1);
    EXPECT_EQ(offered, (std::vector<std::wstring>{L"ann", L"admin"}));
    // Unlocking with another account also switches the current user, here from ann to admin.
    EXPECT_EQ(Current(), L"admin");
}

TEST_F(Accounts, RemovingEveryUserAsksAndSavesAnEmptyFile) {
    ASSERT_EQ(USR_SelectUser(L"admin", &g_users), 0);
    // Queued before the dialog runs, because the question comes up while OK is being handled.
    apptest::Answers() = {IDYES};  // "There is no more user..."
    WhenDialog([&](HWND d) {
        apptest::Shot(d, "app_user_editor");
        HWND list = GetDlgItem(d, IDC_USR_LIST);
        // Index 0 is selected both times: once admin is removed, ann moves up into that place.
        for (int i = 0; i < 2; ++i) {
            SendMessageW(list, LB_SETCURSEL, 0, 0);
            // Sent rather than posted, so the removal is finished before the next pass selects
            // again.
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_USR_REMOVE, BN_CLICKED), 0);
        }
        Click(d, IDOK);
    });
    EXPECT_EQ(Run(IDD_USEREDITOR, USR_EditorDlgProc), 1);
    EXPECT_EQ(g_users.count, 0u);
    EXPECT_TRUE(apptest::ShotMatches("app_user_editor"));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().text, L"There is no more user. Application will lost security access!\nAre you sure to continue?");
    // A separate database shows what was written to the file, independent of g_users in memory.
    UserDb reloaded{};
    ASSERT_EQ(USR_LoadDb(g_settings.UsersFilePath, &reloaded), 0);
    EXPECT_EQ(reloaded.count, 0u);
    // With no accounts the rights test grants everything: the next start asks no login.
    EXPECT_TRUE(USR_HasRight(&reloaded, USRA_ENABLED));
    USR_FreeDb(&reloaded);
}

TEST_F(Accounts, ClosingTheEditorDropsItsEdits) {
    // Closing the editor reads the accounts back from this file, so both must be stored there
    // first.
    ASSERT_EQ(USR_SaveDb(g_settings.UsersFilePath, &g_users), 0);
    ASSERT_EQ(USR_SelectUser(L"admin", &g_users), 0);
    apptest::InDialog({[](HWND d) {
                           // Item 1 is ann, so the logged-in admin is not the account being
                           // removed.
                           SendDlgItemMessageW(d, IDC_USR_LIST, LB_SETCURSEL, 1, 0);
                           SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_USR_REMOVE, BN_CLICKED), 0);
                           return true;
                       },
                       [](HWND d) {
                           // Posted, so the step returns before the dialog handles the close.
                           PostMessageW(d, WM_CLOSE, 0, 0);
                           return true;
                       }});
    EXPECT_EQ(Run(IDD_USEREDITOR, USR_EditorDlgProc), 0);
    EXPECT_EQ(g_users.count, 2u);  // read back from the file
    EXPECT_EQ(Current(), L"admin");
}

}  // namespace
