// A network of the test's own for simulators that must sit on fixed ports
// (the maker's Ethernet modules listen on 10001): the body runs in a child
// process with a network namespace of its own, whose loopback is brought up,
// so the port is free there whatever else runs on the machine.
#pragma once

#include <functional>

namespace vsim {

// What RunInOwnNetwork returns when no namespace can be made here (no user
// namespaces allowed): the caller skips its test with a message.
constexpr int kNoOwnNetwork = 125;

// Runs `body` in the child and returns its result (0 for success by the
// caller's convention), 128 + the signal when the child died of one, or
// kNoOwnNetwork. The child has only the calling thread: start simulators
// inside `body`, and report through the result (gtest assertions made in
// the child do not reach the parent).
int RunInOwnNetwork(const std::function<int()>& body);

}  // namespace vsim
