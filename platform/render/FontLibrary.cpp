/*
 * Keeps one open SDL_ttf font per pixel size for a single font file, opening a size when it is
 * first asked for. Measuring and line spacing go through font(), so a size that cannot be opened
 * makes them throw too. Replacing the file closes every cached font, so pointers handed out
 * earlier by font() must not be used afterwards; a changed generation() tells callers to fetch
 * them again.
 */
#include "platform/render/FontLibrary.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace pelora {

namespace {

void ensureTtf() {
    if (TTF_WasInit() == 0 && TTF_Init() != 0) {
        throw std::runtime_error(std::string("cannot start the font engine: ") + TTF_GetError());
    }
}

}  // namespace

FontLibrary& FontLibrary::shared() {
    // The search must finish before the library is built from its result. If either step throws,
    // that static stays unset and the next call tries it again.
    static const Found found = locate();
    static FontLibrary library(found.path, found.index);
    return library;
}

FontLibrary::FontLibrary(std::string path, int faceIndex)
    : path_(std::move(path)), faceIndex_(faceIndex) {
    ensureTtf();
    TTF_Font* probe = TTF_OpenFontIndex(path_.c_str(), 12, faceIndex_);
    if (probe == nullptr) {
        throw std::runtime_error("cannot open font " + path_ + ": " + TTF_GetError());
    }
    if (const char* name = TTF_FontFaceFamilyName(probe)) {
        family_ = name;
    }
    // The font that proved the file readable stays in the cache, where noteText finds it and the
    // destructor closes it.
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
    // The C call needs a terminating zero, which a string_view does not promise.
    const std::string line(text);
    int w = 0, h = 0;
    TTF_SizeUTF8(font(pixelSize), line.c_str(), &w, &h);
    return w;
}

int FontLibrary::lineHeight(int pixelSize) {
    return TTF_FontLineSkip(font(pixelSize));
}

void FontLibrary::reopen(const std::string& path, int faceIndex) {
    // Opened before anything is closed, so a throw leaves the old fonts, path and generation
    // untouched.
    TTF_Font* probe = TTF_OpenFontIndex(path.c_str(), 12, faceIndex);
    if (probe == nullptr) {
        throw std::runtime_error("cannot open font " + path + ": " + TTF_GetError());
    }
    for (auto& [size, font] : fonts_) {
        TTF_CloseFont(font);
    }
    fonts_.clear();
    fonts_[12] = probe;
    path_ = path;
    faceIndex_ = faceIndex;
    family_ = TTF_FontFaceFamilyName(probe) ? TTF_FontFaceFamilyName(probe) : "";
    ++generation_;
    toldMissing_ = false;
}

void FontLibrary::setMissingGlyphHandler(std::function<void()> handler) {
    missingGlyph_ = std::move(handler);
    toldMissing_ = false;
}

void FontLibrary::noteText(std::string_view utf8) {
    if (!missingGlyph_ || toldMissing_) {
        return;
    }
    TTF_Font* probe = font(12);
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80         ? 1
                           : lead >> 5 == 0x6  ? 2
                           : lead >> 4 == 0xE  ? 3
                           : lead >> 3 == 0x1E ? 4
                                               : 0;
        // A byte that starts no character (broken UTF-8) names no glyph to look for.
        if (length == 0 || i + length > utf8.size()) {
            ++i;
            continue;
        }
        // The shift keeps only the lead byte's payload bits. For E4 B8 AD the length is 3 and the
        // mask 0x0F, giving 4, then 0x138, then 0x4E2D.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        // Line breaks and other controls are never drawn as glyphs.
        if (code >= 0x20 && TTF_GlyphIsProvided32(probe, code) == 0) {
            // Set before the call because the handler may call reopen(), which clears the flag for
            // the new font and closes probe; hence also the immediate return.
            toldMissing_ = true;
            missingGlyph_();
            return;
        }
    }
}

}  // namespace pelora
