// The message loop with Qt inside: priorities of paints and timers, sent
// messages from workers served in every wait and in Qt's own loops, and
// message boxes.
#include <QEventLoop>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/core/message_box.h"
#include "window_test_support.h"

using namespace wtest;

namespace {

using LoopTest = GuiTest;

TEST_F(LoopTest, PaintAndTimerComeOnlyWhenTheQueueIsOtherwiseEmpty) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    ASSERT_TRUE(RunUntil([&] { return Find(h, WM_PAINT) != nullptr; }));
    ASSERT_TRUE(SetTimer(h, 5, 10, nullptr));
    InvalidateRect(h, nullptr, FALSE);
    PostMessageW(h, WM_USER, 1, 0);
    PostMessageW(h, WM_USER, 2, 0);
    Sleep(30);  // the timer is due as well
    std::vector<UINT> order;
    for (int i = 0; i < 4; ++i) {
        MSG m;
        ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
        order.push_back(m.message);
        DispatchMessageW(&m);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER, WM_PAINT, WM_TIMER}));
    KillTimer(h, 5);
}

TEST_F(LoopTest, WorkerSendIsServedWhileGetMessageWaits) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    std::atomic<LRESULT> answer{0};
    std::thread worker([&] {
        Sleep(20);
        answer = SendMessageW(h, WM_USER + 7, 3, 0);
        PostMessageW(h, WM_USER + 8, 0, 0);
    });
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) {
        DispatchMessageW(&m);
        if (m.message == WM_USER + 8) break;
    }
    worker.join();
    EXPECT_NE(Find(h, WM_USER + 7), nullptr);
    EXPECT_EQ(answer.load(), 0);  // DefWindowProcW's answer, delivered
}

TEST_F(LoopTest, WorkerSendIsServedInsideQtsOwnLoop) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        SendMessageW(h, WM_USER + 9, 0, 0);
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_NE(Find(h, WM_USER + 9), nullptr);
}

TEST_F(LoopTest, TimersAndPostsFlowInsideQtsOwnLoop) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    Settle();
    Log().clear();
    SetTimer(h, 9, 10, nullptr);
    PostMessageW(h, WM_USER + 3, 0, 0);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Count(h, WM_TIMER) >= 2) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    KillTimer(h, 9);
    EXPECT_GE(Count(h, WM_TIMER), 2);
    EXPECT_EQ(Count(h, WM_USER + 3), 1);
}

// Presses a key on whatever modal box shows up.
void AnswerBoxWith(Qt::Key key) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, key] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            QTest::keyClick(box, key);
        }
    });
    timer->start(10);
}

TEST_F(LoopTest, MessageBoxOnTheUiThreadAnswersItsDefaultButton) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    AnswerBoxWith(Qt::Key_Return);
    EXPECT_EQ(MessageBoxW(h, L"Delete the method?", L"Method", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION), IDNO);
    AnswerBoxWith(Qt::Key_Escape);
    EXPECT_EQ(MessageBoxW(h, L"Stop the run?", L"Run", MB_OKCANCEL), IDCANCEL);
}

TEST_F(LoopTest, MessageBoxFromAWorkerIsShownByTheUiThread) {
    std::atomic<int> result{0};
    std::thread worker([&] { result = MessageBoxW(nullptr, L"Pump pressure", L"Device", MB_OK | MB_ICONWARNING); });
    AnswerBoxWith(Qt::Key_Return);
    EXPECT_TRUE(RunUntil([&] { return result.load() != 0; }));
    worker.join();
    EXPECT_EQ(result.load(), IDOK);
}

}  // namespace
