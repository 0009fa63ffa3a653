// A network of the test's own: the calling thread (and every thread it
// starts afterwards, so every simulator it starts) moves into a new network
// namespace with only its loopback up. The modules' fixed port (10001, which
// several drivers put back into their links) and the other fixed ports of
// these protocols then bind without meeting a parallel test or a service of
// the machine; nothing outside the namespace can reach them either.
//
//   std::string why;
//   if (!vsim::netmod::EnterPrivateNetwork(&why)) GTEST_SKIP() << "unavailable here: " << why;
//   vsim::netmod::Nvo7000Sim oven;
//   ASSERT_TRUE(oven.Start("127.0.0.1", 10001));
//
// Call it before any simulator or connection of the test is made; the test
// program stays in the namespace (every test of it runs on loopback only).
#pragma once

#include <string>

namespace vsim::netmod {

// False, with the reason, when the system does not allow a new namespace.
bool EnterPrivateNetwork(std::string* why = nullptr);

}  // namespace vsim::netmod
