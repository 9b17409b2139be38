// The real mixer on SDL's disk audio driver: what it plays is recorded to a
// file and measured.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "battle/arena.hpp"
#include "shell/audio.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"

namespace fs = std::filesystem;
using namespace lumarch;
using namespace std::chrono_literals;

namespace {

const fs::path AUDIO = LUMARCH_AUDIO_DIR;

// One recording: the disk driver writes the mix, 4 bytes a frame, in real time.
class Recording {
 public:
  Recording() {
    static int n = 0;
    file_ = fs::temp_directory_path() /
            ("lumarch-mix-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
  }
  ~Recording() { fs::remove(file_); }
  // Frames recorded so far: a mark in the timeline.
  std::size_t mark() const {
    std::error_code ec;
    return static_cast<std::size_t>(fs::file_size(file_, ec) / 4);
  }
  // Root mean square of one channel (0 left, 1 right, 2 both) between two marks, as a fraction of full scale.
  double rms(std::size_t from, std::size_t to, int channel = 2) const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * 4));
    std::vector<std::int16_t> pcm((to - from) * 2);
    in.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      if (channel != 2 && static_cast<int>(i % 2) != channel) continue;
      sum += double(pcm[i]) * pcm[i];
      ++n;
    }
    return n ? std::sqrt(sum / n) / 32768.0 : 0;
  }

 private:
  fs::path file_;
};

// RMS of a WAV file's samples over its first `seconds`, as a fraction of full scale.
double wav_rms(const fs::path& wav, double seconds) {
  std::ifstream in(wav, std::ios::binary);
  in.seekg(44);
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * 44100) * 2);
  in.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  double sum = 0;
  for (std::int16_t s : pcm) sum += double(s) * s;
  return std::sqrt(sum / pcm.size()) / 32768.0;
}

// Keeps the mixer's music volume current while time passes.
void run(Mixer& m, std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    m.tick();
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

TEST(Mixer, MusicPlaysAtItsLevelAndPauseSilencesEverything) {
  Recording rec;
  Mixer m(1.0, 0.8, AUDIO);
  m.play();
  run(m, 300ms);
  const std::size_t a = rec.mark();
  run(m, 1500ms);
  const std::size_t b = rec.mark();
  const double expected = wav_rms(AUDIO / "neon-circuit.wav", 2.0) * Mixer::MUSIC_LEVEL;
  const double heard = rec.rms(a, b);
  EXPECT_GT(heard, 0.6 * expected);
  EXPECT_LT(heard, 1.4 * expected);

  m.pause();
  run(m, 150ms);
  const std::size_t c = rec.mark();
  run(m, 300ms);
  EXPECT_EQ(rec.rms(c, rec.mark()), 0);
  m.close();
}

TEST(Mixer, EffectsPanAndDuckTheMusic) {
  {
    Recording rec;
    Mixer m(0.0, 1.0, AUDIO);  // music silent: only the effect is heard
    m.play();
    run(m, 100ms);
    const std::size_t a = rec.mark();
    m.effect("explosion", 0.62, -0.8, 2);
    run(m, 900ms);
    const std::size_t b = rec.mark();
    const double left = rec.rms(a, b, 0), right = rec.rms(a, b, 1);
    EXPECT_GT(left, 0.002);
    EXPECT_GT(left, 3 * right);
    m.close();
  }
  // The same stretch of music twice, the second time with silent priority-3 effects ducking it.
  double level[2];
  for (int ducked = 0; ducked < 2; ++ducked) {
    Recording rec;
    Mixer m(1.0, 0.0, AUDIO);
    m.play();
    run(m, 300ms);
    const std::size_t a = rec.mark();
    for (int i = 0; i < 4; ++i) {
      if (ducked) m.effect("ready", 0.4, 0, 3);
      run(m, 300ms);
    }
    level[ducked] = rec.rms(a, rec.mark());
    m.close();
  }
  const double ratio = level[1] / level[0];
  std::printf("ducked music: %.3f of its level\n", ratio);
  EXPECT_GT(ratio, Mixer::DUCK_LEVEL - 0.1);
  EXPECT_LT(ratio, Mixer::DUCK_LEVEL + 0.1);
}

TEST(Mixer, VoicesAreStolenByPriorityThenAge) {
  Recording rec;
  double now = 0;
  Mixer m(0.0, 0.5, AUDIO, [&] { return now; });
  m.play();
  for (int i = 0; i < 8; ++i) {
    now = i;
    m.effect("boss", 0.4, 0, 3);  // long own hits fill every voice
  }
  now = 10;
  m.effect("shot", 0.11, 0.5, 0);  // a distant shot is dropped
  for (const auto& v : m.voices()) EXPECT_EQ(v.priority, 3);
  m.effect("explosion", 0.58, 0, 4);  // an own explosion takes the oldest voice
  EXPECT_EQ(m.voices()[0].priority, 4);
  EXPECT_EQ(m.voices()[0].started, 10);
  EXPECT_EQ(m.voices()[1].priority, 3);
  EXPECT_EQ(m.duck_until(), 10 + Mixer::DUCK_SECONDS);
  m.close();
}

TEST(Mixer, AMissingSampleIsSilent) {
  const fs::path only_music = fs::temp_directory_path() / ("lumarch-audio-" + std::to_string(::getpid()));
  fs::create_directories(only_music);
  fs::copy_file(AUDIO / "neon-circuit.wav", only_music / "neon-circuit.wav",
                fs::copy_options::overwrite_existing);
  {
    Recording rec;
    Mixer m(0.0, 1.0, only_music);
    m.play();
    const std::size_t a = rec.mark();
    m.effect("shot", 0.5, 0, 1);
    run(m, 400ms);
    EXPECT_EQ(rec.rms(a, rec.mark()), 0);
    m.close();
  }
  fs::remove_all(only_music);
}

TEST(Mixer, ADeviceFailureMeansOneLogLineAndSilence) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  const fs::path dir = fs::temp_directory_path() / ("lumarch-mixfail-" + std::to_string(::getpid()));
  Settings settings(dir / "settings.json");
  std::ostringstream out;
  audio_log()->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  Soundtrack sound(settings, [](double music, double effects) -> std::unique_ptr<AudioMixer> {
    return std::make_unique<Mixer>(music, effects, AUDIO);
  });
  Arena arena(16.0 / 9, 1);
  arena.player_id = arena.ships[0]->id;
  sound.play(arena);
  EXPECT_TRUE(sound.failed());
  EXPECT_EQ(sound.mixer(), nullptr);
  sound.play(arena);
  const std::string text = out.str();
  EXPECT_NE(text.find("Audio unavailable; continuing silently"), std::string::npos);
  EXPECT_EQ(text.find("Audio unavailable"), text.rfind("Audio unavailable"));  // once
  audio_log()->sinks().pop_back();
  fs::remove_all(dir);
}

