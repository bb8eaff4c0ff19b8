// The invoke bridge's native side: a page's call of window.__APPSHELL_INVOKE__(command, args)
// arrives as the invoke key, a line break and the call's JSON text {cmd, args}, as the backend's own
// script posts it, and is checked here (the key, then the caller against the capabilities) before
// any handler sees it. The key comes first and the page's text after it, so that nothing a page
// writes can stand in for the key.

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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// A script's strings may hold half of a surrogate pair (text cut in the middle of an emoji), which
// JSON.stringify writes as a lone "\uD83D"; the JSON reader refuses those, and the whole call with
// them. Such a half stands for U+FFFD, as a text decoder would read it.
std::string with_lone_surrogates_replaced(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            out.push_back(json[i]);
            continue;
        }
        int unit = escaped_unit(json, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            // Any other escape, "\\" included, is copied whole, so its second character is never
            // mistaken for the start of an escape.
            out.append(json.substr(i, 2));
            ++i;
            continue;
        }
        int next = unit <= 0xDBFF ? escaped_unit(json, i + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
            out.append(json.substr(i, 12));
            i += 11;
        } else {
            out.append("\\ufffd");
            i += 5;
        }
    }
    return out;
}

}  // namespace

void handle_page_message(const std::shared_ptr<AppCore>& app, WindowCore& window, std::string_view page_uri,
                         std::string_view message_json, backend::ReplyFn reply) {
    auto refuse = [&](std::string message) { reply(false, std::move(message)); };

    auto line_end = message_json.find('\n');
    if (line_end == std::string_view::npos || !constant_time_equal(message_json.substr(0, line_end), app->invoke_key))
        return refuse("invoke refused: the call did not come from the application's bridge");
    auto call = message_json.substr(line_end + 1);
    // JSON.stringify writes few escapes of this form, so most calls are read as they came.
    Json message = call.find("\\u") == std::string_view::npos
                       ? Json::parse(call, nullptr, false)
                       : Json::parse(with_lone_surrogates_replaced(call), nullptr, false);
    if (message.is_discarded() || !message.is_object()) return refuse("malformed invoke message");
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
