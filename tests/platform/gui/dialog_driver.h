// Shared by the tests that answer modal dialogs of the toolkit (file,
// colour, print and folder dialogs): a timer that drives the dialog from
// inside its modal loop, the modal dialog of a kind, and the process's
// current folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/plt_files.h"

namespace dtest {

// The drivers still running. A test's drivers end with the test: their
// steps use the test's locals, and a driver whose dialog closed early would
// otherwise act on the next test's dialogs.
inline std::vector<QPointer<QTimer>>& Drivers() {
    static std::vector<QPointer<QTimer>> drivers;
    return drivers;
}

inline void StopDrivers() {
    for (QPointer<QTimer>& t : Drivers()) delete t.data();
    Drivers().clear();
}

class StopDriversAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { StopDrivers(); }
};

inline const bool g_stopDriversAtTestEnd = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StopDriversAtTestEnd);
    return true;
}();

// Calls step every few milliseconds while a dialog runs, until it says done.
inline void Drive(std::function<bool()> step) {
    auto* timer = new QTimer;
    timer->setInterval(15);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (!step()) return;
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
    Drivers().emplace_back(timer);
}

// The running modal dialog of type T (or one inside it), else nullptr.
template <class T>
T* Modal() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return nullptr;
    if (auto* t = qobject_cast<T*>(w)) return t;
    return w->findChild<T*>();
}

inline std::wstring Cwd() {
    WCHAR buf[4096];
    const DWORD n = GetCurrentDirectoryW(4096, buf);
    return std::wstring(buf, n);
}

}  // namespace dtest
