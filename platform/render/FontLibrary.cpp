#include "platform/render/FontLibrary.h"

#include <SDL_ttf.h>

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

FontLibrary& FontLibrary::shared() {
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
    const std::string line(text);
    int w = 0, h = 0;
    TTF_SizeUTF8(font(pixelSize), line.c_str(), &w, &h);
    return w;
}

int FontLibrary::lineHeight(int pixelSize) {
    return TTF_FontLineSkip(font(pixelSize));
}

}  // namespace pelora
