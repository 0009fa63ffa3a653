// Start-up and shut-down of the station program as a user sees them: from
// exec to the shown station window, and from SIGTERM to the process's end,
// beside a bare QApplication showing an empty window on the same platform.
// Each iteration starts a fresh process in a temporary program folder.
//
// Offscreen, "shown" is the program's own word on stderr. On a display, the
// window is shown when the X server has mapped it: the benchmark runs an
// Xvfb of its own and hears each top-level window being mapped, and a start
// ends at the map of the program's window. The program's line is still
// awaited, to know which map was its window's: the bare window says so only
// after its first round of events, several milliseconds after its map, and
// the station a little after its own.
//
// The CPU a station costs while it waits: the demo method loaded but not
// initiated, and initiated (the demo detector delivering its signals) but not
// running, measured from /proc over 30 seconds once the program has
// settled, beside the bare window's, with the wake-ups per second of all
// threads and of the user-interface thread alone. The same for a station
// whose DUNOK-CCD unit streams 8185-sample scans 20 times a second, initiated,
// and with the run started ("Run analysis" typed on its X server, the graph
// drawing the signals) and its scan window shown, beside the demo detector's
// run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "devices/driver_registry.h"
#include "model/method.h"
#include "platform/core/plt_files.h"
#include "services/user_accounts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program folder with an empty users file and a saved method.
const std::string& Folder() {
    static const std::string folder = [] {
        const char* base = std::getenv("VELTAR_BENCH_DIR");
        std::string f = std::string(base ? base : "/tmp") + "/bench_startup_" + std::to_string(getpid());
        fs::create_directories(f + "/config/VELTAR");
        if (FILE* ini = std::fopen((f + "/config/VELTAR/veltar.ini").c_str(), "w")) {
            std::fputs("[Network]\r\nCheckLatestVersion = False\r\n", ini);  // no network in the measurement
            std::fclose(ini);
        }
        UserDb db{};
        db.lastUser = -1;
        USR_SaveDb(PLT_Utf8ToWide((f + "/.passwd").c_str()).c_str(), &db);
        USR_FreeDb(&db);
        MethodRecord m{};
        MTH_Init(&m);
        MTH_Save(PLT_Utf8ToWide((f + "/bench.mxl").c_str()).c_str(), &m, 0xFFFF);
        MTH_Clear(&m);
        // The demo method as shipped, and a copy that initiates its devices
        // when it is loaded (the method text edited: loading it here would
        // need the drivers the program registers).
        fs::copy_file(DEMO_METHOD, f + "/demo.mxl", fs::copy_options::overwrite_existing);
        std::ifstream in(DEMO_METHOD, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string off = "<Autoinit>False</Autoinit>";
        if (const size_t at = text.find(off); at != std::string::npos)
            text.replace(at, off.size(), "<Autoinit>True</Autoinit>");
        std::ofstream(f + "/demo_autoinit.mxl", std::ios::binary) << text;
        // A method whose one device is the DUNOK-CCD test unit on COM1,
        // initiated when it is loaded.
        DEV_SetRegistry(DriverRegistry);
        MethodRecord ccd{};
        MTH_Init(&ccd);
        if (DeviceContext* dev = DEV_CreateByName(L"DUNOK-CCD")) {
            dev->link.comPort = 1;
            DEV_AddToList(dev, &ccd.devices);
        }
        ccd.others.Autoinit = 1;
        MTH_Save(PLT_Utf8ToWide((f + "/ccd_autoinit.mxl").c_str()).c_str(), &ccd, 0xFFFF);
        MTH_Clear(&ccd);
        // A copy of the name that no static destructor takes away before the end.
        static const std::string* const gone = new std::string(f);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*gone, ec);
        });
        return f;
    }();
    return folder;
}

// The null-ended list of C strings that exec takes, over strings that outlive it.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& x : strings) out.push_back(x.data());
    out.push_back(nullptr);
    return out;
}

