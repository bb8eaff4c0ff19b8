#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "scheme.hpp"
#include "weburl/url.hpp"

namespace weburl::detail {

// The basic URL parser (without state override). It writes the serialization as it goes, in
// the order the URL serializer would, and records where each component starts; so a URL costs
// one string, and the states that drop what was written ("shorten", a query replaced by the
// base's) truncate the end of it.
class Parser {
public:
    static std::expected<Url, ParseError> parse(std::string_view input, const Url* base);

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
        done,
        failure,
    };

    Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::expected<Url, ParseError> run();

    State scheme_start_state();
    State scheme_state();
    State no_scheme_state();
    State special_relative_or_authority_state();
    State path_or_authority_state();
    State relative_state();
    State relative_slash_state();
    State special_authority_slashes_state();
    State special_authority_ignore_slashes_state();
    State authority_state();
    State host_state();
    State port_state();
    State file_state();
    State file_slash_state();
    State file_host_state();
    State path_start_state();
    State path_state();
    State opaque_path_state();
    State query_state();
    State fragment_state();

    State fail(ParseError error) {
        error_ = error;
        return State::failure;
    }

    // The code point at `i` (a byte), or -1 for the EOF code point.
    int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : -1; }
    bool is_special() const { return weburl::detail::is_special(scheme_type_); }
    // Where the authority, host or port ends: EOF, '/', '?', '#', and '\' for special URLs.
    bool ends_authority(int c) const {
        return c == -1 || c == '/' || c == '?' || c == '#' || (c == '\\' && is_special());
    }
    bool is_path_separator(int c) const { return c == '/' || (c == '\\' && is_special()); }

    void set_scheme(std::string_view scheme, SchemeType type);
    void set_no_host();
    void set_host_from_base();
    void copy_base_authority();
    void copy_base_path();
    void copy_base_query();
    void drop_query();
    void start_query();
    void start_fragment();
    void finish_segment(int c);
    void shorten_path();
    void finish();

    std::string_view input_;
    const Url* base_;
    std::size_t pointer_ = 0;
    Url url_;
    SchemeType scheme_type_ = SchemeType::other;
    // Whether the last path segment is still being written, and where it starts.
    bool segment_open_ = false;
    std::size_t segment_start_ = 0;
    ParseError error_ = ParseError::relative_url_without_base;
};

}  // namespace weburl::detail
