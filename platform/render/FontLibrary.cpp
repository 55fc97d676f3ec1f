/*
 * Looks up an installed CJK font and hands out that typeface at whole pixel sizes. The first
 * shared() call runs locate() and builds the library from the file and face index it returns.
 * measure() and lineHeight() both go through font(), which opens a size on its first request and
 * keeps it in fonts_ until the destructor closes it. A font that cannot be found or opened ends in
 * std::runtime_error.
 */
#include "platform/render/FontLibrary.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <stdexcept>

namespace pelora {

namespace {

void ensureTtf() {
    if (TTF_WasInit() == 0 && TTF_Init() != 0) {
        throw std::runtime_error(std::string("cannot start the font engine: ") + TTF_GetError());
    }
}

}  // namespace

FontLibrary::Found FontLibrary::locate() {
    // fontconfig always answers with some font, so the answer's family is checked.
    static constexpr const char* kFamilies[] = {"Noto Sans CJK SC", "WenQuanYi Micro Hei"};
    FcConfig* config = FcInitLoadConfigAndFonts();
    Found found;
    for (const char* wanted : kFamilies) {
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
        // A font can list several family names, such as localized ones, so they are compared in
        // turn until one equals the wanted name or the list ends.
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
            if (std::string_view(reinterpret_cast<const char*>(family)) == wanted) {
                familyMatches = true;
                break;
            }
        }
        FcChar8* file = nullptr;
        int index = 0;
        if (familyMatches && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // A collection file holds several faces; index picks one and stays 0 when the pattern
            // has none.
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            found = {reinterpret_cast<const char*>(file), index, wanted};
        }
        // file points into match, so the path has to be copied into found before this frees it.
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

FontLibrary& FontLibrary::shared() {
    // If locate() throws, the static stays uninitialized and the next call searches again.
    static const Found found = locate();
    static FontLibrary library(found.path, found.index);
    return library;
}

FontLibrary::FontLibrary(std::string path, int faceIndex)
    : path_(std::move(path)), faceIndex_(faceIndex) {
    ensureTtf();
    // Opening one size proves the file readable and gives the family name; the probe then stays as
    // the cache entry for size 12.
    TTF_Font* probe = TTF_OpenFontIndex(path_.c_str(), 12, faceIndex_);
    if (probe == nullptr) {
        throw std::runtime_error("cannot open font " + path_ + ": " + TTF_GetError());
    }
    if (const char* name = TTF_FontFaceFamilyName(probe)) {
        family_ = name;
    }
    fonts_[12] = probe;
}

FontLibrary::~FontLibrary() {
    // Fonts opened after TTF_Quit would be invalid anyway; the library lives for the run.
    if (TTF_WasInit() != 0) {
        for (auto& [size, font] : fonts_) {
            TTF_CloseFont(font);
        }
    }
}

TTF_Font* FontLibrary::font(int pixelSize) {
    // Clamping before the lookup makes 0 and -3 share the entry for size 1.
    pixelSize = std::max(pixelSize, 1);
    if (auto it = fonts_.find(pixelSize); it != fonts_.end()) {
        return it->second;
    }
    TTF_Font* opened = TTF_OpenFontIndex(path_.c_str(), pixelSize, faceIndex_);
    if (opened == nullptr) {
        throw std::runtime_error("cannot open font " + path_ + " at size " +
                                 std::to_string(pixelSize) + ": " + TTF_GetError());
    }
    fonts_.emplace(pixelSize, opened);
    return opened;
}

int FontLibrary::measure(std::string_view text, int pixelSize) {
    if (text.empty()) {
        return 0;
    }
    // SDL_ttf needs a terminated string, which a string_view does not promise.
    const std::string line(text);
    int w = 0, h = 0;
    TTF_SizeUTF8(font(pixelSize), line.c_str(), &w, &h);
    return w;
}

int FontLibrary::lineHeight(int pixelSize) {
    return TTF_FontLineSkip(font(pixelSize));
}

}  // namespace pelora
