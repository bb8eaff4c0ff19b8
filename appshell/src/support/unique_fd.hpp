#pragma once
// An owned file descriptor: closed exactly once, by whoever holds it last.

#include <unistd.h>

#include <utility>

namespace appshell {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        // Not retried on EINTR: Linux has released the descriptor even then, and a second close
        // could hit one that another thread has just been given.
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now, for a writer that must know whether its last write-back reached the file.
    bool close() { return ::close(release()) == 0; }

private:
    int fd_ = -1;
};

}  // namespace appshell
