#include "uts46.hpp"

#include <dlfcn.h>
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "uts46_updates.hpp"

namespace weburl::detail {
namespace {

// ICU checks hyphens and DNS lengths always and reports them with these bits; the lenient mode
// turns the checks off by not looking at them.
constexpr std::uint32_t hyphen_and_length_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

constexpr std::uint32_t failed = std::numeric_limits<std::uint32_t>::max();

// ICU's own name for a function: its headers rename every one with the version ("_72").
#define WEBURL_TEXT(name) #name
#define WEBURL_ICU_SYMBOL(name) WEBURL_TEXT(name)

// ICU is loaded when the first domain needs it, not with every process that parses URLs: hardly
// any meets a host that is not ASCII, and loading ICU costs a short-lived process (a launch that
// only hands a link over) more than all its own work. The library of the version compiled against.
struct Icu {
    decltype(&uidna_openUTS46) open_uts46 = nullptr;
    decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
};

Icu load_icu() {
    // Never closed: ICU keeps state of its own for the life of the process.
    void* library = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return {};
    Icu icu;
    icu.open_uts46 = reinterpret_cast<decltype(&uidna_openUTS46)>(::dlsym(library, WEBURL_ICU_SYMBOL(uidna_openUTS46)));
    icu.name_to_ascii = reinterpret_cast<decltype(&uidna_nameToASCII_UTF8)>(
        ::dlsym(library, WEBURL_ICU_SYMBOL(uidna_nameToASCII_UTF8)));
    if (icu.open_uts46 == nullptr || icu.name_to_ascii == nullptr) return {};
    return icu;
}

const Icu& icu() {
    static const Icu loaded = load_icu();
    return loaded;
}

// A UTS 46 instance is immutable once open, so one per mode serves every thread. Without ICU there
// is none, and every domain that needs one fails to convert.
const UIDNA* open_uts46(bool be_strict) {
    if (icu().open_uts46 == nullptr) return nullptr;
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
    if (be_strict) options |= UIDNA_USE_STD3_RULES;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = icu().open_uts46(options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
}

const UIDNA* uts46(bool be_strict) {
    static const UIDNA* const lenient = open_uts46(false);
    static const UIDNA* const strict = open_uts46(true);
    return be_strict ? strict : lenient;
}

// One ICU call: appends ToASCII of `domain` to `out` and returns ICU's error bits, or `failed`.
std::uint32_t to_ascii_once(std::string& out, std::string_view domain, const UIDNA* idna) {
    const std::size_t start = out.size();
    const auto length = static_cast<std::int32_t>(domain.size());
    // Punycode is rarely longer than the UTF-8 it encodes; ICU says so when it is.
    std::int32_t capacity = length + 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(start + static_cast<std::size_t>(capacity));
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t written = icu().name_to_ascii(idna, domain.data(), length, out.data() + start, capacity,
                                                         &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = written;
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(start + static_cast<std::size_t>(written));
        return info.errors;
    }
    out.resize(start);
    return failed;
}

// ICU rewrites its output in place label by label, which costs the length of the domain per
// non-ASCII label: a megabyte of short labels would take seconds. Past this size the domain is
// converted in chunks of whole labels instead.
constexpr std::size_t chunk_size = 2048;

// The labels of a chunk are checked as ICU would check them within the whole domain, with one
// exception: the Bidi rule applies to every label when any label of the domain is right-to-left
// (a "Bidi domain name"), which ICU can only see within a chunk. So each chunk is first run
// behind the label "0", which breaks the Bidi rule, to learn whether the chunk is
// right-to-left; and when any chunk is, every chunk is run again behind the right-to-left label
// "א" (U+05D0), so that its labels are held to the rule.
constexpr std::string_view probe_label = "0.";
constexpr std::string_view right_to_left_label = "\xD7\x90.";
constexpr std::size_t right_to_left_label_ascii_size = sizeof("xn--4db.") - 1;

bool to_ascii_in_chunks(std::string& out, std::string_view domain, const UIDNA* idna) {
    const std::size_t start = out.size();
    std::string chunk;
    std::string converted;
    for (std::string_view prefix : {probe_label, right_to_left_label}) {
        out.resize(start);
        bool right_to_left = false;
        for (std::size_t begin = 0; begin <= domain.size();) {
            std::size_t end = domain.find('.', std::min(domain.size(), begin + chunk_size));
            if (end == std::string_view::npos) end = domain.size();
            chunk.assign(prefix);
            chunk.append(domain.substr(begin, end - begin));
            converted.clear();
            const std::uint32_t errors = to_ascii_once(converted, chunk, idna);
            if (errors == failed) return false;
            if (prefix == probe_label && (errors & UIDNA_ERROR_BIDI) != 0) right_to_left = true;
            if ((errors & ~hyphen_and_length_errors & ~UIDNA_ERROR_BIDI) != 0) return false;
            if (prefix == right_to_left_label && (errors & ~hyphen_and_length_errors) != 0) return false;
            const std::size_t prefix_size = prefix == probe_label ? probe_label.size() : right_to_left_label_ascii_size;
            if (begin != 0) out += '.';
            out.append(converted, prefix_size);
            begin = end + 1;
        }
        if (!right_to_left) return true;
    }
    return true;
}

}  // namespace

bool uts46_to_ascii(std::string& out, std::string_view domain, bool be_strict) {
    std::string updated;
    if (apply_uts46_updates(updated, domain)) domain = updated;
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr || domain.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
        return false;
    }
    if (!be_strict && domain.size() > 2 * chunk_size) {
        const std::size_t start = out.size();
        if (to_ascii_in_chunks(out, domain, idna)) return true;
        out.resize(start);
        return false;
    }
    const std::size_t start = out.size();
    std::uint32_t errors = to_ascii_once(out, domain, idna);
    if (errors != failed && !be_strict) errors &= ~hyphen_and_length_errors;
    if (errors == 0) return true;
    out.resize(start);
    return false;
}

}  // namespace weburl::detail
