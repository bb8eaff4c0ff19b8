// The invoke bridge: a page calls window.__APPSHELL_INVOKE__(command, args) and gets a promise.
//
// The function posts {cmd, args, key} to the layer's script message handler with reply. A
// cross-origin frame inside a page can post to the same handler, and the native side then sees
// only the main frame's URL; the key, which only the main frame's document-start script holds,
// is what keeps such frames out.

#include <weburl/url.hpp>

#include "appshell/secret.hpp"

#include "app_core.hpp"

namespace appshell::detail {
namespace {

// "plugin:<name>|<command>" addresses a plugin; anything else is an application command.
std::pair<std::string_view, std::string_view> split_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix) return {{}, name};
    auto rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return {{}, name};
    return {rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace

std::string bridge_script(const std::string& invoke_key) {
    std::string script;
    script.reserve(512);
    script += "(() => {\n";
    script += "  const key = \"" + invoke_key + "\";\n";
    script += "  const handlers = window.webkit && window.webkit.messageHandlers;\n";
    script += "  const handler = handlers && handlers." + std::string(message_handler_name) + ";\n";
    script += "  if (!handler) return;\n";
    script += "  const post = handler.postMessage.bind(handler);\n";
    // One string crosses to the native side: cheaper than an object the engine unpacks there, and
    // taken now, so that a page cannot swap JSON.stringify later.
    script += "  const stringify = JSON.stringify.bind(JSON);\n";
    script += "  Object.defineProperty(window, \"" + std::string(invoke_global) + "\", {\n";
    script += "    value: (cmd, args) => {\n";
    script += "      let message;\n";
    script += "      try {\n";
    script += "        message = stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key });\n";
    script += "      } catch (error) {\n";
    script += "        return Promise.reject(error);\n";
    script += "      }\n";
    script += "      return post(message);\n";
    script += "    },\n";
    script += "    writable: false, configurable: false, enumerable: false,\n";
    script += "  });\n";
    script += "})();\n";
    return script;
}

void handle_page_message(const std::shared_ptr<AppCore>& app, WindowCore& window, std::string_view page_uri,
                         std::string_view message_json, backend::ReplyFn reply) {
    auto refuse = [&](std::string message) { reply(false, std::move(message)); };

    Json message = Json::parse(message_json, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return refuse("malformed invoke message");
    auto key = message.find("key");
    if (key == message.end() || !key->is_string() || !constant_time_equal(key->get_ref<const std::string&>(), app->invoke_key))
        return refuse("invoke refused: the call did not come from the application's bridge");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return refuse("malformed invoke message: no command");
    Json args = Json::object();
    if (auto found = message.find("args"); found != message.end()) args = std::move(*found);

    auto page_url = weburl::Url::parse(page_uri);
    if (!page_url) return refuse("invoke refused: the calling page has no URL");
    bool local = page_url->scheme() == asset_scheme && page_url->host() == asset_host;

    const std::string& name = cmd->get_ref<const std::string&>();
    auto [plugin_name, command] = split_command(name);
    const auto& authority = app->description.authority;
    // The application's commands are checked only when it carries a manifest of its own, as ours does.
    bool checked = !plugin_name.empty() || authority.manifests().contains(app_manifest_key);
    if (checked) {
        Caller caller{window.label, window.label, *page_url, local};
        if (auto granted = authority.resolve(plugin_name, command, caller); !granted)
            return refuse(granted.error().message);
    }

    Reply settle = [reply](bool ok, const Json& value) {
        reply(ok, ok ? value.dump() : (value.is_string() ? value.get<std::string>() : value.dump()));
    };
    Invoke invoke(App(app), Window(window.shared_from_this()), name, std::move(args), std::string(page_uri),
                  std::move(settle));
    bool handled = false;
    try {
        if (plugin_name.empty()) {
            if (app->invoke_handler) handled = app->invoke_handler(invoke);
        } else {
            for (auto& plugin : app->plugins)
                if (plugin->name() == plugin_name) handled = plugin->on_page_call(invoke);
        }
    } catch (const std::exception& failure) {
        // A handler that throws still settles the page's promise.
        invoke.reject(std::string("command ") + name + " failed: " + failure.what());
        return;
    }
    if (!handled) invoke.reject("command " + name + " not found");
}

}  // namespace appshell::detail
