#pragma once

#include <string>

#include "platform/render/Label.h"
#include "platform/ui/Widget.h"

namespace pelora {

class Text;
using TextPtr = std::shared_ptr<Text>;

// A text widget over a Label. Its size is the text's: the text's own width, or the area
// width when one is set (the text then wraps at it), by the height of its lines.
class Text : public Widget {
  public:
    static constexpr float kDefaultFontSize = 20;

    static TextPtr create(std::string text = "", float fontSize = kDefaultFontSize);

    static constexpr const char* kTypeName = "Text";
    const char* typeName() const override { return kTypeName; }

    void setString(std::string text);
    // Shows `text`, cut at its end and closed with "…" when it would take more than
    // `maxLines` lines at the area width; the caller keeps the full text. True when cut.
    bool setStringWithinLines(std::string text, size_t maxLines);
    const std::string& string();
    void setFontSize(float size);
    float fontSize();
    void setTextColor(Color3B color);
    Color3B textColor();
    // 0 turns wrapping off.
    void setTextAreaWidth(float width);
    float textAreaWidth();
    void setTextHorizontalAlignment(TextAlignment alignment);
    TextAlignment textHorizontalAlignment();

    // The measured text (widest line by the lines' height) and its line count.
    Size textSize();
    size_t lineCount();

    Label& label();

    // Ignored: the size follows the text.
    void setContentSize(Size size) override;

  protected:
    NodePtr cloneSelf() const override;

  private:
    void fitToText();

    Label* label_ = nullptr;
};

}  // namespace pelora
