// The validated number edit typed into key by key: refused characters, the
// out-of-range mark, clamping with a beep on leaving, the formats of every
// type, Enter reported as a lost focus, pastes and the settings calls.
#include <QApplication>
#include <QClipboard>

#include <cmath>

#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "platform/core/winerror.h"
#include "platform/gui/dialog_driver.h"
#include "ui_test_support.h"

namespace {

using uitest::Beeps;

class ValidEditTest : public uitest::UiTest {
protected:
    EditValidation* Rec(HWND e) { return static_cast<EditValidation*>(GetPropW(e, L"VALIDSTR")); }
    uint32_t OutOfRange(HWND e) { return Rec(e) ? Rec(e)->outOfRange : 99; }
};

TEST_F(ValidEditTest, UnsignedFieldMarksTooLargeValuesAndClampsOnLeavingWithABeep) {
    HWND e = Edit(201);
    HWND other = Edit(202, 10, 50);
    ASSERT_EQ(UTL_SetValidation(e, 0x02010000u, 60000), 0);
    EXPECT_EQ(Text(e), L"0");
    UTL_SetValidatedValue(e, 600, 0);
    EXPECT_EQ(Text(e), L"600");
    SetFocus(e);
    Pump();
    Caret(e, 3);
    Type(e, "0");
    EXPECT_EQ(Text(e), L"6000");
    EXPECT_EQ(OutOfRange(e), 0u);
    Type(e, "0");
    EXPECT_EQ(Text(e), L"60000");
    EXPECT_EQ(OutOfRange(e), 0u);
    Type(e, "0");
    EXPECT_EQ(Text(e), L"600000");
    EXPECT_EQ(OutOfRange(e), 1u);
    // The mark is drawn into the field's own picture: its corner pixel red.
    UpdateWindow(e);
    Pump();
    HDC dc = GetDC(e);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 32, 32));
    ReleaseDC(e, dc);
    uitest::Shot(parent, "valid_edit_out_of_range");
    EXPECT_EQ(Beeps(), 0);

    SetFocus(other);
    Pump();
    EXPECT_EQ(Text(e), L"60000");
    EXPECT_EQ(OutOfRange(e), 0u);
    EXPECT_EQ(Beeps(), 1);
    // Leaving an in-range value is silent.
    SetFocus(e);
    Pump();
    SetFocus(other);
    Pump();
    EXPECT_EQ(Beeps(), 1);
}

TEST_F(ValidEditTest, RefusesCharactersThatCannotBelongToTheNumber) {
    struct Case {
        uint32_t flags;
        const char* typed;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {0x00010000u, "-12", L"12"},        // unsigned: no minus
        {0x00030002u, "-1.5", L"1.5"},      // non-negative double: no minus
        {0x00020002u, "1.2.3", L"1.23"},    // one decimal point only
        {0x00020002u, "1e5", L"15"},        // no exponent letter
        {0x00000000u, "-4a2", L"-42"},      // signed: minus first, digits only
        {0x00000000u, "4-2", L"42"},        // minus only first
        {0x00040000u, "fG1x", L"f1"},       // hexadecimal digits
        {0x00050000u, "7859", L"75"},       // octal digits
        {0x00060000u, "1021", L"101"},      // binary digits
        {0x00010000u, "+7", L"+7"},         // plus is always allowed first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        HWND e = Edit(210);
        ASSERT_EQ(UTL_SetValidation(e, c.flags), 0);
        SetFocus(e);
        SetWindowTextW(e, L"");
        Type(e, c.typed);
        EXPECT_EQ(Text(e), c.shown);
        DestroyWindow(e);
        Pump();
    }
}

TEST_F(ValidEditTest, FormatsEveryTypeByItsDigits) {
    HWND e = Edit(220);
    ASSERT_EQ(UTL_SetValidation(e, 0x00020003u), 0);
    EditValue v{};
    v.d = 1.5;
    UTL_SetValidatedValue(e, v.words[0], v.words[1]);
    EXPECT_EQ(Text(e), L"1.500");
    v.d = 1e20;
    UTL_SetValidatedValue(e, v.words[0], v.words[1]);
    EXPECT_EQ(Text(e), L"1e+20");
    ASSERT_EQ(UTL_ChangeValidation(e, 0x00020064u), 0);  // digits 100
    v.d = 1.5;
    UTL_SetValidatedValue(e, v.words[0], v.words[1]);
    EXPECT_EQ(Text(e), L"1.5");
    ASSERT_EQ(UTL_ChangeValidation(e, 0x00060008u), 0);
    UTL_SetValidatedValue(e, 5, 0);
    EXPECT_EQ(Text(e), L"00000101");
    ASSERT_EQ(UTL_ChangeValidation(e, 0x00040004u), 0);
    UTL_SetValidatedValue(e, 0xAB, 0);
    EXPECT_EQ(Text(e), L"00AB");
    ASSERT_EQ(UTL_ChangeValidation(e, 0x00050000u), 0);
    UTL_SetValidatedValue(e, 8, 0);
    EXPECT_EQ(Text(e), L"10");
    ASSERT_EQ(UTL_ChangeValidation(e, 0x00000005u), 0);
    UTL_SetValidatedValue(e, static_cast<uint32_t>(-42), 0);
    EXPECT_EQ(Text(e), L"-0042");
    int32_t back = 0;
    ASSERT_EQ(UTL_GetValidatedValue(e, &back), 0);
    EXPECT_EQ(back, -42);
}

