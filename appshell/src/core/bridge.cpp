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

struct Call {
    std::string command;
    Json args = Json::object();
};

// The call a message carries, once its key is the application's; the refusal's text otherwise.
std::expected<Call, std::string> read_call(const AppCore& app, std::string_view message) {
    auto line_end = message.find('\n');
    if (line_end == std::string_view::npos || !constant_time_equal(message.substr(0, line_end), app.invoke_key))
        return std::unexpected("invoke refused: the call did not come from the application's bridge");
    auto text = message.substr(line_end + 1);
    // JSON.stringify writes few escapes of this form, so most calls are read as they came.
    Json json = text.find("\\u") == std::string_view::npos
                    ? Json::parse(text, nullptr, false)
                    : Json::parse(with_lone_surrogates_replaced(text), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::unexpected("malformed invoke message");
    auto cmd = json.find("cmd");
    if (cmd == json.end() || !cmd->is_string()) return std::unexpected("malformed invoke message: no command");
    Call call{cmd->get<std::string>()};
    if (auto args = json.find("args"); args != json.end()) call.args = std::move(*args);
    return call;
}

// Whether the calling page may call the command, by the capabilities; the refusal's text otherwise.
std::expected<void, std::string> check_caller(const AppCore& app, const WindowCore& window, std::string_view page_uri,
                                              std::string_view command) {
    auto page_url = weburl::Url::parse(page_uri);
    if (!page_url) return std::unexpected("invoke refused: the calling page has no URL");
    bool local = page_url->scheme() == asset_scheme && page_url->host() == asset_host;
    if (auto granted = app.description.authority.resolve(command, Caller{window.label, *page_url, local}); !granted)
        return std::unexpected(granted.error().message);
    return {};
}

// Hands the call to the application's handler; whatever becomes of it, the call is answered.
void dispatch(const std::shared_ptr<AppCore>& app, WindowCore& window, Call call, backend::ReplyFn reply) {
    Reply settle = [reply](bool ok, const Json& value) {
        reply(ok, ok ? value.dump() : (value.is_string() ? value.get<std::string>() : value.dump()));
    };
    const std::string name = call.command;
    Invoke invoke(App(app), Window(window.shared_from_this()), std::move(call.command), std::move(call.args),
                  std::move(settle));
    bool handled = false;
    try {
        if (app->invoke_handler) handled = app->invoke_handler(invoke);
    } catch (const std::exception& failure) {
        invoke.reject("command " + name + " failed: " + failure.what());
        return;
    }
    if (!handled) invoke.reject("command " + name + " not found");
}

}  // namespace

void handle_page_message(const std::shared_ptr<AppCore>& app, WindowCore& window, std::string_view page_uri,
                         std::string_view message_json, backend::ReplyFn reply) {
    auto call = read_call(*app, message_json);
    if (!call) return reply(false, std::move(call.error()));
    if (auto allowed = check_caller(*app, window, page_uri, call->command); !allowed)
        return reply(false, std::move(allowed.error()));
    dispatch(app, window, std::move(*call), std::move(reply));
}

}  // namespace appshell::detail
