// The lock that picks the first instance. flock() belongs to the open file, so the kernel drops
// it when the holder's last descriptor closes, crash included: no stale state to clean up, and
// of two launches racing for it exactly one wins.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "detail.hpp"

namespace appshell::plugins::single_instance_detail {

std::expected<UniqueFd, Error> open_lock_file(const RuntimeDir& dir, const std::string& name) {
    auto path = (dir.path / name).string();
    UniqueFd fd;
    do fd.reset(::openat(dir.fd.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    while (!fd && errno == EINTR);
    if (!fd) {
        if (errno == ELOOP) return std::unexpected(Error{"the lock file " + path + " is a symbolic link"});
        return std::unexpected(Error{"cannot open the lock file " + path + ": " + errno_text(errno)});
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(Error{"cannot read the lock file " + path + ": " + errno_text(errno)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{"the lock file " + path + " is not a regular file"});
    if (st.st_uid != ::geteuid())
        return std::unexpected(Error{"the lock file " + path + " belongs to user " + std::to_string(st.st_uid)});
    // A umask can leave a new file without our own write right, which the next launch needs.
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
        return std::unexpected(Error{"cannot set the mode of the lock file " + path + ": " + errno_text(errno)});
    return fd;
}

std::expected<bool, Error> try_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        return std::unexpected(Error{"cannot lock the lock file: " + errno_text(errno)});
    }
}

}  // namespace appshell::plugins::single_instance_detail
