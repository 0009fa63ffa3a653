// Every fuzz target in one program for CI's short smoke runs: the target is
// named by VELTAR_FUZZ_TARGET, and "list" prints the names. Long runs by hand
// use the separate targets of a -DVELTAR_FUZZ=ON build.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_smoke_targets.h"

namespace {

int (*g_entry)(const uint8_t*, size_t) = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("VELTAR_FUZZ_TARGET");
    if (name && std::strcmp(name, "list") == 0) {
        for (const auto& t : kVeltarFuzzTargets) std::printf("%s\n", t.name);
        std::exit(0);
    }
    for (const auto& t : kVeltarFuzzTargets)
        if (name && std::strcmp(name, t.name) == 0) g_entry = t.entry;
    if (!g_entry) {
        std::fprintf(stderr, "VELTAR_FUZZ_TARGET names no fuzz target (\"list\" prints them): %s\n",
                     name ? name : "(not set)");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return g_entry(data, size); }
