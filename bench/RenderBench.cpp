// Off-screen frames through the engine against the floor: the same pictures sent straight
// through SDL_RenderCopy, the fastest honest way to put them on screen. The engine's own
// share of a frame (traversal, transforms, culling, caches) should be small beside the
// drawing, and a long list whose rows are mostly off screen should cost about what its
// visible rows cost.
//
// The lobby frame is the yardstick: a scrolling grid of 200 doll cards under 50 moving
// labels, measured three ways in one run (the floor, the engine, the engine with the cards
// in a 2,000-card list), 300 frames a repetition, the median of 5.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#ifdef __EMSCRIPTEN__
#include <GLES2/gl2.h>
#endif

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/render/FontLibrary.h"
#include "platform/render/Label.h"
#include "platform/render/Renderer.h"
#include "platform/render/Sprite.h"
#include "platform/render/TextureCache.h"

namespace pelora {
namespace {

constexpr int kWidth = 750;
constexpr int kHeight = 1334;
constexpr int kVisibleSprites = 200;
constexpr int kLabels = 50;

// These scenes stand still, so a frame of them that redrew only what changed would draw
// nothing: they are drawn whole, which is what they measure.
std::unique_ptr<Renderer> makeRenderer() {
    Renderer::Options options;
    options.width = kWidth;
    options.height = kHeight;
    auto renderer = Renderer::createHeadless(options);
    renderer->setPartialRedraw(false);
    return renderer;
}

// 200 icons on a grid over the whole screen, 50 labels between them; `hiddenSprites`
// more icons sit in rows below the screen, as in a long scrolled list.
NodePtr makeScene(int hiddenSprites) {
    const char* icons[] = {"HudLayer/SuccessIcon.png", "HudLayer/FailIcon.png",
                           "HudLayer/MessageIcon.png", "Image/PhotoLoading.png"};
    auto root = Node::create();
    for (int i = 0; i < kVisibleSprites + hiddenSprites; ++i) {
        auto icon = Sprite::create(icons[i % 4]);
        const int row = i / 10, column = i % 10;
        // The hidden rows start well below the screen so that none peeks in.
        const float gap = i < kVisibleSprites ? 0.0f : 200.0f;
        icon->setPosition(40.0f + 75.0f * column, kHeight - 40.0f - 66.0f * row - gap);
        icon->setScale(0.6f);
        root->addChild(icon);
    }
    for (int i = 0; i < kLabels; ++i) {
        auto label = Label::create("玩家" + std::to_string(i) + "抓到了娃娃", 24);
        label->setPosition(20.0f + 370.0f * (i % 2), kHeight - 70.0f - 26.0f * (i / 2));
        label->setColor({75, 44, 94});
        root->addChild(label);
    }
    return root;
}

void engineFrame(benchmark::State& state, int hiddenSprites) {
    auto renderer = makeRenderer();
    auto scene = makeScene(hiddenSprites);
    renderer->drawFrame(*scene);  // uploads textures and renders the labels' text once
    for (auto _ : state) {
        renderer->renderFrame(*scene);
        benchmark::DoNotOptimize(renderer->painter().drawCalls());
    }
    state.counters["drawCalls"] = renderer->painter().drawCalls();
}

void BM_EngineFrame200(benchmark::State& state) {
    engineFrame(state, 0);
}
void BM_EngineFrame2000(benchmark::State& state) {
    engineFrame(state, 2000 - kVisibleSprites);
}

// The engine's own share alone: 2,000 icons and 50 labels that are all culled, so nothing
// is drawn beyond clearing the screen.
void BM_EngineTraversalAllCulled(benchmark::State& state) {
    auto renderer = makeRenderer();
    auto root = Node::create();
    auto hidden = makeScene(2000 - kVisibleSprites);
    hidden->setPosition(0, -2 * kHeight);
    root->addChild(hidden);
    for (auto _ : state) {
        renderer->renderFrame(*root);
        benchmark::DoNotOptimize(renderer->painter().drawCalls());
    }
    state.counters["drawCalls"] = renderer->painter().drawCalls();
}

// The floor: the same textured quads, positioned by hand once, drawn in a bare loop.
void BM_RawGeometryFrame(benchmark::State& state) {
    auto renderer = makeRenderer();
    auto scene = makeScene(0);
    renderer->drawFrame(*scene);
    SDL_Renderer* sdl = renderer->painter().sdlRenderer();

    struct Quad {
        SDL_Texture* texture;
        SDL_Vertex v[4];
    };
    std::vector<Quad> quads;
    for (const NodePtr& node : scene->children()) {
        TexturePtr texture;
        if (auto* sprite = dynamic_cast<Sprite*>(node.get())) {
            texture = sprite->texture();
        } else if (auto* label = dynamic_cast<Label*>(node.get())) {
            texture = label->picture();
        }
        const Affine world = node->nodeToWorldTransform();
        const Size size = node->contentSize();
        const Vec2 corners[4] = {world.apply({0, size.height}),
                                 world.apply({size.width, size.height}),
                                 world.apply({size.width, 0}), world.apply({0, 0})};
        const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // Labels' pictures hold their colour, and the icons are untinted.
        const SDL_Color color{255, 255, 255, 255};
        Quad q{texture->sdlTexture(renderer->painter().context()), {}};
        for (int i = 0; i < 4; ++i) {
            q.v[i] = {{corners[i].x, kHeight - corners[i].y}, color, uv[i]};
        }
        quads.push_back(q);
    }
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    for (auto _ : state) {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        for (const Quad& q : quads) {
            SDL_RenderGeometry(sdl, q.texture, q.v, 4, kIndices, 6);
        }
        SDL_RenderFlush(sdl);
    }
    state.counters["drawCalls"] = static_cast<double>(quads.size());
}

// The floor for the same scene: every picture through SDL_RenderCopyF at the rectangle it
// covers on screen (the icons shrunk, the labels pixel for pixel).
void BM_RawCopyFrame(benchmark::State& state) {
    auto renderer = makeRenderer();
    auto scene = makeScene(0);
    renderer->drawFrame(*scene);
    SDL_Renderer* sdl = renderer->painter().sdlRenderer();

    struct Copy {
        SDL_Texture* texture;
        SDL_FRect dest;
    };
    std::vector<Copy> copies;
    for (const NodePtr& node : scene->children()) {
        TexturePtr texture;
        if (auto* sprite = dynamic_cast<Sprite*>(node.get())) {
            texture = sprite->texture();
        } else if (auto* label = dynamic_cast<Label*>(node.get())) {
            texture = label->picture();
        }
        const Rect box = node->boundingBox();
        SDL_Texture* gpu = texture->sdlTexture(renderer->painter().context());
        copies.push_back(
            {gpu, {box.minX(), kHeight - box.maxY(), box.size.width, box.size.height}});
    }
    for (auto _ : state) {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        for (const Copy& c : copies) {
            SDL_RenderCopyF(sdl, c.texture, nullptr, &c.dest);
        }
        SDL_RenderPresent(sdl);
    }
    state.counters["drawCalls"] = static_cast<double>(copies.size());
}

// --- The lobby frame --------------------------------------------------------------------

constexpr int kLobbyCards = 200;
constexpr int kLobbyListCards = 2000;
constexpr int kLobbyLabels = 50;
constexpr int kLobbyFrames = 300;
constexpr int kLobbyRepetitions = 5;
constexpr int kCardWidth = 180;
constexpr int kCardHeight = 205;
constexpr Color4B kLobbyBackground{0xFF, 0xF4, 0xE6, 0xFF};
constexpr Color3B kLabelColor{0x7A, 0x3E, 0x2B};
constexpr const char* kCardPicture = "Bench/LobbyCard.png";
// Frames and pixels: the two must agree to within this many levels on every channel.
constexpr int kLevels = 2;

int floorMod(int a, int m) {
    const int r = a % m;
    return r < 0 ? r + m : r;
}

// Top-left corners in pixels, y counted down from the top of the output. The grid of cards
// scrolls up 3 pixels a frame, wrapping every 100 rows; the labels drift right 2 a frame.
SDL_Point cardCorner(int i, int frame) {
    return {130 + 310 * (i % 2), floorMod(20 + 225 * (i / 2) - 3 * frame + 225, 22500) - 225};
}
SDL_Point labelCorner(int i, int frame) {  // i = 1 .. 50
    return {floorMod(97 * i + 2 * frame, 970) - 220, 30 + 26 * i};
}
std::string labelText(int i) {
    return "抓娃娃 " + std::to_string(i) + "/次";
}

std::string cardPath() {
    for (const std::string& folder : TextureCache::packagedFolders()) {
        const std::string path = folder + "/" + kCardPicture;
        if (SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb")) {
            SDL_RWclose(file);
            return path;
        }
    }
    throw std::runtime_error(std::string("no ") + kCardPicture + " in the resource folders");
}

// A bare loop over SDL: pictures made once (the card read from its file, each label's text
// drawn once by SDL_ttf in its colour), then every frame a clear, one SDL_RenderCopy per
// card and label, and present.
class LobbyFloor {
  public:
    LobbyFloor() {
        target_ = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
        sdl_ = target_ ? SDL_CreateSoftwareRenderer(target_) : nullptr;
        if (sdl_ == nullptr) {
            throw std::runtime_error(std::string("no software renderer: ") + SDL_GetError());
        }
        SDL_Surface* card = IMG_Load(cardPath().c_str());
        if (card == nullptr) {
            throw std::runtime_error(std::string("cannot read the card: ") + IMG_GetError());
        }
        card_ = upload(card);
        TTF_Font* font = FontLibrary::shared().font(24);
        const SDL_Color color{kLabelColor.r, kLabelColor.g, kLabelColor.b, 255};
        for (int i = 1; i <= kLobbyLabels; ++i) {
            SDL_Surface* text = TTF_RenderUTF8_Blended(font, labelText(i).c_str(), color);
            if (text == nullptr) {
                throw std::runtime_error(std::string("cannot draw a label: ") + TTF_GetError());
            }
            labelSizes_.push_back({text->w, text->h});
            labels_.push_back(upload(text));
        }
    }
    ~LobbyFloor() {
        for (SDL_Texture* t : labels_) {
            SDL_DestroyTexture(t);
        }
        SDL_DestroyTexture(card_);
        SDL_DestroyRenderer(sdl_);
        SDL_FreeSurface(target_);
    }
    LobbyFloor(const LobbyFloor&) = delete;
    LobbyFloor& operator=(const LobbyFloor&) = delete;

