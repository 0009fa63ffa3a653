// What the family's scan window tests read back from the graph (curves,
// text objects, axes) and how they answer the export's save dialog.
// Header only; Qt last, as the tests include it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "drivers/ccd/ui/ccd_scan_window.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "platform/gui/dialog_driver.h"
#include "platform/gui/window_test_support.h"
#include <QFileDialog>
#include <QLineEdit>

namespace scanprobe {

inline GraphPlotData Plot(HWND graph, int index) {
    GraphPlotInfo plot{};
    plot.mask = VSLGP_DATA;
    SendMessageW(graph, VSLM_GRAPH_GETPLOT, WPARAM(index), reinterpret_cast<LPARAM>(&plot));
    return plot.data;
}

struct Label {
    bool visible;
    std::wstring text;
    double x, y;
    int align, xOffset, yOffset;
};

inline Label TextObject(HWND graph, int index) {
    wchar_t buffer[64] = {};
    GraphTextInfo t{};
    t.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_ALIGN | VSLGT_OFFSET;
    t.data.text = buffer;
    t.data.length = 64;
    SendMessageW(graph, VSLM_GRAPH_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&t));
    return {t.visible != 0, buffer, t.data.x, t.data.y, t.align, t.xOffset, t.yOffset};
}

inline std::pair<double, double> Axis(HWND graph, int axis) {
    GraphAxisInfo a{};
    a.mask = VSLGA_MIN | VSLGA_MAX;
    SendMessageW(graph, VSLM_GRAPH_GETAXIS, WPARAM(axis), reinterpret_cast<LPARAM>(&a));
    return {a.min, a.max};
}

// "Export" (or the given button) pressed and the save dialog answered with a file and a type (0
// text, 1 metafile); the type and the name it offered come back. True when
// the file came.
inline bool ExportTo(HWND window, const std::wstring& path, int type, int* offered, std::wstring* proposed = nullptr,
                     int button = MOLA_SCAN_EXPORT) {
    dtest::Drive([path, type, offered, proposed] {
        auto* fd = dtest::Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        const QStringList filters = fd->nameFilters();
        const QString shown = fd->selectedNameFilter();
        if (offered)
            *offered = shown.startsWith(QStringLiteral("Enhance")) ? 1 : shown.startsWith(QStringLiteral("Text")) ? 0 : -1;
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (proposed) {
            const QStringList chosen = fd->selectedFiles();
            *proposed = edit && !edit->text().isEmpty() ? edit->text().toStdWString()
                        : chosen.isEmpty()              ? std::wstring()
                                                        : chosen.first().toStdWString();
        }
        fd->selectNameFilter(filters.value(type));
        const QString file = QString::fromStdWString(path);
        fd->selectFile(file);
        if (edit) edit->setText(file);
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
    const bool came = wtest::RunUntil([&] { return std::filesystem::exists(std::filesystem::path(path)); }, 5000);
    dtest::StopDrivers();
    return came;
}

}  // namespace scanprobe
