#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

typedef struct _TTF_Font TTF_Font;

namespace pelora {

// The app's one typeface, a CJK font opened once per pixel size: on the desktop the one
// fontconfig finds, in the web build the subset packaged with the app.
class FontLibrary {
  public:
    // Noto Sans CJK SC (fonts-noto-cjk) when installed, else WenQuanYi Micro Hei
    // (fonts-wqy-microhei). Throws std::runtime_error naming both packages when neither
    // is installed. The web build opens its packaged font.
    static FontLibrary& shared();

    // Opens a specific font file instead (tests, other platforms). Throws when unreadable.
    FontLibrary(std::string path, int faceIndex);
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    // The font at a size in pixels (at least 1). Owned by the library.
    TTF_Font* font(int pixelSize);

    // Width in pixels of a line of UTF-8 text at that size.
    int measure(std::string_view text, int pixelSize);
    // Distance between baselines of consecutive lines at that size.
    int lineHeight(int pixelSize);

    const std::string& path() const { return path_; }
    int faceIndex() const { return faceIndex_; }
    const std::string& family() const { return family_; }

    // Main thread. Takes the font in `path` instead from here on (the web build starts with
    // a small cut of its font and takes the whole one once it has arrived). The fonts opened
    // so far are closed, and generation() moves on, so that text laid out with them is laid
    // out again. Throws std::runtime_error, keeping the font in use, when `path` cannot be
    // opened.
    void reopen(const std::string& path, int faceIndex = 0);
    // How many times the font was replaced.
    int generation() const { return generation_; }

    // Called once per font, the first time text drawn with it has a character the font
    // has no glyph for; none by default.
    void setMissingGlyphHandler(std::function<void()> handler);
    // Text about to be drawn: tells the handler when the font lacks one of its characters.
    void noteText(std::string_view utf8);

  private:
    struct Found {
        std::string path;
        int index = 0;
        std::string family;
    };
    static Found locate();

    std::string path_;
    int faceIndex_ = 0;
    std::string family_;
    std::map<int, TTF_Font*> fonts_;
    int generation_ = 0;
    std::function<void()> missingGlyph_;
    bool toldMissing_ = false;
};

}  // namespace pelora
