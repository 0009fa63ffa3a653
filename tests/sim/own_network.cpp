/*
 * Forks a child that moves into a fresh network namespace, raises the loopback there and runs the
 * caller's function. The function's result returns to the waiting parent as an exit status, so
 * just its low eight bits survive: 256 would read as 0.
 */
#include "sim/own_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vsim {

namespace {

bool WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

bool EnterOwnNetwork() {
    // Both ids are read before unshare: in a new user namespace without maps they would come back
    // as the overflow id.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNET) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        // The kernel refuses an unprivileged gid_map until setgroups is denied.
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // A new namespace's loopback is down.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &r) == 0;
    close(s);
    return up;
}

}  // namespace

int RunInOwnNetwork(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return kNoOwnNetwork;
    if (child == 0) {
        if (!EnterOwnNetwork()) _exit(kNoOwnNetwork);
        // _exit skips atexit handlers and stdio buffers copied from the parent, so no buffered
        // output appears twice.
        _exit(body());
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kNoOwnNetwork;
}

}  // namespace vsim
