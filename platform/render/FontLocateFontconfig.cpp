/*
 * Asks fontconfig for each accepted family in order of preference and takes the first whose answer
 * really carries that name and has a file. The configuration is loaded for this one search and
 * released before the result is returned or the error thrown.
 */
#include <fontconfig/fontconfig.h>

#include <stdexcept>
#include <string_view>

#include "platform/render/FontLibrary.h"

namespace pelora {

FontLibrary::Found FontLibrary::locate() {
    // fontconfig always answers with some font, so the answer's family is checked.
    static constexpr const char* kFamilies[] = {"Noto Sans CJK SC", "WenQuanYi Micro Hei"};
    FcConfig* config = FcInitLoadConfigAndFonts();
    Found found;
    for (const char* wanted : kFamilies) {
        // The match is only meaningful after both substitutions have filled in the pattern. The
        // pattern is released before the null check, so the early continue leaks nothing.
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(wanted));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcPatternDestroy(pattern);
        if (match == nullptr) {
            continue;
        }
        bool familyMatches = false;
        FcChar8* family = nullptr;
        // A font can list several family names, so each is compared until one matches.
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
            if (std::string_view(reinterpret_cast<const char*>(family)) == wanted) {
                familyMatches = true;
                break;
            }
        }
        FcChar8* file = nullptr;
        int index = 0;
        if (familyMatches && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            // The file name belongs to the match, so it is copied into a string before the match
            // is destroyed.
            found = {reinterpret_cast<const char*>(file), index, wanted};
        }
        FcPatternDestroy(match);
        if (!found.path.empty()) {
            break;
        }
    }
    FcConfigDestroy(config);
    if (found.path.empty()) {
        throw std::runtime_error(
            "no CJK font installed: install the Debian package fonts-noto-cjk (Noto Sans CJK SC) "
            "or fonts-wqy-microhei (WenQuanYi Micro Hei)");
    }
    return found;
}

}  // namespace pelora
