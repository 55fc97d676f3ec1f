/*
 * Shows a string through a child Label and keeps the widget as large as the laid-out text. Changes
 * to the string, font size or area width go to the label and then through fitToText(), which
 * measures again; colour and alignment go to the label alone. label() finds or makes the child on
 * first use, so the other methods need no setup.
 */
#include "platform/ui/Text.h"

namespace pelora {

TextPtr Text::create(std::string text, float fontSize) {
    auto t = std::make_shared<Text>();
    Label& label = t->label();
    label.setFontSize(fontSize);
    label.setString(std::move(text));
    t->fitToText();
    return t;
}

Label& Text::label() {
    if (!label_) {
        // A clone brings its label along as a child.
        for (const NodePtr& child : children()) {
            if (auto* l = dynamic_cast<Label*>(child.get())) {
                label_ = l;
                break;
            }
        }
    }
    if (!label_) {
        auto l = Label::create("", kDefaultFontSize);
        label_ = l.get();
        addChild(l);
    }
    return *label_;
}

void Text::fitToText() {
    Label& l = label();
    l.textSize();  // lays the text out, which sizes the label
    l.setAnchorPoint({0, 0});
    l.setPosition(0, 0);
    // The qualified call is needed: this class's own setContentSize() ignores its argument, so the
    // size would not change.
    Node::setContentSize(l.contentSize());
}

void Text::setContentSize(Size) {}

void Text::setString(std::string text) {
    label().setString(std::move(text));
    fitToText();
}

bool Text::setStringWithinLines(std::string text, size_t maxLines) {
    setString(text);
    if (maxLines == 0 || lineCount() <= maxLines)
        return false;
    // Drop whole characters from the end until the shortened text and its mark fit.
    while (!text.empty()) {
        // UTF-8 continuation bytes look like 10xxxxxx. For "页" (E9 A1 B5) this loop drops B5 and
        // A1, and the pop after it drops the lead byte E9.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty())
            text.pop_back();
        setString(text + "…");
        if (lineCount() <= maxLines)
            return true;
    }
    // Even the mark alone took too many lines; it stays shown.
    return true;
}

const std::string& Text::string() {
    return label().string();
}

void Text::setFontSize(float size) {
    label().setFontSize(size);
    fitToText();
}
float Text::fontSize() {
    return label().fontSize();
}

void Text::setTextColor(Color3B color) {
    label().setColor(color);
}
Color3B Text::textColor() {
    return label().color();
}

void Text::setTextAreaWidth(float width) {
    label().setWrapWidth(width);
    fitToText();
}
float Text::textAreaWidth() {
    return label().wrapWidth();
}

void Text::setTextHorizontalAlignment(TextAlignment alignment) {
    label().setAlignment(alignment);
}
TextAlignment Text::textHorizontalAlignment() {
    return label().alignment();
}

Size Text::textSize() {
    return label().textSize();
}
size_t Text::lineCount() {
    return label().lineCount();
}

NodePtr Text::cloneSelf() const {
    // label_ stays null in the copy, so label() searches the copy's own children instead of
    // pointing at this widget's label.
    auto t = std::make_shared<Text>();
    copyWidgetInto(*t);
    return t;
}

}  // namespace pelora