// Starts a server that writes one line to descriptor 3 when it is ready
// (Xvfb its display number, dbus-daemon its address) and reads that line;
// empty when the server did not start or said nothing within 10 s. The
// server's pid, or -1, goes to pid.
std::string SpawnAndReadLine(std::vector<std::string> a, bool quietStdout, pid_t& pid) {
    pid = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (quietStdout) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = CStrings(a);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    char ch;
    pollfd p{fds[0], POLLIN, 0};
    while (pid > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(fds[0]);
    return line;
}

// A D-Bus session bus of the benchmark's own, as a user's desktop session
// has one beside its display. Without it, every Qt program on the display
// finds no bus when its accessibility bridge starts and the bus library
// forks a launcher to look for one, which the station pays before its map
// and the bare window after its own. Empty address when dbus-daemon is
// missing: the programs then look for a bus as before.
struct SessionBus {
    pid_t pid = -1;
    std::string address;

    SessionBus() {
        address = SpawnAndReadLine({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, true, pid);
        if (address.empty())
            std::fprintf(stderr,
                         "note: no session bus of the benchmark's own (dbus-daemon did not start); the programs "
                         "on its display look for one themselves (the bus library forks dbus-launch)\n");
    }
    ~SessionBus() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// An X server of the benchmark's own with its session bus, and a connection
// to it that hears every top-level window being mapped.
struct XServer {
    pid_t pid = -1;
    std::string display;
    SessionBus bus;
    xcb_connection_t* c = nullptr;
    xcb_window_t firstMapped = 0;  // the first top-level window mapped since the last Drain
    xcb_window_t lastMapped = 0;   // and the latest

    XServer() {
        const std::string number = SpawnAndReadLine(
            {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, false, pid);
        if (number.empty()) return;
        display = ":" + number;
        c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            c = nullptr;
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        RoundTrip(c);
    }
    ~XServer() {
        if (c) xcb_disconnect(c);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Waits for a round trip so that the server has taken the event mask.
    static void RoundTrip(xcb_connection_t* c) {
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    // Events of windows mapped before this start are not this start's.
    void Drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
        firstMapped = lastMapped = 0;
    }
    // True once a top-level window has been mapped (reads what has arrived).
    bool Mapped() {
        bool mapped = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                mapped = true;
                lastMapped = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                if (!firstMapped) firstMapped = lastMapped;
            }
            free(e);
        }
        return mapped;
    }
};

XServer* Display() {
    static XServer server;
    return server.c ? &server : nullptr;
}

// A key typed into a window, as the user's keyboard would: the window
// takes the focus, then gets the key's press and release with the
// modifiers held (XCB_MOD_MASK_ bits).
void TypeKey(XServer* x, xcb_window_t window, uint32_t keysym, uint16_t modifiers) {
    const xcb_setup_t* setup = xcb_get_setup(x->c);
    const xcb_keycode_t lo = setup->min_keycode, hi = setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(x->c, xcb_get_keyboard_mapping(x->c, lo, hi - lo + 1), nullptr);
    if (!map) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t code = 0;
    for (int k = 0; k <= hi - lo && !code; ++k)
        for (int i = 0; i < map->keysyms_per_keycode && !code; ++i)
            if (syms[k * map->keysyms_per_keycode + i] == keysym) code = static_cast<xcb_keycode_t>(lo + k);
    free(map);
    if (!code) return;
    xcb_set_input_focus(x->c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t ev{};
        ev.response_type = type;
        ev.detail = code;
        ev.time = XCB_CURRENT_TIME;
        ev.root = xcb_setup_roots_iterator(setup).data->root;
        ev.event = window;
        ev.same_screen = 1;
        ev.state = modifiers;
        xcb_send_event(x->c, 1, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&ev));
    }
    XServer::RoundTrip(x->c);
}

// A click of the first mouse button at a point of a window.
void Click(XServer* x, xcb_window_t window, int16_t atX, int16_t atY) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x->c)).data->root;
    for (const uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
        xcb_button_press_event_t ev{};
        ev.response_type = type;
        ev.detail = 1;
        ev.time = XCB_CURRENT_TIME;
        ev.root = root;
        ev.event = window;
        ev.event_x = atX;
        ev.event_y = atY;
        ev.same_screen = 1;
        ev.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        xcb_send_event(x->c, 1, window,
                       type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                       reinterpret_cast<const char*>(&ev));
    }
    XServer::RoundTrip(x->c);
}

struct Child {
    pid_t pid = -1;
    int err = -1;  // read end of the child's stderr
};

// Offscreen, or on the benchmark's X server when one is given; extra
// entries ("NAME=value") are added to the child's environment.
Child Spawn(const std::vector<std::string>& args, const XServer* x = nullptr,
            const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = extraEnv;
    env.insert(env.end(), {"VELTAR_MESSAGEBOX=stderr", "VELTAR_PROGRAM_DIR=" + Folder(),
                                    "XDG_CONFIG_HOME=" + Folder() + "/config",
                                    "VELTAR_LOCK_NAMESPACE=" + Folder() + "/"});
    if (x) {
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + x->display);
        if (!x->bus.address.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + x->bus.address);
    } else {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) == 0 || std::string(*e).rfind("HOME=", 0) == 0) env.emplace_back(*e);
    std::vector<std::string> a = args;
    std::vector<char*> envp = CStrings(env), argv = CStrings(a);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Child c;
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    c.err = fds[0];
    return c;
}

