#include "parser.hpp"

#include <string>
#include <utility>

#include "ascii.hpp"
#include "host.hpp"
#include "percent_encoding.hpp"

namespace weburl::detail {
namespace {

constexpr std::size_t npos = std::string::npos;

bool is_scheme_code_point(char c) { return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.'; }

// "A Windows drive letter is two code points, of which the first is an ASCII alpha and the
// second is either U+003A (:) or U+007C (|)."
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// "its length is 2 or its third code point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#)"
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ascii_case_insensitive(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (to_ascii_lower(s[i]) != lower[i]) return false;
    }
    return true;
}

// "." or "%2e", in any case.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_case_insensitive(s, "%2e"); }

// "..", ".%2e", "%2e." or "%2e%2e", in any case.
bool is_double_dot_segment(std::string_view s) {
    switch (s.size()) {
    case 2:
        return s == "..";
    case 4:
        return equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.");
    case 6:
        return equals_ascii_case_insensitive(s, "%2e%2e");
    default:
        return false;
    }
}

// Leading and trailing C0 control or space, and then every ASCII tab or newline, go; the copy
// is only made when there is a tab or newline to remove.
std::string_view clean_input(std::string_view input, std::string& storage) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
    while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
    input = input.substr(begin, end - begin);
    if (input.find_first_of("\t\n\r") == std::string_view::npos) return input;
    storage.reserve(input.size());
    for (char c : input) {
        if (!is_ascii_tab_or_newline(c)) storage += c;
    }
    return storage;
}

}  // namespace

std::expected<Url, ParseError> Parser::parse(std::string_view input, const Url* base) {
    std::string storage;
    Parser parser(clean_input(input, storage), base);
    return parser.run();
}

std::expected<Url, ParseError> Parser::run() {
    State state = State::scheme_start;
    for (;;) {
        switch (state) {
        case State::scheme_start:
            state = scheme_start_state();
            break;
        case State::scheme:
            state = scheme_state();
            break;
        case State::no_scheme:
            state = no_scheme_state();
            break;
        case State::special_relative_or_authority:
            state = special_relative_or_authority_state();
            break;
        case State::path_or_authority:
            state = path_or_authority_state();
            break;
        case State::relative:
            state = relative_state();
            break;
        case State::relative_slash:
            state = relative_slash_state();
            break;
        case State::special_authority_slashes:
            state = special_authority_slashes_state();
            break;
        case State::special_authority_ignore_slashes:
            state = special_authority_ignore_slashes_state();
            break;
        case State::authority:
            state = authority_state();
            break;
        case State::host:
            state = host_state();
            break;
        case State::port:
            state = port_state();
            break;
        case State::file:
            state = file_state();
            break;
        case State::file_slash:
            state = file_slash_state();
            break;
        case State::file_host:
            state = file_host_state();
            break;
        case State::path_start:
            state = path_start_state();
            break;
        case State::path:
            state = path_state();
            break;
        case State::opaque_path:
            state = opaque_path_state();
            break;
        case State::query:
            state = query_state();
            break;
        case State::fragment:
            state = fragment_state();
            break;
        case State::done:
            finish();
            return std::move(url_);
        case State::failure:
            return std::unexpected(error_);
        }
    }
}

// Component writers. Each keeps url_.href_ a serialization of what is parsed so far.

void Parser::set_scheme(std::string_view scheme, SchemeType type) {
    url_.href_.assign(scheme);
    url_.href_ += ':';
    url_.scheme_end_ = scheme.size();
    scheme_type_ = type;
    set_no_host();
}

void Parser::set_no_host() {
    const std::size_t end = url_.scheme_end_ + 1;
    url_.href_.resize(end);
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = end;
    url_.host_type_ = HostType::none;
    url_.port_.reset();
    url_.query_start_ = url_.fragment_start_ = npos;
}

// "Set url's host to base's host" for file URLs, which have neither credentials nor port.
void Parser::set_host_from_base() {
    std::string& href = url_.href_;
    href.resize(url_.host_start_);
    href.append(base_->href_, base_->host_start_, base_->host_end_ - base_->host_start_);
    url_.host_end_ = url_.path_start_ = href.size();
    url_.host_type_ = base_->host_type_;
}