TEST_F(ValidEditTest, ZeroFlagKeepsZeroOutsideTheRange) {
    HWND e = Edit(230);
    ASSERT_EQ(UTL_SetValidation(e, 0x07000000u | VSF_ZEROOK, 10, 20), 0);
    UTL_SetValidatedValue(e, 0, 0);
    EXPECT_EQ(Text(e), L"0");
    UTL_SetValidatedValue(e, 5, 0);
    EXPECT_EQ(Text(e), L"10");
    ASSERT_EQ(UTL_ChangeValidation(e, 0x03000000u, 10, 20), 0);
    EXPECT_EQ(Text(e), L"10");
    UTL_SetValidatedValue(e, 0, 0);
    EXPECT_EQ(Text(e), L"10");
    UTL_SetValidatedValue(e, 99, 0);
    EXPECT_EQ(Text(e), L"20");
    EXPECT_EQ(Beeps(), 0);  // setting a value never beeps
}

TEST_F(ValidEditTest, EnterRewritesAndTellsTheParentTheFocusLeft) {
    HWND e = Edit(240);
    ASSERT_EQ(UTL_SetValidation(e, 0x03030001u, 0.0, 100.0), 0);
    SetFocus(e);
    Pump();
    SetWindowTextW(e, L"");
    Type(e, "250");
    EXPECT_EQ(OutOfRange(e), 1u);
    ctest::Notes().clear();
    Key(e, Qt::Key_Return);
    EXPECT_EQ(Text(e), L"100.0");
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(GetFocus(), e);
    const std::vector<int> codes = CodesFrom(e);
    EXPECT_NE(std::find(codes.begin(), codes.end(), EN_KILLFOCUS), codes.end());
    DWORD s = 0, en = 0;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&en));
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(en, 5u);
    double d = 0;
    ASSERT_EQ(UTL_GetValidatedValue(e, &d), 0);
    EXPECT_DOUBLE_EQ(d, 100.0);
}

// A dialog whose focus starts in a validated field, with a second field
// and OK and Cancel; it ends with the button's id.
INT_PTR CALLBACK FieldDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            HWND field = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                         10, 10, 120, 22, dialog, reinterpret_cast<HMENU>(21), nullptr, nullptr);
            CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 10, 40,
                            120, 22, dialog, reinterpret_cast<HMENU>(22), nullptr, nullptr);
            CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 70, 60, 24,
                            dialog, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
            CreateWindowExW(0, L"Button", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 80, 70, 60, 24, dialog,
                            reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
            UTL_SetValidation(field, 0x03030001u, 0.0, 100.0);
            SetFocus(field);
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY: UTL_RemoveValidation(GetDlgItem(dialog, 21)); return FALSE;
        default: return FALSE;
    }
}

