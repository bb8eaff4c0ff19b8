/*
 * Carries one page call to the handler: its command, arguments, window and a reply callback that
 * answers it once. resolve and reject take the callback out before calling it, so later answers do
 * nothing. The destructor answers with a failure if nothing else did.
 */
#include "appshell/invoke.hpp"

#include "app_core.hpp"

namespace appshell {

Invoke::Invoke(App app, Window window, std::string command, Json args, Reply reply)
    : app_(std::make_unique<App>(std::move(app))),
      window_(std::move(window)),
      command_(std::move(command)),
      args_(std::move(args)),
      reply_(std::move(reply)) {}

// The source's reply is nulled so its destructor does not answer a call this object now owns.
Invoke::Invoke(Invoke&& other) noexcept
    : app_(std::move(other.app_)),
      window_(other.window_),
      command_(std::move(other.command_)),
      args_(std::move(other.args_)),
      reply_(std::exchange(other.reply_, nullptr)) {}

Invoke::~Invoke() {
    if (reply_) reply_(false, Json("command " + command_ + " returned no answer"));
}

App Invoke::app() const { return *app_; }

std::expected<Window, Error> Invoke::webview_window() const {
    // The handle outlives the window, so closure is checked on each call.
    if (window_.core()->closed) return std::unexpected(Error{"the calling web view's window is closed"});
    return window_;
}

std::expected<std::string, Error> Invoke::string_arg(std::string_view key) const {
    // For key "path" and command "open", this gives "invalid args `path` for command `open`: ".
    auto prefix = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
    if (!args_.is_object()) return std::unexpected(Error{prefix + "the arguments are not an object"});
    auto found = args_.find(key);
    if (found == args_.end()) return std::unexpected(Error{prefix + "missing required key " + std::string(key)});
    if (!found->is_string())
        return std::unexpected(
            Error{prefix + "invalid type: " + std::string(found->type_name()) + ", expected a string"});
    return found->get<std::string>();
}

void Invoke::resolve(const Json& value) {
    if (auto reply = std::exchange(reply_, nullptr)) reply(true, value);
}

void Invoke::reject(std::string_view message) {
    if (auto reply = std::exchange(reply_, nullptr)) reply(false, Json(std::string(message)));
}

}  // namespace appshell