// Username, password, host and port of the base, whose scheme is already written. The scheme
// being the same, so are the offsets.
void Parser::copy_base_authority() {
    std::string& href = url_.href_;
    href.assign(base_->href_, 0, base_->authority_end());
    url_.username_end_ = base_->username_end_;
    url_.host_start_ = base_->host_start_;
    url_.host_end_ = base_->host_end_;
    url_.host_type_ = base_->host_type_;
    url_.port_ = base_->port_;
    url_.path_start_ = href.size();
    url_.query_start_ = url_.fragment_start_ = npos;
}

void Parser::copy_base_path() {
    url_.href_.append(base_->href_, base_->path_start_, base_->path_end() - base_->path_start_);
}

void Parser::copy_base_query() {
    if (base_->query_start_ == npos) return;
    url_.query_start_ = url_.href_.size();
    url_.href_.append(base_->href_, base_->query_start_, base_->query_end() - base_->query_start_);
}

void Parser::drop_query() {
    if (url_.query_start_ == npos) return;
    url_.href_.resize(url_.query_start_);
    url_.query_start_ = npos;
}

// "Set url's query to the empty string."
void Parser::start_query() {
    drop_query();
    url_.query_start_ = url_.href_.size();
    url_.href_ += '?';
}

// "Set url's fragment to the empty string."
void Parser::start_fragment() {
    url_.fragment_start_ = url_.href_.size();
    url_.href_ += '#';
}

// "Shorten url's path": drop the last segment, unless the path is a file URL's lone drive
// letter. Only the path is searched, so that an empty path costs nothing however long the host.
void Parser::shorten_path() {
    std::string& href = url_.href_;
    const std::string_view path = std::string_view(href).substr(url_.path_start_);
    const std::size_t last = path.rfind('/');
    if (last == npos) return;
    if (scheme_type_ == SchemeType::file && last == 0 && is_normalized_windows_drive_letter(path.substr(1))) {
        return;
    }
    href.resize(url_.path_start_ + last);
}

// The end of a segment in the path state: the segment, written since segment_start_, is
// dropped or acted on when it is a dot segment; `c` is the code point that ended it.
void Parser::finish_segment(int c) {
    std::string& href = url_.href_;
    const std::string_view segment = std::string_view(href).substr(segment_start_);
    const bool slash_follows = is_path_separator(c);
    if (is_double_dot_segment(segment)) {
        href.resize(segment_start_ - 1);
        shorten_path();
        // "This means that for input /usr/.. the result is / and not a lack of a path."
        if (!slash_follows) href += '/';
    } else if (is_single_dot_segment(segment)) {
        href.resize(segment_start_ - 1);
        if (!slash_follows) href += '/';
    } else if (scheme_type_ == SchemeType::file && segment_start_ - 1 == url_.path_start_ &&
               is_windows_drive_letter(segment)) {
        href[segment_start_ + 1] = ':';
    }
    segment_open_ = false;
}

// A path without host whose first segment is empty would read as a host when serialized:
// "web+demo:/.//not-a-host/" must not become "web+demo://not-a-host/".
void Parser::finish() {
    url_.special_ = is_special();
    if (url_.host_type_ != HostType::none || url_.opaque_path_) return;
    const std::string_view path =
        std::string_view(url_.href_).substr(url_.path_start_, url_.path_end() - url_.path_start_);
    if (path.size() < 2 || path[0] != '/' || path[1] != '/') return;
    url_.href_.insert(url_.path_start_, "/.");
    url_.path_start_ += 2;
    if (url_.query_start_ != npos) url_.query_start_ += 2;
    if (url_.fragment_start_ != npos) url_.fragment_start_ += 2;
}

// The states. Each leaves pointer_ at the code point the next state starts with; where the
// Standard says "decrease pointer by 1" the code point is left for the next state.

Parser::State Parser::scheme_start_state() {
    if (pointer_ < input_.size() && is_ascii_alpha(input_[pointer_])) return State::scheme;
    return State::no_scheme;
}

