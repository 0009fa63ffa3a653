#include "sim/netmod/private_net.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vsim::netmod {

bool EnterPrivateNetwork(std::string* why) {
    auto fail = [why](const char* what) {
        if (why) *why = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    // Root may make the namespace directly; others only together with a user
    // namespace of their own (which a process that runs threads cannot get).
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return fail("no network namespace of its own");
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("no socket in the new namespace");
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = short(r.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    const int err = errno;
    close(fd);
    errno = err;
    return ok || fail("the loopback stays down");
}

}  // namespace vsim::netmod
