// The links' silence probe (devices/comm_link.h) answered by the simulated
// instruments of sim/quiet_peers.h. Once installed it stays for the process:
// a port without a simulated peer behind it waits as it always did.
#pragma once

namespace drvtest {

// Idempotent.
void UseQuietPeers();

}  // namespace drvtest