Parser::State Parser::scheme_state() {
    std::size_t end = pointer_;
    while (end < input_.size() && is_scheme_code_point(input_[end])) ++end;
    if (at(end) != ':') {
        // "Set buffer to the empty string, state to no scheme state, and start over (from the
        // first code point in input)."
        pointer_ = 0;
        return State::no_scheme;
    }
    std::string& href = url_.href_;
    href.clear();
    for (std::size_t i = pointer_; i < end; ++i) href += to_ascii_lower(input_[i]);
    href += ':';
    url_.scheme_end_ = end - pointer_;
    scheme_type_ = classify_scheme(url_.scheme());
    set_no_host();
    pointer_ = end + 1;
    if (scheme_type_ == SchemeType::file) return State::file;
    if (is_special() && base_ != nullptr && base_->scheme() == url_.scheme()) {
        return State::special_relative_or_authority;
    }
    if (is_special()) return State::special_authority_slashes;
    if (at(pointer_) == '/') {
        ++pointer_;
        return State::path_or_authority;
    }
    url_.opaque_path_ = true;
    return State::opaque_path;
}

Parser::State Parser::no_scheme_state() {
    const int c = at(pointer_);
    if (base_ == nullptr) return fail(ParseError::relative_url_without_base);
    if (base_->opaque_path_ && c != '#') return fail(ParseError::relative_url_against_opaque_path);
    if (base_->opaque_path_) {
        // Scheme, path and query of the base, and an empty fragment.
        url_ = *base_;
        url_.href_.resize(base_->query_end());
        url_.fragment_start_ = npos;
        scheme_type_ = classify_scheme(url_.scheme());
        start_fragment();
        ++pointer_;
        return State::fragment;
    }
    if (base_->scheme() != "file") return State::relative;
    return State::file;
}

Parser::State Parser::special_relative_or_authority_state() {
    if (at(pointer_) == '/' && at(pointer_ + 1) == '/') {
        pointer_ += 2;
        return State::special_authority_ignore_slashes;
    }
    return State::relative;
}

Parser::State Parser::path_or_authority_state() {
    if (at(pointer_) == '/') {
        ++pointer_;
        return State::authority;
    }
    return State::path;
}

Parser::State Parser::relative_state() {
    set_scheme(base_->scheme(), classify_scheme(base_->scheme()));
    const int c = at(pointer_);
    if (c == '/' || (is_special() && c == '\\')) {
        ++pointer_;
        return State::relative_slash;
    }
    copy_base_authority();
    copy_base_path();
    copy_base_query();
    if (c == '?') {
        start_query();
        ++pointer_;
        return State::query;
    }
    if (c == '#') {
        start_fragment();
        ++pointer_;
        return State::fragment;
    }
    if (c != -1) {
        drop_query();
        shorten_path();
        return State::path;
    }
    return State::done;
}

Parser::State Parser::relative_slash_state() {
    const int c = at(pointer_);
    if (is_special() && (c == '/' || c == '\\')) {
        ++pointer_;
        return State::special_authority_ignore_slashes;
    }
    if (c == '/') {
        ++pointer_;
        return State::authority;
    }
    copy_base_authority();
    return State::path;
}

Parser::State Parser::special_authority_slashes_state() {
    if (at(pointer_) == '/' && at(pointer_ + 1) == '/') pointer_ += 2;
    return State::special_authority_ignore_slashes;
}

Parser::State Parser::special_authority_ignore_slashes_state() {
    while (at(pointer_) == '/' || at(pointer_) == '\\') ++pointer_;
    return State::authority;
}