// In a dialog the field keeps Tab and Enter for itself (the next field, the
// value rewritten) but leaves Esc to the dialog, which is cancelled by it.
// Each key is left to the dialog's own loop, which hands it to the dialog
// manager, and is judged on the next step.
TEST_F(ValidEditTest, InADialogEscCancelsWhileTabAndEnterStayWithTheField) {
    int step = 0;
    std::wstring afterEnter;
    bool enterKeptItOpen = false, tabMoved = false;
    HWND open = nullptr;
    dtest::Drive([&] {
        HWND d = GetActiveWindow();
        HWND field = d != nullptr ? GetDlgItem(d, 21) : nullptr;
        if (field == nullptr || !IsWindowVisible(d)) return false;
        open = d;
        switch (step++) {
            case 0:
                SetWindowTextW(field, L"250");
                QTest::keyClick(Inner(field), Qt::Key_Return);
                return false;
            case 1:
                enterKeptItOpen = IsWindowVisible(d) != FALSE;
                afterEnter = Text(field);
                QTest::keyClick(Inner(field), Qt::Key_Tab);
                return false;
            case 2:
                tabMoved = GetFocus() == GetDlgItem(d, 22);
                SetFocus(field);
                QTest::keyClick(Inner(field), Qt::Key_Escape);
                return false;
            default:
                // Still open after Esc: ended here so that the test goes on.
                EndDialog(d, 99);
                PostMessageW(d, WM_NULL, 0, 0);
                return true;
        }
    });
    const INT_PTR result = UTL_DialogBoxTemplate(nullptr, parent, 0, L"Field dialog", 0, 0, 160, 110, FieldDialogProc, 0);
    dtest::StopDrivers();
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(enterKeptItOpen);
    EXPECT_EQ(afterEnter, L"100.0");
    EXPECT_TRUE(tabMoved);
    EXPECT_EQ(step, 3);
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(ValidEditTest, PastesMustMakeANumberAndDeletionsAreEvaluated) {
    HWND e = Edit(250);
    ASSERT_EQ(UTL_SetValidation(e, 0x03010000u, 0, 500), 0);
    SetFocus(e);
    Pump();
    SetWindowTextW(e, L"12");
    Caret(e, 2);
    QGuiApplication::clipboard()->setText(QStringLiteral("3x"));
    Key(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"12");  // would not be a number
    QGuiApplication::clipboard()->setText(QStringLiteral("34"));
    Key(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"1234");
    EXPECT_EQ(OutOfRange(e), 1u);
    Key(e, Qt::Key_Backspace);
    Key(e, Qt::Key_Backspace);
    EXPECT_EQ(Text(e), L"12");
    EXPECT_EQ(OutOfRange(e), 0u);
    // Cut of everything leaves an empty (zero) field in range; undo brings it back.
    SendMessageW(e, EM_SETSEL, 0, -1);
    Key(e, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"");
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"12");
    // A double field takes the numeric keypad's decimal key as its point.
    HWND d = Edit(251, 10, 50);
    ASSERT_EQ(UTL_SetValidation(d, 0x00020002u), 0);
    SetFocus(d);
    SetWindowTextW(d, L"");
    Type(d, "3");
    QTest::keyClick(Inner(d), Qt::Key_Period, Qt::KeypadModifier);
    Pump();
    Type(d, "5");
    EXPECT_EQ(Text(d), L"3.5");
}

TEST_F(ValidEditTest, SettingsCallsAndBadInput) {
    HWND e = Edit(260);
    EXPECT_EQ(UTL_SetValidation(nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_ChangeValidation(e, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_UpdateValidation(e, nullptr), ERROR_INVALID_HANDLE);
    EditValue lo{}, hi{};
    EXPECT_EQ(UTL_SetValidationRange(e, lo, hi), ERROR_INVALID_HANDLE);
    int32_t out = 7;
    EXPECT_EQ(UTL_GetValidatedValue(e, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(UTL_SetValidatedValue(e, 1, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_RemoveValidation(e), 0);
    EXPECT_EQ(UTL_RemoveValidation(nullptr), ERROR_INVALID_HANDLE);

    // Negative minimum of a non-negative double raised to 0; maximum below
    // the minimum raised to it.
    ASSERT_EQ(UTL_SetValidation(e, 0x03030001u, -100.0, 100.0), 0);
    EXPECT_EQ(GetPropW(e, L"VALIDSTR") != nullptr, true);
    auto* rec = static_cast<EditValidation*>(GetPropW(e, L"VALIDSTR"));
    EXPECT_EQ(rec->minimum.d, 0.0);
    EXPECT_EQ(UTL_SetValidation(e, 0), ERROR_INVALID_HANDLE);  // validated once
    EXPECT_EQ(UTL_ChangeValidation(e, 0x03000000u, 50, 10), 0);
    EXPECT_EQ(rec->maximum.i, 50);

    // The record form: an unselected type stays VNT_INT, values as given.
    EditValidationSet set{};
    set.mask = VSM_MIN | VSM_MAX;
    set.minimum.i = 5;
    set.maximum.i = -5;
    EXPECT_EQ(UTL_UpdateValidation(e, &set), 0);
    EXPECT_EQ(rec->type, VNT_INT);
    EXPECT_EQ(rec->maximum.i, -5);
    EXPECT_EQ(Beeps(), 1);  // only the change of settings beeped

    lo.d = 1.0;
    hi.d = 2.0;
    ASSERT_EQ(UTL_RemoveValidation(e), 0);
    EXPECT_EQ(GetPropW(e, L"VALIDSTR"), nullptr);
    set.mask = VSM_TYPE | VSM_DIGITS | VSM_MIN | VSM_MAX;
    set.type = VNT_DOUBLE;
    set.digits = 2;
    set.minimum = lo;
    set.maximum = hi;
    ASSERT_EQ(UTL_SetValidationRec(e, &set), 0);
    EXPECT_EQ(Text(e), L"1.00");
    hi.d = 5.0;
    lo.d = 3.0;
    EXPECT_EQ(UTL_SetValidationRange(e, lo, hi), 0);
    EXPECT_EQ(Text(e), L"3.00");
    // A double text that is no number leaves the output alone.
    SetWindowTextW(e, L"N/A");
    double d = 42.0;
    EXPECT_EQ(UTL_GetValidatedValue(e, &d), 0);
    EXPECT_EQ(d, 42.0);
    // Destroying the edit frees the record and restores the chain.
    DestroyWindow(e);
    Pump();
    EXPECT_FALSE(IsWindow(e));
}

}  // namespace
