// Holding a benchmark's threads to CPUs of their own: left to the scheduler,
// a posting and a working thread share a CPU in some repetitions and not in
// others, and the figure measures where they landed more than the code.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace bench {

// The CPUs the process may use, lowest first.
inline std::vector<int> AllowedCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    return cpus;
}

// Holds the calling thread to one CPU (not for -1); returns the mask it had.
inline cpu_set_t PinSelf(int cpu) {
    cpu_set_t old;
    CPU_ZERO(&old);
    pthread_getaffinity_np(pthread_self(), sizeof old, &old);
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    return old;
}

// Holds the calling thread to one CPU for its scope (not for -1), then gives
// it back the CPUs it had.
class Pinned {
public:
    explicit Pinned(int cpu) : was_(PinSelf(cpu)) {}
    ~Pinned() { pthread_setaffinity_np(pthread_self(), sizeof was_, &was_); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

private:
    cpu_set_t was_;
};

}  // namespace bench