// The authority state, run over the whole authority at once: the Standard's buffer, flushed
// into the username and password at each '@', amounts to splitting at the last '@' and then
// at the first ':' before it, every other '@' and ':' being percent-encoded.
Parser::State Parser::authority_state() {
    const std::size_t start = pointer_;
    std::size_t end = start;
    while (!ends_authority(at(end))) ++end;
    const std::string_view authority = input_.substr(start, end - start);
    const std::size_t at_sign = authority.rfind('@');

    std::string& href = url_.href_;
    href += "//";
    const std::size_t username_start = href.size();
    if (at_sign != npos) {
        if (at_sign + 1 == authority.size()) return fail(ParseError::empty_host);
        const std::string_view userinfo = authority.substr(0, at_sign);
        const std::size_t colon = userinfo.find(':');
        append_percent_encoded(href, userinfo.substr(0, colon), userinfo_set);
        url_.username_end_ = href.size();
        if (colon != npos && colon + 1 < userinfo.size()) {
            href += ':';
            append_percent_encoded(href, userinfo.substr(colon + 1), userinfo_set);
        }
        if (href.size() != username_start) href += '@';
        pointer_ = start + at_sign + 1;
    } else {
        url_.username_end_ = href.size();
    }
    url_.host_start_ = href.size();
    return State::host;
}

Parser::State Parser::host_state() {
    const std::size_t start = pointer_;
    std::size_t end = start;
    bool inside_brackets = false;
    for (;; ++end) {
        const int c = at(end);
        if ((c == ':' && !inside_brackets) || ends_authority(c)) break;
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    const std::string_view buffer = input_.substr(start, end - start);
    const bool port_follows = at(end) == ':';
    if (buffer.empty() && (port_follows || is_special())) return fail(ParseError::empty_host);
    const auto host = append_host(url_.href_, buffer, !is_special());
    if (!host) return fail(host.error());
    url_.host_type_ = *host;
    url_.host_end_ = url_.path_start_ = url_.href_.size();
    if (port_follows) {
        pointer_ = end + 1;
        return State::port;
    }
    pointer_ = end;
    return State::path_start;
}

Parser::State Parser::port_state() {
    std::size_t end = pointer_;
    std::uint32_t port = 0;
    for (; end < input_.size() && is_ascii_digit(input_[end]); ++end) {
        port = port * 10 + static_cast<std::uint32_t>(input_[end] - '0');
        if (port > 0xFFFF) return fail(ParseError::invalid_port);
    }
    if (!ends_authority(at(end))) return fail(ParseError::invalid_port);
    if (end != pointer_ && port != default_port(scheme_type_)) {
        url_.port_ = static_cast<std::uint16_t>(port);
        url_.href_ += ':';
        url_.href_ += std::to_string(port);
        url_.path_start_ = url_.href_.size();
    }
    pointer_ = end;
    return State::path_start;
}

Parser::State Parser::file_state() {
    set_scheme("file", SchemeType::file);
    url_.href_ += "//";
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = url_.href_.size();
    url_.host_type_ = HostType::empty;

    const int c = at(pointer_);
    if (c == '/' || c == '\\') {
        ++pointer_;
        return State::file_slash;
    }
    if (base_ == nullptr || base_->scheme() != "file") return State::path;

    // Host, path and query of the base; a file URL has no credentials and no port.
    url_.href_.assign(base_->href_, 0, base_->query_end());
    url_.host_end_ = base_->host_end_;
    url_.path_start_ = base_->path_start_;
    url_.host_type_ = base_->host_type_;
    url_.query_start_ = base_->query_start_;
    if (c == '?') {
        start_query();
        ++pointer_;
        return State::query;
    }
    if (c == '#') {
        start_fragment();
        ++pointer_;
        return State::fragment;
    }
    if (c != -1) {
        drop_query();
        if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
            shorten_path();
        } else {
            // "This is a (platform-independent) Windows drive letter quirk."
            url_.href_.resize(url_.path_start_);
        }
        return State::path;
    }
    return State::done;
}

Parser::State Parser::file_slash_state() {
    const int c = at(pointer_);
    if (c == '/' || c == '\\') {
        ++pointer_;
        return State::file_host;
    }
    if (base_ != nullptr && base_->scheme() == "file") {
        set_host_from_base();
        // Keep the base's drive letter when the input has none: "file:/x" against
        // "file:///C:/y" is "file:///C:/x".
        std::string_view first_segment =
            std::string_view(base_->href_).substr(base_->path_start_, base_->path_end() - base_->path_start_);
        if (!first_segment.empty()) first_segment = first_segment.substr(1, first_segment.find('/', 1) - 1);
        if (!starts_with_windows_drive_letter(input_.substr(pointer_)) &&
            is_normalized_windows_drive_letter(first_segment)) {
            url_.href_ += '/';
            url_.href_ += first_segment;
        }
    }
    return State::path;
}

