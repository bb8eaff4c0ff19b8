#pragma once

#include <string>
#include <string_view>

namespace weburl::detail {

// ICU 72, which Debian 12 has, maps per Unicode 15.0; UTS 46 has since mapped some code points
// it disallowed (Georgian capitals to small letters, U+1E9E to "ß", fillers ignored). When the
// well-formed UTF-8 `domain` has such code points, appends it to `out` with them mapped the
// newer way and returns true; otherwise returns false and leaves `out` alone.
bool apply_uts46_updates(std::string& out, std::string_view domain);

}  // namespace weburl::detail
