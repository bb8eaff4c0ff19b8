/*
 * Implements Url's accessors over one serialized string, href_, in which each component is a
 * substring bounded by stored offsets; npos marks an absent query or fragment. Parsing goes to the
 * parser. origin classifies the scheme and, for blob URLs, parses the path as a URL of its own.
 * append_pair edits href_ in place and then shifts the fragment offset.
 */
#include "weburl/url.hpp"

#include "parser.hpp"
#include "scheme.hpp"
#include "weburl/form_urlencoded.hpp"

namespace weburl {

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
    return detail::Parser::parse(input, base);
}

// The path ends at the query's '?', else at the fragment's '#', else at the end of href_.
std::size_t Url::path_end() const {
    if (query_start_ != npos) return query_start_;
    if (fragment_start_ != npos) return fragment_start_;
    return href_.size();
}

std::string_view Url::username() const {
    if (host_type_ == HostType::none) return {};
    // Skips the three characters "://" that follow scheme_end_; the username then runs up to
    // username_end_.
    const std::size_t start = scheme_end_ + 3;
    return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
    // A password exists only when the userinfo continues past the username with ':'. It ends one
    // character before host_start_, which leaves out the '@'. For "u:p@h", username_end_ is at the
    // ':' and the password is "p".
    if (username_end_ == host_start_ || href_[username_end_] != ':') return {};
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string_view> Url::host() const {
    if (host_type_ == HostType::none) return std::nullopt;
    return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    return detail::default_port(detail::classify_scheme(scheme()));
}

std::string_view Url::path() const { return std::string_view(href_).substr(path_start_, path_end() - path_start_); }

std::optional<std::string_view> Url::query() const {
    if (query_start_ == npos) return std::nullopt;
    // The +1 and -1 leave out the leading '?' of the query.
    return std::string_view(href_).substr(query_start_ + 1, query_end() - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (fragment_start_ == npos) return std::nullopt;
    return std::string_view(href_).substr(fragment_start_ + 1);
}

Origin Url::origin() const {
    using detail::SchemeType;
    const SchemeType type = detail::classify_scheme(scheme());
    switch (type) {
    case SchemeType::ftp:
    case SchemeType::http:
    case SchemeType::https:
    case SchemeType::ws:
    case SchemeType::wss:
        // Special schemes other than file give a tuple origin built from the scheme, the host and
        // port_.
        return Origin{false, std::string(scheme()), std::string(*host()), port_};
    case SchemeType::file:
        // "Unfortunate as it is, this is left as an exercise to the reader. When in doubt, return
        // a new opaque origin."
        return Origin{};
    case SchemeType::other:
        break;
    }
    if (scheme() == "blob") {
        // A blob URL made by a page carries the page's URL in its path. A file URL in there would
        // give a file origin, which is opaque here anyway.
        const auto path_url = parse(path());
        if (path_url && (path_url->scheme() == "http" || path_url->scheme() == "https")) {
            return path_url->origin();
        }
    }
    return Origin{};
}

void Url::append_pair(std::string_view key, std::string_view value) {
    // The pair goes in before the fragment if there is one, else at the end; the fragment offset
    // is then moved by the inserted length.
    const std::size_t insert_at = fragment_start_ != npos ? fragment_start_ : href_.size();
    std::string pair;
    if (query_start_ == npos) {
        pair += '?';
        query_start_ = insert_at;
    } else if (insert_at > query_start_ + 1) {
        pair += '&';
    }
    pair += form_urlencode(key);
    pair += '=';
    pair += form_urlencode(value);
    href_.insert(insert_at, pair);
    if (fragment_start_ != npos) fragment_start_ += pair.size();
}

}  // namespace weburl
