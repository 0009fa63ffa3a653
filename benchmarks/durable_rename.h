// How the baselines make a written temporary durable, as the program's safe
// replace does: the file synced, renamed over its target, the folder synced.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace bench {

// false when the file could not be synced or renamed. A file system that
// cannot sync a file (EINVAL) counts as synced, as it does for the program.
inline bool DurableRename(const std::string& temp, const std::string& target, const std::string& folder) {
    const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && (fsync(fd) == 0 || errno == EINVAL);
    if (fd >= 0) close(fd);
    if (!synced || rename(temp.c_str(), target.c_str()) != 0) return false;
    const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace bench
