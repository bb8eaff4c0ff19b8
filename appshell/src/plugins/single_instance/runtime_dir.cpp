// Where the lock and the socket live. Whoever can write in that folder can replace either, so it
// must be ours and closed to other users' writes; the checks are made on the open folder, so a
// rename of the path afterwards cannot swap another folder in under them.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detail.hpp"

namespace appshell::plugins::single_instance_detail {
namespace {

// Room for the longer of the two suffixes within NAME_MAX (255).
constexpr std::size_t max_identifier_bytes = 240;

std::unexpected<Error> folder_error(const std::filesystem::path& path, const std::string& why) {
    return std::unexpected(Error{"the runtime folder " + path.string() + " " + why});
}

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::expected<RuntimeDir, Error> open_private_dir(const std::filesystem::path& path, bool follow_link) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    UniqueFd fd;
    do fd.reset(::open(path.c_str(), flags));
    while (!fd && errno == EINTR);
    if (!fd) {
        int error = errno;
        // With O_DIRECTORY as well, Linux reports a link refused by O_NOFOLLOW as ENOTDIR.
        struct stat st {};
        if (error == ELOOP || (error == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            return folder_error(path, "is a symbolic link");
        if (error == ENOTDIR) return folder_error(path, "is not a folder");
        errno = error;
        return folder_error(path, "cannot be opened: " + errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return folder_error(path, "cannot be read: " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return folder_error(path, "is not a folder");
    if (st.st_uid != ::geteuid())
        return folder_error(path, "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                                      std::to_string(::geteuid()) + ")");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return folder_error(path, "can be written by other users (mode " + octal_mode(st.st_mode) + ")");
    return RuntimeDir{std::move(fd), path};
}

// This user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache, with the
// home from $HOME or, failing that, from the user database.
std::expected<std::filesystem::path, Error> cache_home() {
    if (const char* value = std::getenv("XDG_CACHE_HOME"); value && value[0] == '/')
        return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".cache";
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir) / ".cache";
    return std::unexpected(
        Error{"there is no runtime folder (XDG_RUNTIME_DIR) and no home folder to keep the lock in"});
}

// Makes each missing folder of `path`, 0700 whatever the umask (a folder without our own rights
// would keep us from making the next one in it); true when `path` is then there.
bool make_folders(const std::filesystem::path& path) {
    std::filesystem::path prefix;
    for (const auto& component : path) {
        prefix /= component;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            if (::chmod(prefix.c_str(), 0700) != 0) return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// The XDG Base Directory rules send an application without a usable runtime folder to a
// replacement of its own. It is in the user's own cache folder, not under /tmp: there any user can
// make the folder first, and a folder another user made stops every start, since it cannot be ours.
std::expected<RuntimeDir, Error> open_fallback_dir(std::string_view identifier) {
    auto cache = cache_home();
    if (!cache) return std::unexpected(cache.error());
    std::filesystem::path path = *cache / std::string(identifier) / "single-instance";
    if (!make_folders(path)) return folder_error(path, "cannot be made: " + errno_text(errno));
    return open_private_dir(path, false);
}

}  // namespace

std::string errno_text(int error) { return std::strerror(error); }

std::expected<void, Error> check_identifier(std::string_view identifier) {
    auto bad = [&](const std::string& why) {
        return std::unexpected(Error{"the application identifier \"" + std::string(identifier) + "\" " + why});
    };
    if (identifier.empty()) return std::unexpected(Error{"the application identifier is empty"});
    if (identifier == "." || identifier == "..") return bad("cannot name a file");
    if (identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return bad("cannot name a file (it holds a slash or a null byte)");
    if (identifier.size() > max_identifier_bytes) return bad("is too long to name a file");
    return {};
}

std::expected<RuntimeDir, Error> open_runtime_dir(const std::optional<std::filesystem::path>& chosen,
                                                  std::string_view identifier) {
    if (chosen) {
        if (!chosen->is_absolute()) return folder_error(*chosen, "is not an absolute path");
        return open_private_dir(*chosen, true);
    }
    // Unusable (relative, another user's under `sudo -E`, open to others): the replacement
    // folder, as for an unset variable, rather than a failure.
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/')
        if (auto dir = open_private_dir(value, true)) return dir;
    return open_fallback_dir(identifier);
}

}  // namespace appshell::plugins::single_instance_detail