// Reads the child's stderr until a line holds the text (or it ends) and,
// with an X server, until it has mapped a top-level window as well. *shown:
// when the line came or, with an X server, when the program's window was
// mapped: the last map heard before the line, else the first one after it.
bool WaitForLine(int fd, const char* text, XServer* x = nullptr, Clock::time_point* shown = nullptr) {
    std::string seen;
    char buf[512];
    bool said = false, mapped = x == nullptr;
    Clock::time_point saidAt, mappedAt;
    // Before the line, every map is heard, so that the window mapped last
    // before it is the one that counts.
    while (!said || !mapped) {
        const int xfd = x ? xcb_get_file_descriptor(x->c) : -1;
        pollfd p[2] = {{said ? -1 : fd, POLLIN, 0}, {xfd, POLLIN, 0}};
        if (poll(p, 2, 30000) <= 0) return false;
        const auto now = Clock::now();
        if (p[1].revents) {
            if (xcb_connection_has_error(x->c)) return false;
            if (x->Mapped()) {
                mapped = true;
                mappedAt = now;
            }
        }
        if (p[0].revents) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<size_t>(n));
            said = seen.find(text) != std::string::npos;
            saidAt = now;
        }
    }
    if (shown) *shown = x ? mappedAt : saidAt;
    return true;
}

// One start and stop: the seconds to the shown window and from SIGTERM to the end.
bool StartStop(const std::vector<std::string>& args, const char* shownLine, double* start, double* stop,
               XServer* x = nullptr) {
    if (x) x->Drain();
    const auto t0 = Clock::now();
    Child c = Spawn(args, x);
    Clock::time_point t1;
    if (c.pid < 0 || !WaitForLine(c.err, shownLine, x, &t1)) return false;
    const auto t2 = Clock::now();
    kill(c.pid, SIGTERM);
    int status = 0;
    waitpid(c.pid, &status, 0);
    const auto t3 = Clock::now();
    close(c.err);
    *start = std::chrono::duration<double>(t1 - t0).count();
    *stop = std::chrono::duration<double>(t3 - t2).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Run(benchmark::State& state, const std::vector<std::string>& args, const char* shownLine, bool measureStop,
         bool onDisplay = false) {
    XServer* x = onDisplay ? Display() : nullptr;
    if (onDisplay && !x) {
        state.SkipWithError("no X server (Xvfb) to map the window on");
        return;
    }
    for (auto _ : state) {
        double start = 0, stop = 0;
        if (!StartStop(args, shownLine, &start, &stop, x)) {
            state.SkipWithError("the program did not start and stop cleanly");
            return;
        }
        state.SetIterationTime(measureStop ? stop : start);
    }
}

std::vector<std::string> Veltar(const char* method = "bench.mxl") {
    return {VELTAR_BINARY, "-i", "1", "-m", Folder() + "/" + method};
}
std::vector<std::string> Bare() { return {BARE_WINDOW_BINARY}; }
std::vector<std::string> QtWidgets() { return {BARE_WINDOW_BINARY, "--widgets"}; }

// ---- CPU while waiting ------------------------------------------------------------

// CPU time (ns) and wake-ups of a process's threads as /proc has them, all
// threads and the user-interface (first) thread.
struct Usage {
    double cpuNs = 0, uiCpuNs = 0, wakeups = 0, uiWakeups = 0;
};

// Each thread's CPU time and wake-ups at one moment, by thread id.
struct ThreadCounts {
    double cpuNs = 0, wakeups = 0;
};
using Snapshot = std::map<std::string, ThreadCounts>;

double FirstNumber(const std::string& path) {
    std::ifstream in(path);
    double v = 0;
    in >> v;
    return v;
}

double Switches(const std::string& statusPath) {
    std::ifstream in(statusPath);
    std::string line;
    double n = 0;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            n += std::stod(line.substr(line.find(':') + 1));
    return n;
}

Snapshot Sample(pid_t pid) {
    Snapshot shot;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        const std::string dir = task.path().string();
        shot[task.path().filename().string()] =
            ThreadCounts{FirstNumber(dir + "/schedstat"), Switches(dir + "/status")};
    }
    return shot;
}

