#include "common/RenameNoReplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/Errors.h"
#include "common/FileTools.h"

namespace qor {

bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw EFileError("Cannot rename to", to, errno);
    // File systems without RENAME_NOREPLACE: a hard link fails when the
    // name exists, the same guarantee.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        throw EFileError("Cannot rename to", to, errno);
    // Neither exists (FAT and friends): the check leaves a small window.
    if (fileExists(to)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) throw EFileError("Cannot rename to", to, errno);
    return true;
}

}  // namespace qor