namespace {

struct BattleSound {
  double level = 0;  // RMS of the recording, fraction of full scale
  int events = 0;
  double seconds = 0;
};

// Three seconds of a piloted battle (seed 417, 14 s in) through the real mixer.
BattleSound record_battle(double music_volume) {
  Recording rec;
  const fs::path dir = fs::temp_directory_path() / ("lumarch-mixbattle-" + std::to_string(::getpid()));
  Settings settings(dir / "settings.json");
  settings.preferences().music_volume = {music_volume};
  Soundtrack sound(settings, [](double music, double effects) -> std::unique_ptr<AudioMixer> {
    return std::make_unique<Mixer>(music, effects, AUDIO);
  });
  Arena arena(16.0 / 9, 417);
  for (int i = 0; i < 1680; ++i) arena.step(STEP);
  arena.pointer = {0.5, 0.5};
  EXPECT_TRUE(arena.take_control());
  sound.play(arena);
  EXPECT_NE(sound.mixer(), nullptr);
  BattleSound out;
  const std::size_t start = rec.mark();
  for (int frame = 0; frame < 180; ++frame) {  // 60 frames a second
    const ShipPtr listener = arena.player_ship();
    arena.advance(1.0 / 60);
    out.events += static_cast<int>(arena.audio_events.size());
    sound.update(arena, listener);
    sound.tick();
    std::this_thread::sleep_for(std::chrono::microseconds(16667));
  }
  const std::size_t end = rec.mark();
  sound.close();
  out.level = rec.rms(start, end);
  out.seconds = double(end - start) / 44100;
  fs::remove_all(dir);
  return out;
}

}  // namespace

TEST(Mixer, APilotedBattleSoundsThroughTheRealMixer) {
  const BattleSound full = record_battle(0.65);
  const BattleSound effects_only = record_battle(0.0);
  const double music = wav_rms(AUDIO / "neon-circuit.wav", 3.0) * Mixer::MUSIC_LEVEL * 0.65;
  std::printf(
      "battle recording %.2f s: rms %.4f with music, %.4f effects alone (music alone about %.4f), %d "
      "events\n",
      full.seconds, full.level, effects_only.level, music, full.events);
  EXPECT_EQ(full.events, effects_only.events);  // the same battle both times
  EXPECT_GT(full.events, 0);
  EXPECT_GT(effects_only.level, 0.001);
  EXPECT_GT(full.level, effects_only.level);
  EXPECT_GT(full.level, 0.5 * music);
}