// What the threads used from one snapshot to a later one. A thread that has
// ended since adds nothing (summing the threads of each snapshot and
// subtracting would take its whole earlier time off, and the figure went
// below zero); one started since adds all it used.
Usage Between(const Snapshot& a, const Snapshot& b, pid_t pid) {
    Usage u;
    const std::string ui = std::to_string(pid);
    for (const auto& [tid, now] : b) {
        const auto before = a.find(tid);
        const ThreadCounts was = before == a.end() ? ThreadCounts{} : before->second;
        const double cpu = now.cpuNs - was.cpuNs, wakes = now.wakeups - was.wakeups;
        u.cpuNs += cpu;
        u.wakeups += wakes;
        if (tid == ui) {
            u.uiCpuNs = cpu;
            u.uiWakeups = wakes;
        }
    }
    return u;
}

// Starts the program, lets it settle, then measures for 30 seconds in six
// slices of five: a timer of the program's that fires every few seconds, or
// a busy neighbour on the machine, moves a short window's figure by half;
// the slices' lowest and highest rates show how far the figure moves.
// A key for the main window, or (keysym 0) a click at a point of the
// window mapped last.
struct Key {
    uint32_t keysym;
    uint16_t modifiers;
    int16_t clickX = 0, clickY = 0;
};

void WaitingCpu(benchmark::State& state, const std::vector<std::string>& args, const char* shownLine,
                const std::vector<std::string>& extraEnv = {}, const std::vector<Key>& keys = {}) {
    constexpr auto kSettle = std::chrono::milliseconds(2500), kSlice = std::chrono::milliseconds(5000);
    constexpr int kSlices = 6;
    Usage total;
    double seconds = 0, lowest = 0, highest = 0;
    bool first = true;
    for (auto _ : state) {
        // Keys need a window system that takes them: the benchmark's X server.
        XServer* x = keys.empty() ? nullptr : Display();
        if (!keys.empty() && !x) {
            state.SkipWithError("no X server for the keys");
            return;
        }
        if (x) x->Drain();
        Child c = Spawn(args, x, extraEnv);
        if (c.pid < 0 || !WaitForLine(c.err, shownLine, x)) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        for (const Key& k : keys) {
            x->Mapped();
            if (k.keysym)
                TypeKey(x, x->firstMapped, k.keysym, k.modifiers);
            else
                Click(x, x->lastMapped, k.clickX, k.clickY);
            std::this_thread::sleep_for(kSettle);
        }
        Snapshot a = Sample(c.pid);
        const auto t0 = Clock::now();
        auto from = t0;
        for (int i = 0; i < kSlices; ++i) {
            std::this_thread::sleep_for(kSlice);
            const Snapshot b = Sample(c.pid);
            const auto to = Clock::now();
            const Usage used = Between(a, b, c.pid);
            const double rate = used.cpuNs / 1e6 / std::chrono::duration<double>(to - from).count();
            lowest = first ? rate : std::min(lowest, rate);
            highest = first ? rate : std::max(highest, rate);
            first = false;
            total.cpuNs += used.cpuNs;
            total.uiCpuNs += used.uiCpuNs;
            total.wakeups += used.wakeups;
            total.uiWakeups += used.uiWakeups;
            a = b;
            from = to;
        }
        const double s = std::chrono::duration<double>(from - t0).count();
        kill(c.pid, SIGTERM);
        int status = 0;
        waitpid(c.pid, &status, 0);
        close(c.err);
        seconds += s;
        state.SetIterationTime(s);
    }
    state.counters["cpu_ms_per_s"] = total.cpuNs / 1e6 / seconds;
    state.counters["cpu_ms_per_s_min"] = lowest;
    state.counters["cpu_ms_per_s_max"] = highest;
    state.counters["ui_cpu_ms_per_s"] = total.uiCpuNs / 1e6 / seconds;
    state.counters["wakeups_per_s"] = total.wakeups / seconds;
    state.counters["ui_wakeups_per_s"] = total.uiWakeups / seconds;
}

void BM_Veltar_IdleCpu(benchmark::State& s) { WaitingCpu(s, Veltar("demo.mxl"), "ready"); }
void BM_Veltar_InitiatedCpu(benchmark::State& s) { WaitingCpu(s, Veltar("demo_autoinit.mxl"), "ready"); }
void BM_BareQt_IdleCpu(benchmark::State& s) { WaitingCpu(s, Bare(), "shown"); }

