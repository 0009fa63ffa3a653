// Simulated instruments that know when they will say nothing: each one on a
// pty enters its port's path here with a function answering how long (ms from
// now) it surely stays quiet, given how many bytes the program has handed to
// that port so far. A test's silence probe (tests/drivers/kit/quiet_probe.h)
// asks it, so a wait for a reply that cannot come ends at once.
//
// The answer must hold against every way the instrument could still talk:
// bytes it has not read yet (it has taken fewer than were sent), a reply
// queued or held back for later, and a unit that talks unasked. When in
// doubt, 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vsim {

using QuietFn = std::function<double(uint64_t sentToIt)>;
// Moves the instrument up to ms ahead on its line (the probe's skip in
// devices/comm_link.h); answers how far it went.
using SkipFn = std::function<double(double ms)>;

// Never, unless sent to.
constexpr double kQuietForever = 1e300;

// The instrument on devicePath; its id for RemoveQuietPeer. A later peer of
// the same path replaces an earlier one. Without skip, it cannot move ahead.
int AddQuietPeer(const std::string& devicePath, QuietFn quietMs, SkipFn skip = {});
// The name a unit on a loopback TCP port goes by in this table, in place of
// a device path: the program's connections to address:port reach it.
std::string TcpPeerName(const std::string& address, uint16_t port);
// Takes the peer away; returns once no call of its function is running.
void RemoveQuietPeer(int id);

// For the probe: bytes the program handed to the port at devicePath, and how
// long its peer stays quiet (0: no peer there, or it may talk).
void QuietPeerSent(const std::string& devicePath, uint64_t bytes);
double QuietPeerMs(const std::string& devicePath);
double QuietPeerSkip(const std::string& devicePath, double ms);
// The bytes handed to the port at devicePath so far (0: no peer there).
uint64_t QuietPeerSentTo(const std::string& devicePath);

}  // namespace vsim
