#pragma once

#include <string>
#include <vector>

#include "platform/render/Texture.h"
#include "platform/scene/Node.h"

namespace pelora {

class FontLibrary;

enum class TextAlignment { Left, Center, Right };

// A node that shows text in the app's CJK font, coloured by the node's colour. The font
// size is in the node's own units; the glyphs are drawn at the size they take on screen
// so scaled text stays sharp. With a wrap width the text breaks into lines no wider than
// it and the content size is that width by the lines' height; without one the content
// size is the text's own size.
//
// Layout and the rendered picture are cached: moving the node costs nothing, a new colour
// only recolours the picture's ink, and the text is drawn again only when the string, font
// size, wrap width, alignment or on-screen size change.
class Label : public Node {
  public:
    static std::shared_ptr<Label> create(std::string text = "", float fontSize = 24,
                                         float wrapWidth = 0);

    void setString(std::string text);
    const std::string& string() const { return text_; }
    void setFontSize(float size);
    float fontSize() const { return fontSize_; }
    // 0 turns wrapping off.
    void setWrapWidth(float width);
    float wrapWidth() const { return wrapWidth_; }
    void setAlignment(TextAlignment alignment);
    TextAlignment alignment() const { return alignment_; }
    // Same as Node::setColor: the text colour.
    void setTextColor(Color3B color) { setColor(color); }

    // The text itself, in node units: the widest line by the lines' height. Smaller than
    // the content size when a wrap width is set and no line fills it.
    Size textSize();
    // The lines after wrapping.
    const std::vector<std::string>& lines();
    size_t lineCount() { return lines().size(); }

    // How many times the glyphs were drawn into a picture (tests check the cache).
    int renderCount() const { return renderCount_; }
    // The picture of the glyphs last drawn, in the label's colour (coverage in alpha); null
    // before the first draw.
    const TexturePtr& picture() const { return picture_; }

    void draw(Painter& painter, const Affine& world, float opacity) override;

    // Ignored: a label's size follows its text. Use setWrapWidth for the width.
    void setContentSize(Size size) override;

  protected:
    NodePtr cloneSelf() const override;

  private:
    void layout();
    void renderAt(int pixelSize, float scale);
    void recolor();
    FontLibrary& fonts();

    std::string text_;
    float fontSize_ = 24;
    float wrapWidth_ = 0;
    TextAlignment alignment_ = TextAlignment::Left;

    std::vector<std::string> lines_;
    std::vector<float> lineWidths_;
    Size textSize_;

    TexturePtr picture_;
    int pictureSize_ = 0;     // pixel font size the picture was drawn at, 0 = none
    float pictureScale_ = 1;  // pixels per unit the picture was drawn at
    float pictureLeft_ = 0;   // where the picture starts, units right of the box's left
    Color3B pictureColor_;    // the ink the picture holds
    int renderCount_ = 0;
    // The font library's generation this text was laid out with.
    int fontGeneration_ = 0;
};

}  // namespace pelora
