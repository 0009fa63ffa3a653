// Shared by the tests that answer modal dialogs of the toolkit (file,
// colour, print and folder dialogs): a timer that drives the dialog from
// inside its modal loop, the modal dialog of a kind, and the process's
// current folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/plt_files.h"

namespace dtest {

// Drivers still running: a test that ended before its dialog was driven to
// the end must not leave its step (and the test's locals it holds) to act on
// the dialogs of the tests after it.
inline std::vector<QPointer<QTimer>>& Drivers() {
    static std::vector<QPointer<QTimer>> drivers;
    return drivers;
}

// Calls step every few milliseconds while a dialog runs, until it says done.
inline void Drive(std::function<bool()> step) {
    auto* timer = new QTimer;
    timer->setInterval(15);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (!step()) return;
        timer->stop();
        timer->deleteLater();
    });
    Drivers().emplace_back(timer);
    timer->start();
}

// Stops and deletes every driver still running; for a test's TearDown.
inline void StopDrivers() {
    for (QPointer<QTimer>& t : Drivers()) delete t.data();
    Drivers().clear();
}

// Every program that drives dialogs also stops the drivers at the end of
// each test, so a fixture without its own TearDown is covered too.
class StopDriversAtTestEnd : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { StopDrivers(); }
};

inline const bool g_stopDriversAtTestEnd = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StopDriversAtTestEnd);
    return true;
}();

// The running modal dialog of type T (or one inside it), else nullptr.
template <class T>
T* Modal() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return nullptr;
    if (auto* t = qobject_cast<T*>(w)) return t;
    return w->findChild<T*>();
}

// A file name chosen in a file dialog as a user types it. The dialog's file
// list fills in the background and may put its proposed name back into the
// edit after a selectFile alone, and an accept then takes that name (or, on
// a folder, opens it and stays).
inline void TypeFileName(QFileDialog* fd, const QString& name) {
    fd->selectFile(name);
    if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(name);
}

// Answers the next file dialog with path; an accept the dialog refused is
// tried again on the next tick. proposed, when given, receives the name the
// dialog offered first.
inline void ChooseFile(const std::wstring& path, std::wstring* proposed = nullptr) {
    Drive([path, proposed] {
        auto* fd = Modal<QFileDialog>();
        if (!fd || !fd->isVisible()) return false;
        if (proposed && proposed->empty()) {
            auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            *proposed = edit ? edit->text().toStdWString() : L"?";
        }
        TypeFileName(fd, QString::fromStdWString(path));
        static_cast<QDialog*>(fd)->accept();
        return !fd->isVisible();
    });
}

inline std::wstring Cwd() {
    WCHAR buf[4096];
    const DWORD n = GetCurrentDirectoryW(4096, buf);
    return std::wstring(buf, n);
}

}  // namespace dtest
