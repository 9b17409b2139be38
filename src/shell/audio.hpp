// Sound while a ship is piloted: the mixer that owns the audio device, and the
// director that turns the battle's sound events into effects.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "battle/arena.hpp"

struct Mix_Chunk;

namespace lumarch {

class Settings;

using MonotonicClock = std::function<double()>;
// Seconds on the steady clock.
double monotonic_seconds();

// What the director needs of a mixer; `Mixer` is the real one.
class AudioMixer {
 public:
  virtual ~AudioMixer() = default;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void close() = 0;
  virtual void fade_music() = 0;
  virtual void effect(const std::string& kind, double gain = 0.35, double pan = 0, int priority = 1) = 0;
  virtual void tick() = 0;
  virtual bool active() const = 0;
};

// The audio device: music on channel 0 and eight effect voices on channels 1-8.
class Mixer final : public AudioMixer {
 public:
  static constexpr int FREQUENCY = 44100;
  static constexpr int CHANNELS = 9;
  static constexpr int BUFFER_FRAMES = 1024;
  static constexpr double MUSIC_LEVEL = 0.4;
  static constexpr double DUCK_LEVEL = 0.68;
  static constexpr double DUCK_SECONDS = 0.35;

  // Opens the device and loads every sample of `audio_folder`; throws
  // std::runtime_error with the library's message on any failure.
  Mixer(double music_volume = 0.65, double effects_volume = 0.8,
        std::filesystem::path audio_folder = default_audio_folder(),
        MonotonicClock clock = monotonic_seconds);
  ~Mixer() override;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  void play() override;
  void pause() override;
  void close() override;
  void fade_music() override;
  void effect(const std::string& kind, double gain = 0.35, double pan = 0, int priority = 1) override;
  void tick() override;
  bool active() const override { return active_; }

  struct Voice {
    int channel;
    int priority = 0;
    double started = 0;
  };
  const std::array<Voice, 8>& voices() const { return voices_; }
  double duck_until() const { return duck_until_; }

  // "assets/audio" beside the running program.
  static std::filesystem::path default_audio_folder();

 private:
  void release();

  Mix_Chunk* music_ = nullptr;
  std::map<std::string, Mix_Chunk*> effects_;
  static constexpr int score_ = 0;
  std::array<Voice, 8> voices_;
  double music_volume_, effects_volume_;
  bool active_ = false;
  double music_target_ = 1;
  double duck_until_ = 0;
  bool open_ = false;
  MonotonicClock clock_;
};

using MixerFactory = std::function<std::unique_ptr<AudioMixer>(double music_volume, double effects_volume)>;

// The director between the battle and the mixer.
class Soundtrack {
 public:
  static constexpr double DEATH_TAIL = 0.68;

  explicit Soundtrack(Settings& settings, MixerFactory factory = {},
                      MonotonicClock clock = monotonic_seconds);

  void play(Arena& arena);
  void pause();
  void handoff();
  void close();
  void toggle_muted();
  // After each advance of `arena`; `listener` is its piloted ship as it was before the advance.
  void update(Arena& arena, const ShipPtr& listener);
  void tick();

  AudioMixer* mixer() const { return mixer_.get(); }
  bool failed() const { return failed_; }
  std::optional<double> tail_until() const { return tail_until_; }

 private:
  bool muted() const;

  Settings& settings_;
  MixerFactory factory_;
  MonotonicClock clock_;
  std::unique_ptr<AudioMixer> mixer_;
  const Arena* arena_ = nullptr;
  std::optional<int> last_player_;
  // When each kind of event may sound again, for the pilot's ship (true) and for the others.
  std::map<std::pair<SoundKind, bool>, double> cooldowns_;
  std::optional<double> tail_until_;
  bool failed_ = false;
};

}  // namespace lumarch
