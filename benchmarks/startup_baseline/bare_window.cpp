// The baseline of bench_startup: a bare QApplication that shows an empty
// window, says so on stderr, and quits on SIGTERM through a self-pipe, as
// the station program does.
#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {
int g_pipe[2];
void OnTerm(int) {
    const char b = 1;
    if (write(g_pipe[1], &b, 1) < 0) {
    }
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
    QWidget window;
    window.resize(980, 620);
    window.show();
    QApplication::processEvents();
    std::fprintf(stderr, "shown\n");
    std::fflush(stderr);
    return app.exec();
}
