// The baselines of bench_startup: a bare QApplication that shows an empty
// window, says so on stderr, and quits on SIGTERM through a self-pipe, as
// the station program does. With "--widgets" the window holds the kinds of
// widgets the station's main window shows (a menu bar, a tool bar, four line
// edits and a read-only text field), so that a row can tell what Qt's first
// use of each costs from what the station adds.
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
int g_pipe[2];
void OnTerm(int) {
    const char b = 1;
    if (write(g_pipe[1], &b, 1) < 0) {
    }
}

// About the station's own: six menus, a tool bar of a dozen buttons, the
// control bar's four edits and the information field below them.
std::unique_ptr<QWidget> WindowWithWidgets() {
    auto window = std::make_unique<QMainWindow>();
    for (const char* title : {"&File", "&Method", "&Control", "&Data", "&Options", "&Help"}) {
        QMenu* menu = window->menuBar()->addMenu(title);
        for (int i = 0; i < 6; ++i) menu->addAction(QStringLiteral("Item %1").arg(i + 1));
    }
    QToolBar* tools = window->addToolBar("Tools");
    for (int i = 0; i < 12; ++i) tools->addAction(QStringLiteral("B%1").arg(i + 1));
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    for (int i = 0; i < 4; ++i) column->addWidget(new QLineEdit);
    auto* info = new QTextEdit;
    info->setReadOnly(true);
    column->addWidget(info);
    window->setCentralWidget(central);
    return window;
}
}  // namespace

int main(int argc, char** argv) {
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigaction(SIGTERM, &action, nullptr);
    QApplication app(argc, argv);
    QSocketNotifier notifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] { app.quit(); });
    const bool widgets = argc > 1 && std::strcmp(argv[1], "--widgets") == 0;
    std::unique_ptr<QWidget> window = widgets ? WindowWithWidgets() : std::make_unique<QWidget>();
    window->resize(980, 620);
    window->show();
    QApplication::processEvents();
    std::fprintf(stderr, "shown\n");
    std::fflush(stderr);
    return app.exec();
}
