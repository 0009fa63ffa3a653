// A file system without the no-replace rename (network shares), or without
// hard links as well (FAT, some shares), as the program meets it: work runs
// on a thread of its own whose calls fail as such a file system makes them
// fail, a no-replace rename with EINVAL and, with noLinks, link(2) with
// EPERM. A seccomp filter belongs to the thread that installs it and to the
// threads it starts, so the rest of the test program keeps the real calls.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace fstest {

enum class Limits {
    kNoNoReplaceRename,  // hard links still work
    kNoNoReplaceRenameNoLinks,
};

inline const char* LimitsName(Limits limits) {
    return limits == Limits::kNoNoReplaceRename ? "without the no-replace rename"
                                                : "without the no-replace rename and hard links";
}

// Makes the calling thread's calls (and those of the threads it starts) fail
// as the limits say; for good, so a test calls it on a thread of its own or
// in a child process that ends afterwards. False when the filter could not
// be installed.
inline bool Limit(Limits limits) {
    constexpr uint32_t kArgFlags = offsetof(seccomp_data, args) + 4 * sizeof(uint64_t)
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                                   + 4
#endif
        ;
    const auto refuse = [](int err) { return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA); };
#ifdef SYS_link
    constexpr uint32_t kPlainLink = SYS_link;
#else
    constexpr uint32_t kPlainLink = SYS_linkat;
#endif
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgFlags),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse(EINVAL)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (limits == Limits::kNoNoReplaceRenameNoLinks) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 2, 0));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPlainLink, 1, 0));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, refuse(EPERM)));
    } else {
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
        return false;
    // The calls fail as the limits say, before anything else is looked at.
    const bool renameRefused = renameat2(AT_FDCWD, "/nonexistent/a", AT_FDCWD, "/nonexistent/b", RENAME_NOREPLACE) != 0 &&
                               errno == EINVAL;
    const bool linkRefused = link("/nonexistent/a", "/nonexistent/b") != 0 && errno == EPERM;
    return renameRefused && linkRefused == (limits == Limits::kNoNoReplaceRenameNoLinks);
}

// Runs work on a thread of its own under the limits. False when the filter
// could not be installed (work did not run).
inline bool RunLimited(Limits limits, const std::function<void()>& work) {
    bool ran = false;
    std::thread limited([&] {
        if (!Limit(limits)) return;
        ran = true;
        work();
    });
    limited.join();
    return ran;
}

}  // namespace fstest
