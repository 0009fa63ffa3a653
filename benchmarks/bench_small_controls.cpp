// The small controls offscreen, through libvistrel.so and their messages:
//  - the signal panel: 32 labelled boxes whose values all change at every
//    tick (20 a second in the program), repainted value areas only, beside a
//    full repaint of the control;
//  - 1 MB of text with line feeds streamed in 4 KB pieces into a loop editor
//    of 1000 lines, drawn after every piece, beside a QPlainTextEdit limited
//    to 1000 blocks that gets the same pieces and paints as often;
//  - a drop-down list of 100, 1000 and 10000 items opened and closed again,
//    beside a plain QComboBox of the same items: the time to open should not
//    grow with the items once they have been measured.
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>

#include <cstdlib>
#include <string>

#include "platform/core/resources.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr int kBoxes = 32;
constexpr size_t kText = 1 << 20, kPiece = 4096;
constexpr uint32_t kLines = 1000, kColumns = 100;

void StartOnce() {
    static const bool started = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        PLT_InitGui(nullptr, nullptr);
        VSL_RegisterVistrelCtrls(GetModuleHandleW(nullptr), VSLR_ALLBUTLOOP | VSLR_LOOPEDIT);
        return true;
    }();
    (void)started;
}

HWND Panel() {
    StartOnce();
    HWND h = CreateWindowExW(0, L"VslRectsClass", L"", WS_POPUP | WS_VISIBLE, 0, 0, 1400, 60, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    SendMessageW(h, VSLM_SETPROP, VSLP_RECTS_ROWS, 2);
    for (int i = 0; i < kBoxes; ++i) {
        RectsBox r{};
        r.mask = VSLRB_CAPTION | VSLRB_WIDTH;
        r.captionVisible = 1;
        std::wstring caption = L"Signal " + std::to_wstring(i + 1);
        r.caption = caption.data();
        r.captionFont = FontSpec{12, 400, 0, L"Arial"};
        r.valueWidth = 60;
        SendMessageW(h, VSLM_RECTS_INSERTBOX, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&r));
    }
    SendMessageW(h, VSLM_REDRAW, 0xFF, 0);
    UpdateWindow(h);
    return h;
}

void PanelTick(benchmark::State& state, uint32_t flags) {
    HWND h = Panel();
    int tick = 0;
    wchar_t value[32];
    for (auto _ : state) {
        ++tick;
        for (int i = 0; i < kBoxes; ++i) {
            swprintf(value, 32, L"%d.%03d", tick % 1000, (tick * 7 + i) % 1000);
            SendMessageW(h, VSLM_RECTS_SETVALUE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(value));
        }
        SendMessageW(h, VSLM_REDRAW, flags, 0);
        UpdateWindow(h);
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
    DestroyWindow(h);
}

void BM_PanelValuesOnly(benchmark::State& state) { PanelTick(state, 0); }
void BM_PanelFullRepaint(benchmark::State& state) { PanelTick(state, 0xFF); }
BENCHMARK(BM_PanelValuesOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanelFullRepaint)->Unit(benchmark::kMicrosecond);

// Log lines of 30 to 90 characters, as an instrument's terminal shows them.
const std::wstring& Text() {
    static const std::wstring text = [] {
        std::wstring t;
        uint32_t seed = 7;
        while (t.size() < kText) {
            seed = seed * 1664525u + 1013904223u;
            const size_t n = 30 + (seed >> 26);
            t += L"$";
            for (size_t i = 1; i < n; ++i) t += static_cast<wchar_t>(L'A' + (i + seed) % 26);
            t += L"\n";
        }
        t.resize(kText);
        return t;
    }();
    return text;
}

void BM_LoopEditorStream(benchmark::State& state) {
    StartOnce();
    const std::wstring& text = Text();
    HWND h = CreateWindowExW(0, L"VslLoopEditClass", L"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    SendMessageW(h, VSLM_LOOP_SETSIZE, kLines, kColumns);
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_FOLLOW, 1);
    for (auto _ : state) {
        SendMessageW(h, VSLM_LOOP_CLEAR, 0, 0);
        for (size_t at = 0; at < text.size(); at += kPiece) {
            const size_t n = std::min(kPiece, text.size() - at);
            SendMessageW(h, VSLM_LOOP_WRITE, reinterpret_cast<WPARAM>(text.data() + at), static_cast<LPARAM>(n));
            SendMessageW(h, VSLM_LOOP_REDRAW, 0, 0);
            UpdateWindow(h);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kText));
    DestroyWindow(h);
}

void BM_PlainTextEditStream(benchmark::State& state) {
    StartOnce();
    const std::wstring& text = Text();
    QPlainTextEdit edit;
    edit.setMaximumBlockCount(static_cast<int>(kLines));
    edit.resize(800, 600);
    edit.show();
    for (auto _ : state) {
        edit.clear();
        for (size_t at = 0; at < text.size(); at += kPiece) {
            const size_t n = std::min(kPiece, text.size() - at);
            edit.moveCursor(QTextCursor::End);
            edit.insertPlainText(QString::fromWCharArray(text.data() + at, static_cast<qsizetype>(n)));
            edit.ensureCursorVisible();
            edit.viewport()->repaint();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kText));
}

std::wstring ItemText(int i) { return L"Item " + std::to_wstring(i) + L" of the list"; }

// Opens the list and closes it again, letting Qt show and hide it.
void OpenAndClose(QComboBox* box) {
    box->showPopup();
    QApplication::processEvents();
    box->hidePopup();
    QApplication::processEvents();
}

void BM_ComboListOpen(benchmark::State& state) {
    StartOnce();
    const int items = static_cast<int>(state.range(0));
    HWND h = CreateWindowExW(0, L"ComboBox", L"", WS_POPUP | WS_VISIBLE | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 0, 160,
                             300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    for (int i = 0; i < items; ++i) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ItemText(i).c_str()));
    SendMessageW(h, CB_SETCURSEL, 0, 0);
    for (auto _ : state) {
        SendMessageW(h, CB_SHOWDROPDOWN, TRUE, 0);
        QApplication::processEvents();
        SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    DestroyWindow(h);
}

void BM_PlainQComboOpen(benchmark::State& state) {
    StartOnce();
    const int items = static_cast<int>(state.range(0));
    QComboBox box;
    box.resize(160, 24);
    for (int i = 0; i < items; ++i) box.addItem(QString::fromStdWString(ItemText(i)));
    box.show();
    for (auto _ : state) OpenAndClose(&box);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ComboListOpen)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQComboOpen)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopEditorStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextEditStream)->Unit(benchmark::kMillisecond);

}  // namespace
