#include "state_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/unique_fd.hpp"

namespace appshell::plugins {
namespace {

// A window-state file is a few hundred bytes per window; anything this big is not ours.
constexpr off_t max_file_size = 1 << 20;

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Like create_directories, but with 0700 for what it creates: the folder holds per-user settings.
// Existing folders keep their mode; they may be shared with other programs' settings.
bool make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const auto& component : folder) {
        prefix /= component;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> read_window_state_file(const std::filesystem::path& file) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the start; it fails the S_ISREG test.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > max_file_size) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > static_cast<std::size_t>(max_file_size)) return std::nullopt;
    }
}

bool replace_window_state_file(const std::filesystem::path& file, std::string_view text) {
    const auto folder = file.parent_path();
    if (folder.empty() || !make_private_folders(folder)) return false;

    // mkostemp opens with O_CREAT | O_EXCL and mode 0600; the name is unique in the folder.
    std::string pattern = file.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return false;
    TemporaryFile temporary(pattern);
    if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.close()) return false;
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) return false;
    temporary.keep();

    // The rename is only durable once the folder is; the new file is already in place either way.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)::fsync(dir.get());
    return true;
}

}  // namespace appshell::plugins
