#include "commands.hpp"

#include <appshell/app.hpp>
#include <appshell/plugins/notification.hpp>

namespace velto_desktop {
namespace {

void notify(appshell::Invoke& call) {
    auto app = call.app();
    auto window = call.webview_window();
    if (!window) return call.reject(window.error().message);
    auto title = call.string_arg("title");
    if (!title) return call.reject(title.error().message);
    auto body = call.string_arg("body");
    if (!body) return call.reject(body.error().message);
    app.state<appshell::plugins::Notifications>().show({std::move(*title), std::move(*body)});
    (void)window->request_user_attention(appshell::AttentionKind::informational);
    call.resolve(nullptr);
}

void notification_permission(appshell::Invoke& call) {
    // The answer does not depend on it, but a program without its notification state stops here,
    // as `notify` would, rather than granting what it cannot deliver.
    (void)call.app().state<appshell::plugins::Notifications>();
    call.resolve("granted");
}

}  // namespace

bool invoke_handler(appshell::Invoke& call) {
    if (call.command() == "notify") {
        notify(call);
        return true;
    }
    if (call.command() == "notification_permission") {
        notification_permission(call);
        return true;
    }
    return false;
}

}  // namespace velto_desktop