Parser::State Parser::file_host_state() {
    std::size_t end = pointer_;
    for (int c = at(end); !(c == -1 || c == '/' || c == '\\' || c == '?' || c == '#'); c = at(++end)) {
    }
    const std::string_view buffer = input_.substr(pointer_, end - pointer_);
    pointer_ = end;
    if (is_windows_drive_letter(buffer)) {
        // "buffer is not reset here and instead used in the path state": "file://C:/x" has the
        // path "/C:/x" and an empty host.
        url_.href_ += '/';
        segment_start_ = url_.href_.size();
        url_.href_ += buffer;
        segment_open_ = true;
        return State::path;
    }
    if (buffer.empty()) return State::path_start;
    std::string& href = url_.href_;
    href.resize(url_.host_start_);
    const auto host = append_host(href, buffer, false);
    if (!host) return fail(host.error());
    url_.host_type_ = *host;
    if (std::string_view(href).substr(url_.host_start_) == "localhost") {
        href.resize(url_.host_start_);
        url_.host_type_ = HostType::empty;
    }
    url_.host_end_ = url_.path_start_ = href.size();
    return State::path_start;
}

Parser::State Parser::path_start_state() {
    const int c = at(pointer_);
    url_.path_start_ = url_.href_.size();
    if (is_special()) {
        if (c == '/' || c == '\\') ++pointer_;
        return State::path;
    }
    if (c == '?') {
        start_query();
        ++pointer_;
        return State::query;
    }
    if (c == '#') {
        start_fragment();
        ++pointer_;
        return State::fragment;
    }
    if (c != -1) {
        if (c == '/') ++pointer_;
        return State::path;
    }
    return State::done;
}

// Every entry into the path state starts a segment, and every '/' (or '\') ends one and starts
// the next; so the path is written as '/' followed by each segment.
Parser::State Parser::path_state() {
    std::string& href = url_.href_;
    for (;;) {
        if (!segment_open_) {
            href += '/';
            segment_start_ = href.size();
            segment_open_ = true;
        }
        std::size_t end = pointer_;
        int c = at(end);
        while (!(c == -1 || c == '?' || c == '#' || is_path_separator(c))) c = at(++end);
        append_percent_encoded(href, input_.substr(pointer_, end - pointer_), path_set);
        finish_segment(c);
        pointer_ = end + 1;
        if (c == '?') {
            start_query();
            return State::query;
        }
        if (c == '#') {
            start_fragment();
            return State::fragment;
        }
        if (c == -1) {
            pointer_ = end;
            return State::done;
        }
    }
}

Parser::State Parser::opaque_path_state() {
    std::string& href = url_.href_;
    std::size_t run_start = pointer_;
    for (std::size_t i = pointer_;; ++i) {
        const int c = at(i);
        if (c != -1 && c != '?' && c != '#' && c != ' ') continue;
        append_percent_encoded(href, input_.substr(run_start, i - run_start), c0_control_set);
        if (c == ' ') {
            // A space before '?' or '#' would be lost as trailing space when the URL is parsed again.
            const int next = at(i + 1);
            href += (next == '?' || next == '#') ? "%20" : " ";
            run_start = i + 1;
            continue;
        }
        pointer_ = i + 1;
        if (c == '?') {
            start_query();
            return State::query;
        }
        if (c == '#') {
            start_fragment();
            return State::fragment;
        }
        return State::done;
    }
}

Parser::State Parser::query_state() {
    std::size_t end = input_.find('#', pointer_);
    if (end == npos) end = input_.size();
    append_percent_encoded(url_.href_, input_.substr(pointer_, end - pointer_),
                           is_special() ? special_query_set : query_set);
    if (end == input_.size()) return State::done;
    start_fragment();
    pointer_ = end + 1;
    return State::fragment;
}

Parser::State Parser::fragment_state() {
    append_percent_encoded(url_.href_, input_.substr(pointer_), fragment_set);
    pointer_ = input_.size();
    return State::done;
}

}  // namespace weburl::detail
