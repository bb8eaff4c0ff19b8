// Prints how the ICU at hand maps each code point for UTS 46 (its "uts46" normalizer, which
// maps disallowed code points to U+FFFD and ignored ones to nothing): one line per code point
// that it changes, "XXXX<TAB>hex code points" or "XXXX<TAB>-" for nothing.
// Build: g++ dump_icu_uts46.cpp $(pkg-config --cflags --libs icu-uc)
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>

int main() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* uts46 = icu::Normalizer2::getInstance(nullptr, "uts46", UNORM2_COMPOSE, status);
    if (U_FAILURE(status)) return 1;
    std::printf("# Unicode %s\n", U_UNICODE_VERSION);
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (U_IS_SURROGATE(c)) continue;
        const icu::UnicodeString text(c);
        icu::UnicodeString mapped;
        status = U_ZERO_ERROR;
        uts46->normalize(text, mapped, status);
        if (U_FAILURE(status) || mapped == text) continue;
        std::printf("%X\t", static_cast<unsigned>(c));
        if (mapped.isEmpty()) std::printf("-");
        for (int32_t i = 0; i < mapped.length(); i += U16_LENGTH(mapped.char32At(i))) {
            std::printf("%s%X", i == 0 ? "" : " ", static_cast<unsigned>(mapped.char32At(i)));
        }
        std::printf("\n");
    }
    return 0;
}