    void frame(int n) {
        const Color4B c = kLobbyBackground;
        SDL_SetRenderDrawColor(sdl_, c.r, c.g, c.b, c.a);
        SDL_RenderClear(sdl_);
        for (int i = 0; i < kLobbyCards; ++i) {
            const SDL_Point p = cardCorner(i, n);
            const SDL_Rect dest{p.x, p.y, kCardWidth, kCardHeight};
            SDL_RenderCopy(sdl_, card_, nullptr, &dest);
        }
        for (int i = 1; i <= kLobbyLabels; ++i) {
            const SDL_Point p = labelCorner(i, n);
            const SDL_Rect dest{p.x, p.y, labelSizes_[i - 1].x, labelSizes_[i - 1].y};
            SDL_RenderCopy(sdl_, labels_[i - 1], nullptr, &dest);
        }
        SDL_RenderPresent(sdl_);
    }
    const SDL_Surface& pixels() const { return *target_; }

  private:
    SDL_Texture* upload(SDL_Surface* surface) {
        SDL_Texture* texture = SDL_CreateTextureFromSurface(sdl_, surface);
        SDL_FreeSurface(surface);
        if (texture == nullptr) {
            throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
        }
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        return texture;
    }

    SDL_Surface* target_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    SDL_Texture* card_ = nullptr;
    std::vector<SDL_Texture*> labels_;
    std::vector<SDL_Point> labelSizes_;
};

// A list clips what it holds to its own rectangle, as the app's lists do.
class ClippingNode : public Node {
  public:
    std::optional<Rect> clipRect() const override { return Rect({0, 0}, contentSize()); }
};

// The same frame through the engine: Sprites and Labels under one root, every position set
// each frame, then renderFrame. With `listCards` above 200, the cards sit in a clipping
// list of that many whose rows past the 200th lie below the scrolling band, out of view,
// where a list leaves the rows nobody has scrolled to.
class LobbyEngine {
  public:
    // `window`: drawn into a window by SDL's accelerated renderer instead of off-screen.
    explicit LobbyEngine(int listCards = kLobbyCards, bool window = false) {
        Renderer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.designSize = Size(kWidth, kHeight);
        options.clearColor = kLobbyBackground;
        options.resizable = false;
        options.choice = RendererChoice::accelerated;
        renderer_ = window ? Renderer::createWindow(options) : Renderer::createHeadless(options);
        root_ = Node::create();
        Node* cardParent = root_.get();
        if (listCards > kLobbyCards) {
            auto list = std::make_shared<ClippingNode>();
            list->setContentSize(Size(kWidth, kHeight));
            root_->addChild(list);
            cardParent = list.get();
        }
        PictureFramePtr card = TextureCache::shared().frame(kCardPicture);
        for (int i = 0; i < listCards; ++i) {
            auto sprite = Sprite::create();
            sprite->setFrame(card);
            sprite->setAnchorPoint({0, 1});  // placed by its top-left corner
            cardParent->addChild(sprite);
            if (i < kLobbyCards) {
                cards_.push_back(sprite.get());
            } else {
                const int row = (i - kLobbyCards) / 2;
                sprite->setPosition(130.0f + 310.0f * (i % 2), -225.0f * (row + 1));
            }
        }
        for (int i = 1; i <= kLobbyLabels; ++i) {
            auto label = Label::create(labelText(i), 24);
            label->setColor(kLabelColor);
            label->setAnchorPoint({0, 1});
            root_->addChild(label);
            labels_.push_back(label.get());
        }
    }

