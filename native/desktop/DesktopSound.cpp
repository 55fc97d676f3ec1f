/*
 * Plays effects and one background track, opening the audio device only when a sound is switched
 * on and its file has been found. A play request passes the settings' switch, then the file
 * lookup, then the device, and stops quietly at the first that fails. Effects stay loaded in a
 * cache by file, while the music slot holds a single track that the next one replaces.
 */
#include "native/desktop/DesktopSound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <filesystem>

#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"

namespace pelora {

DesktopSound::DesktopSound(Resolver resolver, const Preferences* preferences)
    : resolver_(std::move(resolver)), preferences_(preferences) {}

DesktopSound::~DesktopSound() {
    // Nothing is loaded before the device is open, so there is nothing to free otherwise. Playback
    // is halted before the sounds are freed, and they are freed before the mixer closes.
    if (device_ != Device::Open) {
        return;
    }
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    if (music_) {
        Mix_FreeMusic(music_);
    }
    for (auto& [file, chunk] : effects_) {
        Mix_FreeChunk(chunk);
    }
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::optional<std::string> DesktopSound::resolve(std::string_view path) const {
    if (!resolver_) {
        return std::nullopt;
    }
    if (auto file = resolver_(path)) {
        return file;
    }
    const std::filesystem::path name(path);
    // For "sound/click.mp3" this asks for "sound/click.ogg", then "sound/click.wav".
    for (const char* extension : {".ogg", ".wav"}) {
        std::filesystem::path other = name;
        other.replace_extension(extension);
        if (auto file = resolver_(other.generic_string())) {
            return file;
        }
    }
    return std::nullopt;
}

bool DesktopSound::switchedOn(bool music) const {
    if (!preferences_) {
        return true;
    }
    return preferences_->getBool(music ? "musicSwitcher" : "effectSwitcher", true);
}

bool DesktopSound::openDevice() {
    if (device_ != Device::Untried) {
        return device_ == Device::Open;
    }
    // Recorded before the attempt, so each failing return below leaves it in place and the device
    // is not tried again for this object's life.
    device_ = Device::Missing;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        logLine(std::string("sound: no audio, playing silently: ") + SDL_GetError());
        return false;
    }
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        logLine(std::string("sound: no audio device, playing silently: ") + Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    Mix_Init(MIX_INIT_OGG | MIX_INIT_MP3);
    device_ = Device::Open;
    return true;
}

// The cache owns the chunks until destruction, since a channel may still be playing one. A failed
// load is not cached, so the next request reads the file again.
Mix_Chunk* DesktopSound::effect(const std::string& file) {
    if (auto it = effects_.find(file); it != effects_.end()) {
        return it->second;
    }
    Mix_Chunk* chunk = Mix_LoadWAV(file.c_str());
    if (!chunk) {
        return nullptr;
    }
    effects_.emplace(file, chunk);
    return chunk;
}

void DesktopSound::play(std::string_view path, bool loop, bool music) {
    if (!switchedOn(music)) {
        return;
    }
    const std::optional<std::string> file = resolve(path);
    if (!file) {
        // emplace reports true only for a new key, which limits the log to one line per name.
        if (reported_.emplace(std::string(path), true).second) {
            logLine("sound: no file for " + std::string(path));
        }
        return;
    }
    if (!openDevice()) {
        return;
    }
    if (music) {
        Mix_HaltMusic();
        if (music_) {
            Mix_FreeMusic(music_);
        }
        music_ = Mix_LoadMUS(file->c_str());
        // The mixer counts differently for music and channels: 1 plays a track once, whereas 0
        // plays an effect once; -1 repeats either without end.
        if (!music_ || Mix_PlayMusic(music_, loop ? -1 : 1) != 0) {
            logLine("sound: cannot play " + *file + ": " + Mix_GetError());
            return;
        }
        ++started_;
        return;
    }
    Mix_Chunk* chunk = effect(*file);
    if (!chunk) {
        if (reported_.emplace(*file, true).second) {
            logLine("sound: cannot read " + *file + ": " + Mix_GetError());
        }
        return;
    }
    // No free channel means many effects at once; dropping one more is what a phone does too.
    if (Mix_PlayChannel(-1, chunk, loop ? -1 : 0) >= 0) {
        ++started_;
    }
}

void DesktopSound::stopBackgroundMusic() {
    if (device_ == Device::Open) {
        // The track stays loaded after the halt; the next track or the destructor frees it.
        Mix_HaltMusic();
    }
}

bool DesktopSound::isMusicPlaying() const {
    return device_ == Device::Open && Mix_PlayingMusic() != 0;
}

}  // namespace pelora
