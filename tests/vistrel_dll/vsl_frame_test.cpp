// The library as a deliverable: its exports, class registration for the
// caller's instance, the class conventions, its own resources, and the
// built shared library loaded as the program loads it.
#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/core/resources.h"
#include "platform/gui/winuser_dlg.h"
#include "vistrel_test_support.h"

namespace {

using vtest_vsl::GraphTest;

// Defined dynamic symbols of an ELF64 shared library, read from the file.
std::set<std::string> ExportedSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> out;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return out;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        const char* strings = bytes.data() + sh[sh[i].sh_link].sh_offset;
        const auto* sym = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sh[i].sh_offset);
        const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < n; ++k) {
            if (sym[k].st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym[k].st_info) == STB_LOCAL) continue;
            out.insert(strings + sym[k].st_name);
        }
    }
    return out;
}

HINSTANCE FakeInstance(uintptr_t n) { return reinterpret_cast<HINSTANCE>(0x7E000000 + n * 0x1000); }

bool Registered(HINSTANCE instance, LPCWSTR name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExW(instance, name, &wc) != FALSE;
}

TEST(VslLibrary, SharedLibraryExportsTheFiveFunctionsOnly) {
    const std::set<std::string> expected{"VSL_RegisterVistrelCtrls", "VSL_MakeScaledFont", "VSL_MakeFont",
                                         "VSL_LineTo", "VSL_SetTextAlign"};
    EXPECT_EQ(expected, ExportedSymbols(VISTREL_LIBRARY_PATH));
}

TEST_F(GraphTest, RegistrationFollowsTheMask) {
    const HINSTANCE a = FakeInstance(1);
    // Mask 0 registers nothing and succeeds.
    EXPECT_EQ(1, VSL_RegisterVistrelCtrls(a, 0));
    EXPECT_FALSE(Registered(a, L"VslGraphClass"));
    // The program's mask: every class but the loop editor.
    EXPECT_EQ(1, VSL_RegisterVistrelCtrls(a, VSLR_ALLBUTLOOP));
    EXPECT_TRUE(Registered(a, L"VslGraphClass"));
    EXPECT_FALSE(Registered(a, L"VslLoopEditClass"));
    HWND loop = CreateWindowExW(0, L"VslLoopEditClass", L"", WS_CHILD, 0, 0, 50, 50, parent, nullptr, a, nullptr);
    EXPECT_EQ(nullptr, loop);
    // A second registration for the same instance stops at the first class.
    EXPECT_EQ(0, VSL_RegisterVistrelCtrls(a, VSLR_ALLBUTLOOP));
    // Another instance has classes of its own.
    EXPECT_FALSE(Registered(FakeInstance(2), L"VslGraphClass"));
    EXPECT_EQ(1, VSL_RegisterVistrelCtrls(FakeInstance(2), VSLR_GRAPH));
}

TEST_F(GraphTest, ClassFollowsTheConventionsAndItsNameIsCaseBlind) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExW(vtest_vsl::TestInstance(), L"vslgraphclass", &wc));
    EXPECT_EQ(static_cast<UINT>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS), wc.style);
    EXPECT_EQ(0, wc.cbClsExtra);
    EXPECT_EQ(static_cast<int>(sizeof(void*)), wc.cbWndExtra);
    EXPECT_EQ(vtest_vsl::TestInstance(), wc.hInstance);
    EXPECT_EQ(nullptr, wc.hCursor);
    EXPECT_EQ(nullptr, wc.hIcon);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), wc.hbrBackground);
    // Dialog templates spell the class in capitals.
    HWND g = Graph(200, 150);
    wchar_t name[64] = {};
    GetClassNameW(g, name, 64);
    EXPECT_EQ(0, wcscasecmp(name, L"VslGraphClass"));
    EXPECT_NE(nullptr, State(g));
}

TEST_F(GraphTest, BuiltLibraryRegistersItsOwnCodeAndCarriesItsResources) {
    void* lib = dlopen(VISTREL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    // Kept loaded: the classes it registers point into it.
    using Register = int (*)(HINSTANCE, uint32_t);
    auto reg = reinterpret_cast<Register>(dlsym(lib, "VSL_RegisterVistrelCtrls"));
    ASSERT_NE(nullptr, reg);
    EXPECT_NE(reinterpret_cast<void*>(reg), reinterpret_cast<void*>(&VSL_RegisterVistrelCtrls));
    const HINSTANCE program = FakeInstance(3);
    ASSERT_EQ(1, reg(program, VSLR_ALLBUTLOOP));

    const HINSTANCE library = GetModuleHandleW(L"libvistrel.so");
    ASSERT_NE(nullptr, library);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExW(program, L"VSLGRAPHCLASS", &wc));
    // The window procedure is the library's own, not the test program's copy.
    EXPECT_EQ(library, PLT_ModuleFromAddress(reinterpret_cast<void*>(wc.lpfnWndProc)));

    HWND g = CreateWindowExW(0, L"VSLGRAPHCLASS", L"Loaded", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, parent,
                             nullptr, program, nullptr);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(0, SendMessageW(g, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(1, SendMessageW(g, VSLM_GRAPH_GETPLOTCOUNT, 0, 0));
    EXPECT_EQ(0, SendMessageW(g, VSLM_GRAPH_RENDER, 0, 0));
    DestroyWindow(g);

    // Resources live under the library's instance, whoever registered.
    const LPCWSTR version = PLT_GetModuleVersionString(library, L"FileVersion");
    ASSERT_NE(nullptr, version);
    EXPECT_STREQ(L"1.91", version);
    for (int id : {5, 6, 7, 8, 9, 10, 20})
        EXPECT_NE(nullptr, LoadCursorW(library, MAKEINTRESOURCEW(id))) << "cursor " << id;
    for (int id : {31, 32, 41, 42, 901, 902})
        EXPECT_NE(nullptr, LoadIconW(library, MAKEINTRESOURCEW(id))) << "icon " << id;
}

}  // namespace
