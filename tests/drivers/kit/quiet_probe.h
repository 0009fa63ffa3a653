// The links' silence probe (devices/comm_link.h) answered by the simulated
// instruments of sim/quiet_peers.h. Once installed it stays for the process:
// a port without a simulated peer behind it waits as it always did.
#pragma once

namespace drvtest {

// Idempotent. VELTAR_NO_QUIET set in the environment leaves the probe out,
// so that a test suspected of leaning on it can be run with whole waits.
void UseQuietPeers();

}  // namespace drvtest
