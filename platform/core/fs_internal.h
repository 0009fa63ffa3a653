// Helpers shared by the platform's file calls. Not for use outside platform/.
#pragma once

#include <functional>
#include <string>

#include "platform/core/win32.h"

namespace plt_fs {

// Wide path -> UTF-8; false with last error 87 (no path) or 123 (does not convert).
bool Utf8Path(LPCWSTR path, std::string& out);

// The Windows number for a failed call on path: a missing file is 2, but a
// missing folder on the way to it is 3, as Windows tells them apart.
DWORD PathError(int err, const std::string& path);

// Sets errno and the last error together.
void SetPathError(int err, const std::string& path);

// Windows attributes for a file of the given st_mode and name: folders are
// FILE_ATTRIBUTE_DIRECTORY, files without the owner's write permission
// read-only, dot files hidden; FILE_ATTRIBUTE_NORMAL when nothing else applies.
DWORD AttributesFor(unsigned mode, const std::string& name);

// The last component of a path, trailing '/' ignored.
std::string BaseName(const std::string& path);

// Creates a temporary file for a replacement of target (a UTF-8 path) with the
// name PltReplaceFile gives its own (plt_files.h), so that a crashed copy's
// file is cleared like a crashed save's: exclusively, never through a link,
// mode 0666 less the umask. The open descriptor (write-only, close-on-exec)
// with its name in temp, or -1 with errno set.
int CreateTemporaryBeside(const std::string& target, std::string& temp);

// Gives the file or folder at from (UTF-8 paths) the name to only while
// nothing holds that name, a dangling link included: 0, EEXIST when the name
// is taken, or another errno value, from then left as it was. The look at the
// name and the naming are one step, also on file systems without the
// no-replace rename (network shares, FAT), so two writers that found one
// name free never replace each other's file.
// On a file system without the no-replace rename, the claim that holds the
// name until the rename (no hard links either) holds the source's own name,
// so that a claim its writer's crash left behind is known for its own.
int RenameWithoutReplacing(const std::string& from, const std::string& to);

// For tests: the steps of RenameWithoutReplacing on a file system without
// the no-replace rename at which another writer may act, and an action run
// there (on the calling thread, with the name to be made) as that writer
// would act meanwhile. What the action makes or moves itself runs no action.
enum class NamingStep {
    kBeforeNaming,  // the no-replace rename was refused; nothing holds the name for the caller yet
    kNameHeld,      // the caller's second link or claim holds the name; the source keeps its own
};
using NamingMeanwhile = std::function<void(NamingStep step, const std::string& to)>;
// null: none. The action it replaces.
const NamingMeanwhile* SetNamingMeanwhile(const NamingMeanwhile* action);

}  // namespace plt_fs
