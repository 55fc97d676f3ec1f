#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct Mix_Chunk;
typedef struct _Mix_Music Mix_Music;

namespace pelora {

class Preferences;

// Sound effects and the background track through SDL2_mixer. The audio device is opened on
// the first sound; a machine without one (or SDL_AUDIODRIVER=dummy) plays silently, and a
// sound file that is missing or unreadable is skipped with one log line, never an error.
class DesktopSound {
  public:
    // The file for a relative resource name, from the app's search folders.
    using Resolver = std::function<std::optional<std::string>(std::string_view name)>;

    // `preferences` holds the settings' switches `effectSwitcher` and `musicSwitcher`
    // (default on); it may be null, and then everything plays.
    DesktopSound(Resolver resolver, const Preferences* preferences);
    ~DesktopSound();
    DesktopSound(const DesktopSound&) = delete;
    DesktopSound& operator=(const DesktopSound&) = delete;

    // `music` plays `path` as the background track (replacing the one playing); otherwise it
    // is an effect. `loop` repeats until stopped.
    void play(std::string_view path, bool loop, bool music);
    void stopBackgroundMusic();

    // The file a sound name plays. The app names its sounds as the phone builds ship them
    // (".mp3"); the desktop build ships the same sounds as ".ogg" or ".wav" under the same
    // stem, tried in that order when the name itself is not found.
    std::optional<std::string> resolve(std::string_view path) const;

    // Whether the audio device is open (false before the first sound and on silent machines).
    bool hasDevice() const { return device_ == Device::Open; }
    // How many sounds were started, switched-off and silent ones excluded (for tests).
    int startedCount() const { return started_; }
    // Whether a background track is playing now (never on a machine without a device).
    bool isMusicPlaying() const;

  private:
    enum class Device { Untried, Open, Missing };

    bool openDevice();
    bool switchedOn(bool music) const;
    Mix_Chunk* effect(const std::string& file);

    Resolver resolver_;
    const Preferences* preferences_;
    Device device_ = Device::Untried;
    std::map<std::string, Mix_Chunk*, std::less<>> effects_;
    Mix_Music* music_ = nullptr;
    std::map<std::string, bool, std::less<>> reported_;
    int started_ = 0;
};

}  // namespace pelora
