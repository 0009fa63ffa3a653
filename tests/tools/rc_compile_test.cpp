// The resource compiler's style rules, read back from the tables it wrote
// for tests/fixtures/tools/combo_styles.rc.
#include <gtest/gtest.h>

#include "platform/core/resources.h"
#include "platform/gui/winuser_ctl.h"
#include "tools_combo_styles_res.h"

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const PLT_ResDialogItem* Item(const PLT_ResDialog* d, DWORD id) {
    for (WORD i = 0; i < d->itemCount; ++i)
        if (d->items[i].id == id) return &d->items[i];
    return nullptr;
}

// A COMBOBOX statement without a type is a simple box with a tab stop; a
// type the script gives takes the place of that default (the type is a
// two-bit field, so or-ing CBS_DROPDOWN into CBS_SIMPLE would make a
// drop-down list that cannot be typed into).
TEST(RcCompileTest, ComboTypeGivenReplacesTheDefault) {
    HINSTANCE instance = PLT_RegisterResources_tools_combo_styles();
    const auto* d = static_cast<const PLT_ResDialog*>(PLT_FindResource(instance, RT_DIALOG, MAKEINTRESOURCEW(61000)));
    ASSERT_NE(d, nullptr);
    struct Case {
        DWORD id;
        DWORD style;
    };
    const Case cases[] = {
        {101, kChild | WS_TABSTOP | CBS_SIMPLE},
        {102, kChild | WS_TABSTOP | CBS_DROPDOWN},
        {103, kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST},
        {104, kChild | WS_TABSTOP | CBS_SIMPLE},
        {105, kChild | WS_TABSTOP | WS_VSCROLL | CBS_SORT | CBS_SIMPLE},  // no type given: the default's
        {106, kChild | CBS_DROPDOWN},
        {107, kChild | WS_TABSTOP | WS_VSCROLL | CBS_AUTOHSCROLL | CBS_DROPDOWN},
        // CONTROL has no class defaults: the style is the script's alone.
        {109, kChild | WS_TABSTOP | CBS_DROPDOWN},
        {110, kChild | CBS_DROPDOWNLIST},
    };
    for (const Case& c : cases) {
        const PLT_ResDialogItem* it = Item(d, c.id);
        ASSERT_NE(it, nullptr) << c.id;
        EXPECT_STREQ(it->className, L"ComboBox") << c.id;
        EXPECT_EQ(it->style, c.style) << c.id << std::hex << " got 0x" << it->style;
    }
}

}  // namespace