    void frame(int n) {
        for (int i = 0; i < kLobbyCards; ++i) {
            const SDL_Point p = cardCorner(i, n);
            cards_[i]->setPosition(static_cast<float>(p.x), static_cast<float>(kHeight - p.y));
        }
        for (int i = 1; i <= kLobbyLabels; ++i) {
            const SDL_Point p = labelCorner(i, n);
            labels_[i - 1]->setPosition(static_cast<float>(p.x), static_cast<float>(kHeight - p.y));
        }
        renderer_->renderFrame(*root_);
    }
    Renderer& renderer() { return *renderer_; }

  private:
    std::unique_ptr<Renderer> renderer_;
    NodePtr root_;
    std::vector<Node*> cards_;
    std::vector<Node*> labels_;
};

// The first frame that differs between the floor and the engine by more than kLevels, as
// a sentence; nothing when every checked frame matches.
std::optional<std::string> compareWithFloor(LobbyFloor& floor, LobbyEngine& engine) {
    for (int n : {0, 1, 74, 150, 299}) {
        floor.frame(n);
        engine.frame(n);
        const SDL_Surface& expected = floor.pixels();
        const TexturePtr actual = engine.renderer().readFrame();
        for (int y = 0; y < kHeight; ++y) {
            const auto* row = static_cast<const uint8_t*>(expected.pixels) + y * expected.pitch;
            for (int x = 0; x < kWidth; ++x) {
                const Color4B got = actual->pixelAt(x, y);
                const uint8_t* want = row + x * 4;
                if (std::abs(got.r - want[0]) > kLevels || std::abs(got.g - want[1]) > kLevels ||
                    std::abs(got.b - want[2]) > kLevels || std::abs(got.a - want[3]) > kLevels) {
                    return "frame " + std::to_string(n) + " differs from the floor at (" +
                           std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
    }
    return std::nullopt;
}

void BM_LobbyFloor(benchmark::State& state) {
    LobbyFloor floor;
    floor.frame(0);
    int n = 0;
    for (auto _ : state) {
        floor.frame(n++ % kLobbyFrames);
    }
}

void lobbyEngine(benchmark::State& state, int listCards) {
    LobbyEngine engine(listCards);
    {
        LobbyFloor floor;
        if (auto difference = compareWithFloor(floor, engine)) {
            state.SkipWithError(difference->c_str());
            return;
        }
    }
    engine.frame(0);
    int n = 0;
    for (auto _ : state) {
        engine.frame(n++ % kLobbyFrames);
    }
    state.counters["drawCalls"] = engine.renderer().painter().drawCalls();
}

void BM_LobbyEngine(benchmark::State& state) {
    lobbyEngine(state, kLobbyCards);
}

#ifdef __EMSCRIPTEN__
// In the browser, the same frame through SDL's WebGL renderer (opengles2) into the page's
// canvas. WebGL runs its commands on the browser's GPU side, later; reading one pixel back
// waits for all of a frame's, so what is timed is the whole frame, not only handing it over.
void waitForGpu() {
    unsigned char pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel[0]);
}

void BM_LobbyEngineWebGl(benchmark::State& state) {
    LobbyEngine engine(kLobbyCards, true);
    if (engine.renderer().rendererName() != "opengles2") {
        state.SkipWithError(
            ("the window's renderer is " + engine.renderer().rendererName() + ", not opengles2")
                .c_str());
        return;
    }
    {
        LobbyFloor floor;
        if (auto difference = compareWithFloor(floor, engine)) {
            state.SkipWithError(difference->c_str());
            return;
        }
    }
    engine.frame(0);
    waitForGpu();
    int n = 0;
    for (auto _ : state) {
        engine.frame(n++ % kLobbyFrames);
        waitForGpu();
    }
    state.counters["drawCalls"] = engine.renderer().painter().drawCalls();
}
#endif
void BM_LobbyEngineList2000(benchmark::State& state) {
    lobbyEngine(state, kLobbyListCards);
}

// What every frame pays before drawing anything: clearing the screen.
void BM_RawClear(benchmark::State& state) {
    auto renderer = makeRenderer();
    SDL_Renderer* sdl = renderer->painter().sdlRenderer();
    for (auto _ : state) {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        SDL_RenderFlush(sdl);
    }
}

BENCHMARK(BM_RawClear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawGeometryFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCopyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrame200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrame2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTraversalAllCulled)->Unit(benchmark::kMicrosecond);
// 300 frames a repetition: one pass of the scroll, each frame at its own position.
BENCHMARK(BM_LobbyFloor)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kLobbyFrames)
    ->Repetitions(kLobbyRepetitions);
BENCHMARK(BM_LobbyEngine)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kLobbyFrames)
    ->Repetitions(kLobbyRepetitions);
BENCHMARK(BM_LobbyEngineList2000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kLobbyFrames)
    ->Repetitions(kLobbyRepetitions);
#ifdef __EMSCRIPTEN__
BENCHMARK(BM_LobbyEngineWebGl)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kLobbyFrames)
    ->Repetitions(kLobbyRepetitions);
#endif

}  // namespace
}  // namespace pelora

int main(int argc, char** argv) {
    return pelora::bench::runWithRatios(
        argc, argv,
        {{"engine / raw (200 sprites + 50 labels)", "BM_EngineFrame200", "BM_RawCopyFrame"},
         {"2,000 sprites (200 visible) / 200 sprites", "BM_EngineFrame2000", "BM_EngineFrame200"},
         {"lobby frame, engine / floor", "BM_LobbyEngine", "BM_LobbyFloor"},
         {"lobby frame, 2,000-card list / 200-card scene", "BM_LobbyEngineList2000",
          "BM_LobbyEngine"}},
        [](const pelora::bench::RatioReporter& times) {
            // Every benchmark here reports in microseconds.
            const double clear = times.timeOf("BM_RawClear");
            const double culled = times.timeOf("BM_EngineTraversalAllCulled");
            if (clear > 0 && culled > 0)
                std::printf("traversal of 2,050 culled nodes beyond the clear: %.0f us\n",
                            culled - clear);
        });
}
