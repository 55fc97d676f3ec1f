#include "native/desktop/ShareSheet.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "native/desktop/OverlayHost.h"
#include "native/desktop/Utf8.h"
#include "platform/render/Texture.h"
#include "platform/render/TextureCache.h"
#include "platform/storage/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

constexpr int kViewZOrder = 11;  // where the pay sheet sits: neither opens over the other
constexpr size_t kShownTitle = 30;
constexpr size_t kShownContent = 80;
constexpr size_t kShownLink = 200;

std::string shown(std::string_view text, size_t limit) {
    const std::string clean = utf8Sanitize(text);
    if (utf8Length(clean) <= limit) {
        return clean;
    }
    return std::string(utf8Prefix(clean, limit)) + "…";
}

// The parts of the sheet's body, top to bottom, with the room above each when something is
// shown above it (a label sits close to its text), and the lines each text may take.
struct BodyPart {
    const char* name;
    float gapAbove;
    size_t maxLines;
};
constexpr BodyPart kBodyParts[] = {
    {"shareTitleText", 0, 2}, {"shareContentText", 6, 3},   {"shareLinkLabel", 14, 1},
    {"shareLinkText", 4, 4},  {"sharePictureFrame", 14, 0}, {"sharePictureText", 8, 3},
};

// Stacks the shown parts of the body one under another and centres the stack in the body,
// so a short share is not a line at the top over an empty card, and the longest one keeps
// its parts apart.
void stackBody(Node& body) {
    std::vector<Node*> parts;
    std::vector<float> gaps;
    float total = 0;
    for (const BodyPart& part : kBodyParts) {
        Node* node = seekWidgetByName<Widget>(body, part.name).get();
        auto* text = dynamic_cast<Text*>(node);
        if (!node->isVisible() || (text && text->string().empty())) {
            continue;
        }
        const float gap = parts.empty() ? 0 : part.gapAbove;
        parts.push_back(node);
        gaps.push_back(gap);
        total += gap + node->contentSize().height;
    }
    float top = body.contentSize().height - std::max(0.0f, body.contentSize().height - total) / 2;
    for (size_t i = 0; i < parts.size(); ++i) {
        Node& node = *parts[i];
        top -= gaps[i];
        const float height = node.contentSize().height;
        node.setPosition(node.position().x, top - height * (1 - node.anchorPoint().y));
        top -= height;
    }
}

// A body text, cut to the lines its part may take (any number for a name not listed).
void setBodyText(const NodePtr& view, const char* name, const std::string& text) {
    size_t maxLines = 0;
    for (const BodyPart& part : kBodyParts) {
        if (std::string_view(part.name) == name) {
            maxLines = part.maxLines;
        }
    }
    seekWidgetByName<Text>(view, name)->setStringWithinLines(text, maxLines);
}

}  // namespace

ShareSheet::ShareSheet(OverlayHost& host, const LayoutLoader& layouts, BrowserLauncher launch)
    : host_(host), layouts_(layouts), launch_(std::move(launch)) {
    if (!launch_) {
        launch_ = launchBrowser;
    }
}

ShareSheet::~ShareSheet() {
    close();
}

bool ShareSheet::isOpen() const {
    const NodePtr view = view_.lock();
    return view && view->parent();
}

void ShareSheet::open(ShareRequest request) {
    close();
    WidgetPtr view;
    try {
        view = OverlayHost::loadView(layouts_, kLayoutName);
        const auto alive = alive_.watch();
        auto openButton = seekWidgetByName<Button>(view, "shareSheetOpen");
        openButton->addClickEventListener([this, alive](Widget&) {
            if (!alive.expired()) {
                openLink();
            }
        });
        auto closeButton = seekWidgetByName<Button>(view, "shareSheetClose");
        closeButton->addClickEventListener([this, alive](Widget&) {
            if (!alive.expired()) {
                close();
            }
        });
        // One line between the header's bubbles.
        seekWidgetByName<Text>(view, "shareSheetTitle")
            ->setStringWithinLines("分享到" + shown(request.platformName(), 12), 1);
        seekWidgetByName<Text>(view, "sharePlatform")
            ->setString("platform: " + shown(request.platform, 30));
        setBodyText(view, "shareTitleText", shown(request.title, kShownTitle));
        setBodyText(view, "shareContentText", shown(request.content, kShownContent));

        const bool hasLink = !request.url.empty();
        setBodyText(view, "shareLinkText", shown(request.url, kShownLink));
        seekWidgetByName<Text>(view, "shareLinkLabel")->setVisible(hasLink);
        // Only a link can be opened; a picture share keeps just the close button, centred.
        openButton->setVisible(hasLink);
        if (!hasLink) {
            const float middle = closeButton->parent()->contentSize().width / 2;
            closeButton->setPosition(middle, closeButton->position().y);
        }

        const bool hasPicture = !request.imagePath.empty();
        seekWidgetByName<ImageView>(view, "sharePictureFrame")->setVisible(hasPicture);
        setBodyText(view, "sharePictureText",
                    hasPicture ? shown(request.imagePath, kShownLink) : std::string());
        if (hasPicture) {
            showPicture(view, request.imagePath);
        }
        stackBody(*seekWidgetByName<Widget>(view, "shareBody"));
        status_ = seekWidgetByName<Text>(view, "shareStatus");
    } catch (const std::exception& e) {
        // Nothing waits for a share; without its sheet it is only recorded.
        logLine(std::string("share sheet: ") + e.what());
        return;
    }
    request_ = std::move(request);
    host_.show(view, kViewZOrder);
    view_ = view;
}

void ShareSheet::showPicture(const NodePtr& view, const std::string& path) {
    auto picture = seekWidgetByName<ImageView>(view, "sharePicture");
    const Size box = picture->contentSize();
    std::error_code ec;
    const std::filesystem::path file(path);
    const bool readable = std::filesystem::is_regular_file(file, ec) &&
                          std::filesystem::file_size(file, ec) <= kMaxPictureBytes && !ec;
    TexturePtr texture;
    if (readable) {
        try {
            // Read afresh every time: the app writes a new card under the same name.
            texture = Texture::load(path, "share:" + path);
        } catch (const std::exception& e) {
            logLine(std::string("share sheet: ") + e.what());
        }
    }
    if (!texture || texture->width() <= 0 || texture->height() <= 0) {
        seekWidgetByName<Text>(view, "shareStatus")->setString("图片无法读取");
        return;
    }
    const float w = static_cast<float>(texture->width());
    const float h = static_cast<float>(texture->height());
    const float scale = std::min(box.width / w, box.height / h);
    picture->setFrame(
        std::make_shared<PictureFrame>(PictureFrame{texture, Rect(0, 0, w, h), "share:" + path}));
    picture->setContentSize({w * scale, h * scale});
}

void ShareSheet::close() {
    if (const NodePtr view = view_.lock()) {
        view->removeFromParent();
    }
    view_.reset();
    status_.reset();
    request_.reset();
}

void ShareSheet::openLink() {
    if (!request_ || request_->url.empty()) {
        return;
    }
    if (!isWebLink(request_->url)) {
        logLine("share: not opening a link that is no web address");
        setStatus("只能打开 http/https 链接");
        return;
    }
    if (launch_(request_->url)) {
        logLine("share: opened " + request_->url + " in the browser");
        setStatus("已在浏览器中打开");
    } else {
        setStatus("无法打开浏览器");
    }
}

void ShareSheet::setStatus(const std::string& text) {
    if (auto status = status_.lock()) {
        status->setString(text);
    }
}

}  // namespace pelora