// The fastest source a station takes: a DUNOK-CCD unit streaming scans of
// 8185 samples 20 times a second on a pty, served by the simulator, and the
// station initiating it from its method. The unit streams only once the
// station's "1234" wakes it, so the first bytes the station reads begin a
// frame, as after a real unit's power-on.
struct CcdUnit {
    pid_t pid = -1;
    std::string comports;  // the VELTAR_COMPORTS value that points COM1 at it
    CcdUnit() {
        std::vector<std::string> a = {VELTAR_SIM_BINARY, "DUNOK-CCD", "--com", "1",
                                      "--set", "samples=8185", "--set", "period_ms=50"};
        std::vector<char*> argv = CStrings(a);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // "start the station with: VELTAR_COMPORTS="COM1=/dev/pts/N""
        const std::string key = "VELTAR_COMPORTS=\"";
        std::string seen;
        char buf[256];
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (pid < 0 || poll(&p, 1, 10000) <= 0) break;
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
            const size_t at = seen.find(key);
            const size_t end = at == std::string::npos ? at : seen.find('"', at + key.size());
            if (end != std::string::npos) {
                comports = seen.substr(at + key.size(), end - at - key.size());
                break;
            }
        }
        close(fds[0]);
    }
    ~CcdUnit() {
        if (pid < 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

void BM_Veltar_CcdInitiatedCpu(benchmark::State& s) {
    CcdUnit unit;
    if (unit.comports.empty()) {
        s.SkipWithError("the simulated DUNOK-CCD did not start");
        return;
    }
    WaitingCpu(s, Veltar("ccd_autoinit.mxl"), "ready", {"VELTAR_COMPORTS=" + unit.comports});
}

// Alt+R: "Run analysis".
const std::vector<Key> kRun = {{'r', XCB_MOD_MASK_1}};
// F10 shows the devices' on-line configuration; the DUNOK-CCD panel's
// "Scan..." (its button row at y 376 of the panel, the panel below the tab
// band) opens the scan window; then the run.
const std::vector<Key> kScanAndRun = {{0xffc7, 0}, {0, 0, 72, 427}, {'r', XCB_MOD_MASK_1}};

void BM_Veltar_CcdRunningCpu(benchmark::State& s) {
    CcdUnit unit;
    if (unit.comports.empty()) {
        s.SkipWithError("the simulated DUNOK-CCD did not start");
        return;
    }
    WaitingCpu(s, Veltar("ccd_autoinit.mxl"), "ready", {"VELTAR_COMPORTS=" + unit.comports}, kScanAndRun);
}
void BM_Veltar_DemoRunningCpu(benchmark::State& s) { WaitingCpu(s, Veltar("demo_autoinit.mxl"), "ready", {}, kRun); }

void BM_Veltar_ExecToShown(benchmark::State& s) { Run(s, Veltar(), "ready", false); }
void BM_BareQt_ExecToShown(benchmark::State& s) { Run(s, Bare(), "shown", false); }
void BM_Veltar_SigtermToExit(benchmark::State& s) { Run(s, Veltar(), "ready", true); }
void BM_BareQt_SigtermToExit(benchmark::State& s) { Run(s, Bare(), "shown", true); }
void BM_Veltar_ExecToMapped(benchmark::State& s) { Run(s, Veltar(), "ready", false, true); }
void BM_BareQt_ExecToMapped(benchmark::State& s) { Run(s, Bare(), "shown", false, true); }
void BM_QtWidgets_ExecToMapped(benchmark::State& s) { Run(s, QtWidgets(), "shown", false, true); }

BENCHMARK(BM_Veltar_ExecToShown)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQt_ExecToShown)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Veltar_ExecToMapped)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQt_ExecToMapped)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtWidgets_ExecToMapped)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// VELTAR_BENCH_EARLIER names another build of the program (an earlier
// commit's): its start rows then run beside this build's, interleaved in
// the same process, so that a change of a fraction of a millisecond is not
// lost in the machine's load moving between two runs.
const bool kEarlierRows = [] {
    const char* earlier = std::getenv("VELTAR_BENCH_EARLIER");
    if (!earlier || !*earlier) return false;
    static const std::string binary = earlier;
    const auto args = [] { return std::vector<std::string>{binary, "-i", "1", "-m", Folder() + "/bench.mxl"}; };
    benchmark::RegisterBenchmark("BM_Earlier_ExecToShown",
                                 [args](benchmark::State& s) { Run(s, args(), "ready", false); })
        ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Earlier_ExecToMapped",
                                 [args](benchmark::State& s) { Run(s, args(), "ready", false, true); })
        ->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
    return true;
}();
BENCHMARK(BM_Veltar_SigtermToExit)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQt_SigtermToExit)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Veltar_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Veltar_InitiatedCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Veltar_CcdInitiatedCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Veltar_CcdRunningCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Veltar_DemoRunningCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareQt_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
