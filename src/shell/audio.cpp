/*
 * Plays a battle's sound in two layers: a director that decides what the pilot hears, and a mixer
 * that owns the device. Soundtrack::play creates the mixer when first needed and binds the
 * director to one arena; update then drains that arena's events and passes those loud enough and
 * off cooldown to Mixer::effect. Both tick methods need regular calls, one to end the tail after a
 * death, the other to lift the music after ducking. If audio fails to start, the game stays silent
 * until close or toggle_muted clears the failure.
 */
#include "shell/audio.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "base/utf8_text.hpp"
#include "shell/assets.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"

namespace fs = std::filesystem;

namespace lumarch {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- Mixer

fs::path Mixer::default_audio_folder() {
  return asset_folder() / "audio";
}

Mixer::Mixer(double music_volume, double effects_volume, fs::path audio_folder, MonotonicClock clock)
    : voices_{{{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}},
      music_volume_(music_volume),
      effects_volume_(effects_volume),
      clock_(std::move(clock)) {
  // The program's own handlers end it on SIGTERM, SIGINT and SIGHUP; SDL's would
  // turn them into events nobody reads, and a log-out would leave us running.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) throw std::runtime_error(SDL_GetError());
  if (Mix_OpenAudio(FREQUENCY, AUDIO_S16SYS, 2, BUFFER_FRAMES) != 0) {
    // Copied before the subsystem shuts down, which could replace the message. open_ is still
    // false, so this path undoes the initialisation itself.
    const std::string error = Mix_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw std::runtime_error(error);
  }
  open_ = true;
  // All channels reserved: the library never picks one by itself.
  Mix_AllocateChannels(CHANNELS);
  Mix_ReserveChannels(CHANNELS);
  // A constructor that throws never reaches its destructor, so the catch below closes the device
  // and frees the samples already loaded.
  try {
    const fs::path music_path = audio_folder / "neon-circuit.wav";
    music_ = Mix_LoadWAV(path_to_utf8(music_path).c_str());
    if (!music_) throw std::runtime_error(std::string(Mix_GetError()));
    for (const auto& entry : fs::directory_iterator(audio_folder)) {
      if (entry.path().extension() != ".wav" || entry.path().filename() == "neon-circuit.wav") continue;
      Mix_Chunk* chunk = Mix_LoadWAV(path_to_utf8(entry.path()).c_str());
      if (!chunk) throw std::runtime_error(std::string(Mix_GetError()));
      effects_[entry.path().stem().string()] = chunk;
    }
  } catch (...) {
    release();
    throw;
  }
}

Mixer::~Mixer() {
  release();
}

// Can be repeated, as the destructor does after close: open_ guards the device and freed pointers
// are cleared. Channels halt first, so none still plays a chunk being freed.
void Mixer::release() {
  if (open_) {
    Mix_HaltChannel(-1);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    open_ = false;
  }
  if (music_) Mix_FreeChunk(music_);
  music_ = nullptr;
  for (auto& [name, chunk] : effects_) Mix_FreeChunk(chunk);
  effects_.clear();
  active_ = false;
}

// A second call while active leaves the music running. At the default volume of 0.65 the channel
// gets 128 * 0.4 * 0.65 = 33.28, rounded to 33.
void Mixer::play() {
  if (active_ || !open_) return;
  active_ = true;
  music_target_ = 1;
  Mix_Volume(score_, static_cast<int>(std::lround(MIX_MAX_VOLUME * MUSIC_LEVEL * music_volume_)));
  Mix_FadeInChannel(score_, music_, -1, 120);
}

void Mixer::pause() {
  if (open_) Mix_HaltChannel(-1);
  active_ = false;
}

void Mixer::close() {
  pause();
  release();
}

// active_ stays true, so effects still sound while the music fades; the zero target keeps tick
// from touching the volume.
void Mixer::fade_music() {
  music_target_ = 0;
  if (open_) Mix_FadeOutChannel(score_, 300);
}

void Mixer::effect(const std::string& kind, double gain, double pan, int priority) {
  if (!active_) return;
  const auto sample = effects_.find(kind);
  if (sample == effects_.end()) return;

  // A free voice, else the least important and oldest one, unless it matters more.
  Voice* voice = nullptr;
  for (Voice& v : voices_)
    if (!Mix_Playing(v.channel)) {
      voice = &v;
      break;
    }
  if (!voice) {
    for (Voice& v : voices_)
      if (!voice || v.priority < voice->priority ||
          (v.priority == voice->priority && v.started < voice->started))
        voice = &v;
    // The new sound is dropped only if even the least important voice outranks it; on a tie the
    // oldest gives way.
    if (voice->priority > priority) return;
  }

  // Equal-power panning.
  const double theta = (clamp(pan, -0.8, 0.8) + 1) * std::numbers::pi / 4;
  // Loudness goes into the two side levels. Gain 0.4 at effects volume 0.8 gives g = 0.048;
  // centred, that is 255 * 0.048 * 0.707 = 8.65, so 9 on each side.
  const double g = clamp(gain, 0, 0.62) * 0.15 * effects_volume_;
  Mix_Volume(voice->channel, MIX_MAX_VOLUME);
  Mix_SetPanning(voice->channel, static_cast<Uint8>(std::lround(255 * g * std::cos(theta))),
                 static_cast<Uint8>(std::lround(255 * g * std::sin(theta))));
  Mix_PlayChannel(voice->channel, sample->second, 0);
  const double now = clock_();
  *voice = {voice->channel, priority, now};
  if (priority >= 3) duck_until_ = now + DUCK_SECONDS;
}

void Mixer::tick() {
  if (!active_ || music_target_ == 0) return;
  // Worked out afresh on each call, so a later duck only has to move duck_until_. The default
  // 33.28 becomes 22.63, set as 23.
  const double duck = clock_() < duck_until_ ? DUCK_LEVEL : 1.0;
  Mix_Volume(score_, static_cast<int>(std::lround(MIX_MAX_VOLUME * MUSIC_LEVEL * music_volume_ * duck)));
}

// ---------------------------------------------------------------- Soundtrack

namespace {

struct Sound {
  std::string sample;
  double gain;
  int priority;
  // Arena time before the same kind of event may sound again for the same side.
  double interval;
  double pan;
};

// The director's table: what an event sounds like, relative to the pilot.
std::optional<Sound> sound_for(const SoundEvent& e, bool mine, bool by_me, double nearby, double pan) {
  const std::string sample = name(e.kind);
  switch (e.kind) {
    case SoundKind::Pickup:
    case SoundKind::Ready:
    case SoundKind::Victory:
      if (!mine) return std::nullopt;
      return Sound{sample, 0.4, 3, 0.35, 0};
    case SoundKind::Boost:
      if (!mine) return std::nullopt;
      return Sound{sample, 0.32, 3, 0.35, 0};
    // These ignore distance and so carry across the whole arena; the narrowed pan reaches 0.3 at
    // most.
    case SoundKind::Boss:
    case SoundKind::Beam: return Sound{sample, 0.3, 4, 0.6, pan * 0.4};
    case SoundKind::BossDown: return Sound{name(SoundKind::Explosion), 0.56, 4, 0.6, pan * 0.4};
    case SoundKind::Explosion:
      if (mine) return Sound{sample, 0.58, 4, 0.12, 0};
      return Sound{sample, (0.26 + (by_me ? 0.12 : 0)) * nearby, 2, 0.12, pan};
    case SoundKind::Hit:
    case SoundKind::Shield:
      if (mine) return Sound{sample, 0.4, 3, 0.1, 0};
      return Sound{sample, (by_me ? 0.19 : 0.07) * nearby, 0, 0.18, pan};
    case SoundKind::Shot:
    case SoundKind::Fan:
    case SoundKind::Lance:
    case SoundKind::Missile: break;
  }
  if (mine) return Sound{sample, 0.34, 1, 0.07, 0};
  return Sound{sample, 0.11 * nearby, 0, 0.18, pan};
}

}  // namespace

Soundtrack::Soundtrack(Settings& settings, MixerFactory factory, MonotonicClock clock)
    : settings_(settings), factory_(std::move(factory)), clock_(std::move(clock)) {
  if (!factory_) {
    factory_ = [](double music, double effects) -> std::unique_ptr<AudioMixer> {
      return std::make_unique<Mixer>(music, effects);
    };
  }
}

bool Soundtrack::muted() const {
  return settings_.preferences().muted;
}

void Soundtrack::play(Arena& arena) {
  tail_until_.reset();
  const ShipPtr pilot = arena.player_ship();
  const std::optional<int> pilot_id = pilot ? std::optional<int>(pilot->id) : std::nullopt;
  // Noted before the muted check, so a helm taken in silence is not announced once sound returns.
  const bool helm_changed = arena_ != &arena || pilot_id != last_player_;
  arena_ = &arena;
  last_player_ = pilot_id;
  arena.audio_events.clear();
  if (muted() || failed_ || !pilot) return;
  try {
    if (!mixer_) {
      const Preferences& p = settings_.preferences();
      mixer_ = factory_(p.music_volume.value, p.effects_volume.value);
    }
    mixer_->play();
    if (helm_changed) mixer_->effect("ready", 0.33, 0, 3);
  } catch (const std::exception& e) {
    audio_log()->warn("Audio unavailable; continuing silently: {}", e.what());
    // Keeps later calls from trying the device again each time.
    failed_ = true;
    if (mixer_) {
      try {
        mixer_->close();
      } catch (...) {
      }
    }
    mixer_.reset();
  }
}

void Soundtrack::pause() {
  tail_until_.reset();
  if (mixer_) mixer_->pause();
}

// Without an arena, update discards events until the next play, which then counts as a change of
// helm. Cooldowns go too, since they hold the old arena's times.
void Soundtrack::handoff() {
  pause();
  arena_ = nullptr;
  last_player_.reset();
  cooldowns_.clear();
}

void Soundtrack::close() {
  handoff();
  if (mixer_) mixer_->close();
  mixer_.reset();
  failed_ = false;
}

// Unmuting starts nothing by itself; it lets the next play try the device again. If saving fails,
// the choice still holds in memory.
void Soundtrack::toggle_muted() {
  Preferences& p = settings_.preferences();
  p.muted = !p.muted;
  if (p.muted) pause();
  failed_ = false;
  try {
    settings_.save();
  } catch (const std::exception& e) {
    audio_log()->warn("Could not save sound preference: {}", e.what());
  }
}

void Soundtrack::update(Arena& arena, const ShipPtr& listener) {
  // Always drained, so nothing piles up or plays late.
  std::vector<SoundEvent> events(arena.audio_events.begin(), arena.audio_events.end());
  arena.audio_events.clear();
  if (&arena != arena_ || muted() || !mixer_ || !mixer_->active() || !listener) return;

  for (const SoundEvent& e : events) {
    const bool mine = e.ship == listener->id;
    const bool by_me = e.other == listener->id;
    const double distance = std::hypot(e.x - listener->x, e.y - listener->y);
    // Falls from 1 at the listener to 0 at 720 units. Half way it is 0.5 ^ 1.5 = 0.354, so an
    // explosion unrelated to the pilot plays at 0.26 * 0.354 = 0.092.
    const double nearby = std::pow(std::max(0.0, 1 - distance / 720), 1.5);
    const double pan = mine ? 0 : clamp((e.x - listener->x) / 650, -0.75, 0.75);
    const std::optional<Sound> s = sound_for(e, mine, by_me, nearby, pan);
    if (!s || s->gain < 0.018) continue;
    const auto key = std::make_pair(e.kind, mine);
    if (const auto c = cooldowns_.find(key); c != cooldowns_.end() && arena.time < c->second) continue;
    // Set before the mixer decides, so a sound refused a voice still starts its cooldown.
    cooldowns_[key] = arena.time + s->interval;
    mixer_->effect(s->sample, s->gain, s->pan, s->priority);
  }
  // The tail outlasts the 300 ms music fade, leaving the last effects time to ring before tick
  // hands off.
  if (!listener->alive) {
    mixer_->fade_music();
    tail_until_ = clock_() + DEATH_TAIL;
  }
}

void Soundtrack::tick() {
  if (tail_until_ && clock_() >= *tail_until_) handoff();
  if (mixer_) mixer_->tick();
}

}  // namespace lumarch
