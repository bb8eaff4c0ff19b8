#pragma once
// The service's site: the one place where its address enters the program.

#include <string>
#include <string_view>

#include <weburl/url.hpp>

namespace velto_desktop {

// The build setting VELTO_URL; a one-line file of the build's own defines it, apart from the rest of
// the program, so that the tests link the same program with a site of theirs.
extern const std::string_view DEFAULT_SITE_URL;

// DEFAULT_SITE_URL parsed, once a run; a text that is not an absolute URL stops the program with
// "VELTO_URL must be a URL: " and the parse error at the first call. Any thread.
weburl::Url site_url();

// The site URL's text with every trailing "/" removed.
std::string site_base(const weburl::Url& site);

// `text` as a double-quoted JavaScript string literal of ASCII: quotes, backslashes, tabs, line
// breaks and NUL escaped by their letters, other control characters and every non-ASCII character
// as \u{...}.
std::string javascript_string_literal(std::string_view text);

// "window.__VELTO_URL__ = <site base as a literal>;"
std::string site_url_script(std::string_view site_base);

}  // namespace velto_desktop
