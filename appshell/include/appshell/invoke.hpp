#pragma once
// One call of a command from a page, as the command handler receives it.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "appshell/error.hpp"
#include "appshell/json.hpp"
#include "appshell/window.hpp"

namespace appshell {

class App;

// Settles the page's promise: resolve with a JSON value, or reject with an error text.
using Reply = std::function<void(bool ok, const Json& value_or_message)>;

// The handler owns the call while it runs. A call that is dropped unanswered is rejected, so every
// page promise settles.
class Invoke {
public:
    Invoke(App app, Window window, std::string command, Json args, Reply reply);
    Invoke(Invoke&&) noexcept;
    Invoke& operator=(Invoke&&) = delete;
    ~Invoke();

    std::string_view command() const { return command_; }
    const Json& args() const { return args_; }
    App app() const;

    // The calling web view's window; an error once that window has closed.
    std::expected<Window, Error> webview_window() const;

    // The argument `key` as a text; the error names the command and the key and says what was wrong.
    std::expected<std::string, Error> string_arg(std::string_view key) const;

    void resolve(const Json& value);
    void reject(std::string_view message);

private:
    std::unique_ptr<App> app_;
    Window window_;
    std::string command_;
    Json args_;
    Reply reply_;
};

// Called for every application command that passed the access check; main thread. Answers true
// when it took the call (answered or will answer), false to leave it to the layer, which answers
// with its command-not-found error.
using InvokeHandler = std::function<bool(Invoke&)>;

}  // namespace appshell
