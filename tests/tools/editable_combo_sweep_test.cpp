// Every combo box a resource script declares editable (CBS_DROPDOWN or
// CBS_SIMPLE) takes typed text once the dialog manager has built it from the
// compiled template. The scripts are the program's own (compiled into this
// test by the build, see tests/CMakeLists.txt) and the resource compiler's
// fixture; the declarations are counted from the script texts, so a combo
// the compiler turned into a drop-down list is missed and fails the sweep.
#include <QTest>
#include <QWidget>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/resources.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/window_test_support.h"

namespace {

std::vector<std::string> Scripts() {
    std::vector<std::string> out;
    std::stringstream all(VELTAR_SWEEP_SCRIPTS);
    for (std::string path; std::getline(all, path, '|');)
        if (!path.empty()) out.push_back(path);
    return out;
}

// COMBOBOX statements are editable unless they name the list type (no type
// at all is the simple box); CONTROL statements of the class only with a
// named editable type.
int DeclaredEditable(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    static const std::regex combo(R"(^\s*COMBOBOX\b)");
    static const std::regex control(R"(^\s*CONTROL\b.*,\s*("ComboBox"|COMBOBOX)\s*,)", std::regex::icase);
    static const std::regex list(R"(\bCBS_DROPDOWNLIST\b)");
    static const std::regex editable(R"(\bCBS_(DROPDOWN|SIMPLE)\b)");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, combo))
            n += !std::regex_search(line, list);
        else if (std::regex_search(line, control))
            n += std::regex_search(line, editable) && !std::regex_search(line, list);
    }
    return n;
}

INT_PTR CALLBACK PlainProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

LRESULT CALLBACK StandInProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// The program's own control classes (graph, table, ...) live in libraries
// this test does not start; a plain window takes their place so the
// template's other controls are built as the program builds them.
void StandInForUnknownClasses(const PLT_ResDialog& d) {
    for (WORD i = 0; i < d.itemCount; ++i) {
        WNDCLASSEXW probe{};
        if (GetClassInfoExW(nullptr, d.items[i].className, &probe)) continue;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = StandInProc;
        wc.lpszClassName = d.items[i].className;
        ASSERT_NE(RegisterClassExW(&wc), 0) << "class " << QString::fromWCharArray(d.items[i].className).toStdString();
    }
}

bool Editable(const PLT_ResDialogItem& it) {
    const DWORD kind = it.style & 3;
    return QString::fromWCharArray(it.className).compare("ComboBox", Qt::CaseInsensitive) == 0 &&
           (kind == CBS_DROPDOWN || kind == CBS_SIMPLE);
}

class EditableComboSweep : public wtest::GuiTest {};

TEST_F(EditableComboSweep, EveryEditableComboOfEveryScriptTakesTypedText) {
    int declared = 0;
    for (const std::string& script : Scripts()) declared += DeclaredEditable(script);
    ASSERT_GT(declared, 0);

    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND host = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700);
    int typed = 0;
    for (int id = 1; id <= 0xFFFF; ++id) {
        const auto* d =
            static_cast<const PLT_ResDialog*>(PLT_FindResource(instance, RT_DIALOG, MAKEINTRESOURCEW(id)));
        if (!d) continue;
        std::vector<DWORD> combos;
        for (WORD i = 0; i < d->itemCount; ++i)
            if (Editable(d->items[i])) combos.push_back(d->items[i].id);
        if (combos.empty()) continue;
        StandInForUnknownClasses(*d);
        HWND dlg = CreateDialogParamW(instance, MAKEINTRESOURCEW(id), (d->style & WS_CHILD) ? host : nullptr,
                                      PlainProc, 0);
        ASSERT_NE(dlg, nullptr) << "dialog " << id;
        ShowWindow(dlg, SW_SHOW);
        wtest::Settle();
        for (DWORD c : combos) {
            HWND combo = GetDlgItem(dlg, static_cast<int>(c));
            ASSERT_NE(combo, nullptr) << "dialog " << id << " combo " << c;
            EnableWindow(combo, TRUE);
            SetFocus(combo);
            QWidget* w = W(combo);
            ASSERT_NE(w, nullptr);
            QWidget* inner = w->focusProxy() ? w->focusProxy() : w;
            for (char k : std::string("sn42")) QTest::keyClick(inner, k);
            wtest::Settle(10);
            wchar_t text[64] = {};
            GetWindowTextW(combo, text, 64);
            EXPECT_STREQ(text, L"sn42") << "dialog " << id << " combo " << c;
            ++typed;
        }
        DestroyWindow(dlg);
    }
    EXPECT_EQ(typed, declared) << "editable combos built / declared in the scripts";
}

}  // namespace
