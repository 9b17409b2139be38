// audio_synth: renders Lumarch's music loop and sound effects from code into WAV files.
//
//   audio_synth OUTPUT_FOLDER
//
// Every sound is synthesised here with a fixed-seed noise generator, so the same binary always
// writes byte-identical files and the repository never has to carry binary audio. Output is
// 44.1 kHz, 16-bit, stereo PCM.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr double kRate = kSampleRate;
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// ---------------------------------------------------------------------------------------------
// Buffers and small maths helpers

struct Frame {
  double l = 0.0;
  double r = 0.0;
};

struct Stereo {
  std::vector<double> l;
  std::vector<double> r;

  explicit Stereo(std::size_t frames = 0) : l(frames, 0.0), r(frames, 0.0) {}
  std::size_t frames() const { return l.size(); }
};

std::size_t frames_for(double seconds) {
  return static_cast<std::size_t>(std::llround(seconds * kRate));
}

double midi_hz(double note) {
  return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}
double cents(double amount) {
  return std::pow(2.0, amount / 1200.0);
}
double db_to_gain(double db) {
  return std::pow(10.0, db / 20.0);
}

// Equal-power pan, -1 = hard left, +1 = hard right.
Frame panned(double x, double pan) {
  const double angle = (pan + 1.0) * 0.25 * kPi;
  return {x * std::cos(angle), x * std::sin(angle)};
}

double smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// 0 -> 0, 1 -> 1 with zero slope at both ends: fades built from it never click.
double raised_cosine(double x) {
  return 0.5 - 0.5 * std::cos(kPi * std::clamp(x, 0.0, 1.0));
}

// Exponential sweep between two frequencies; equal steps sound equal to the ear.
double sweep(double from_hz, double to_hz, double progress) {
  return from_hz * std::pow(to_hz / from_hz, std::clamp(progress, 0.0, 1.0));
}

// xorshift64*: tiny, fast and identical on every platform, unlike std::random_device or the
// distribution classes whose output is implementation-defined.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}

  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double bipolar() { return 2.0 * uniform() - 1.0; }                          // [-1, 1)

 private:
  std::uint64_t state_;
};

// ---------------------------------------------------------------------------------------------
// Oscillators

// Smooths the step of a saw or square over one sample, which keeps high notes and fast sweeps
// from folding back as harsh aliasing.
double poly_blep(double phase, double step) {
  if (step <= 0.0) return 0.0;
  if (phase < step) {
    const double t = phase / step;
    return t + t - t * t - 1.0;
  }
  if (phase > 1.0 - step) {
    const double t = (phase - 1.0) / step;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// Phase accumulator: each call returns the current sample and advances by one sample at `hz`,
// so the frequency may change every sample without discontinuities.
class Osc {
 public:
  explicit Osc(double phase = 0.0) : phase_(phase) {}

  double sine(double hz) {
    const double v = std::sin(kTwoPi * phase_);
    advance(hz);
    return v;
  }
  double saw(double hz) {
    const double step = hz / kRate;
    const double v = 2.0 * phase_ - 1.0 - poly_blep(phase_, step);
    advance(hz);
    return v;
  }
  double square(double hz, double width = 0.5) {
    const double step = hz / kRate;
    double v = phase_ < width ? 1.0 : -1.0;
    v += poly_blep(phase_, step);
    v -= poly_blep(std::fmod(phase_ + 1.0 - width, 1.0), step);
    advance(hz);
    return v;
  }

 private:
  void advance(double hz) {
    phase_ += hz / kRate;
    phase_ -= std::floor(phase_);
  }
  double phase_;
};

// ---------------------------------------------------------------------------------------------
// Envelopes

// Linear attack, exponential fall to the sustain level, linear release from wherever the gate
// closed (so a note released early never jumps).
double adsr(double t, double gate, double attack, double decay, double sustain, double release) {
  const auto held = [&](double x) {
    if (x < attack) return x / attack;
    return sustain + (1.0 - sustain) * std::exp(-(x - attack) / decay);
  };
  if (t < 0.0) return 0.0;
  if (t < gate) return held(t);
  const double done = (t - gate) / release;
  return done >= 1.0 ? 0.0 : held(gate) * (1.0 - done);
}

// Short linear ramp up, then exponential decay: the shape of most percussive sounds.
double attack_decay(double t, double attack, double tau) {
  if (t < 0.0) return 0.0;
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / tau);
}

// ---------------------------------------------------------------------------------------------
// Filters and effects

// Topology-preserving state-variable filter: stays stable while the cutoff is swept every
// sample, and gives low-, band- and high-pass outputs at once.
class Svf {
 public:
  struct Out {
    double low;
    double band;
    double high;
  };

  Out process(double x, double cutoff_hz, double q) {
    const double g = std::tan(kPi * std::clamp(cutoff_hz, 5.0, 0.48 * kRate) / kRate);
    const double k = 1.0 / q;
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    const double v3 = x - ic2_;
    const double v1 = a1 * ic1_ + a2 * v3;
    const double v2 = ic2_ + a2 * ic1_ + a3 * v3;
    ic1_ = 2.0 * v1 - ic1_;
    ic2_ = 2.0 * v2 - ic2_;
    return {v2, v1, x - k * v1 - v2};
  }
  double lowpass(double x, double hz, double q = 0.7071) { return process(x, hz, q).low; }
  double bandpass(double x, double hz, double q) { return process(x, hz, q).band; }
  double highpass(double x, double hz, double q = 0.7071) { return process(x, hz, q).high; }

 private:
  double ic1_ = 0.0;
  double ic2_ = 0.0;
};

class OnePoleLowpass {
 public:
  explicit OnePoleLowpass(double hz = 1000.0) { set(hz); }
  void set(double hz) { coef_ = 1.0 - std::exp(-kTwoPi * hz / kRate); }
  double process(double x) {
    state_ += coef_ * (x - state_);
    return state_;
  }

 private:
  double coef_ = 0.0;
  double state_ = 0.0;
};

class OnePoleHighpass {
 public:
  explicit OnePoleHighpass(double hz) : low_(hz) {}
  double process(double x) { return x - low_.process(x); }

 private:
  OnePoleLowpass low_;
};

// Stereo feedback delay whose echoes alternate sides and lose a little treble on every repeat,
// so they sit behind the dry sound instead of competing with it.
class PingPongDelay {
 public:
  PingPongDelay(double seconds, double feedback, double damping_hz)
      : left_(std::max<std::size_t>(1, frames_for(seconds)), 0.0),
        right_(left_.size(), 0.0),
        feedback_(feedback),
        damp_l_(damping_hz),
        damp_r_(damping_hz) {}

  Frame process(Frame in) {
    const Frame out{left_[pos_], right_[pos_]};
    left_[pos_] = in.l + feedback_ * damp_r_.process(out.r);
    right_[pos_] = in.r + feedback_ * damp_l_.process(out.l);
    if (++pos_ == left_.size()) pos_ = 0;
    return out;
  }

 private:
  std::vector<double> left_;
  std::vector<double> right_;
  std::size_t pos_ = 0;
  double feedback_;
  OnePoleLowpass damp_l_;
  OnePoleLowpass damp_r_;
};

// Small Schroeder room: parallel damped combs then series all-passes, the right channel tuned a
// few samples apart from the left for width.
class Reverb {
 public:
  Reverb(double feedback, double damping) {
    constexpr std::array<std::size_t, 4> kCombs = {1116, 1277, 1422, 1557};
    constexpr std::array<std::size_t, 2> kAllpasses = {556, 341};
    constexpr std::size_t kSpread = 23;
    for (const std::size_t length : kCombs) {
      combs_l_.emplace_back(length, feedback, damping);
      combs_r_.emplace_back(length + kSpread, feedback, damping);
    }
    for (const std::size_t length : kAllpasses) {
      allpasses_l_.emplace_back(length);
      allpasses_r_.emplace_back(length + kSpread);
    }
  }

  Frame process(Frame in) {
    const double mono = 0.5 * (in.l + in.r);
    double l = 0.0;
    double r = 0.0;
    for (Comb& comb : combs_l_) l += comb.process(mono);
    for (Comb& comb : combs_r_) r += comb.process(mono);
    for (Allpass& pass : allpasses_l_) l = pass.process(l);
    for (Allpass& pass : allpasses_r_) r = pass.process(r);
    return {0.25 * l, 0.25 * r};
  }

 private:
  class Comb {
   public:
    Comb(std::size_t length, double feedback, double damping)
        : buffer_(length, 0.0), feedback_(feedback), damping_(damping) {}
    double process(double x) {
      const double out = buffer_[pos_];
      store_ = out * (1.0 - damping_) + store_ * damping_;
      buffer_[pos_] = x + store_ * feedback_;
      if (++pos_ == buffer_.size()) pos_ = 0;
      return out;
    }

   private:
    std::vector<double> buffer_;
    std::size_t pos_ = 0;
    double feedback_;
    double damping_;
    double store_ = 0.0;
  };

  class Allpass {
   public:
    explicit Allpass(std::size_t length) : buffer_(length, 0.0) {}
    double process(double x) {
      const double delayed = buffer_[pos_];
      buffer_[pos_] = x + 0.5 * delayed;
      if (++pos_ == buffer_.size()) pos_ = 0;
      return delayed - x;
    }

   private:
    std::vector<double> buffer_;
    std::size_t pos_ = 0;
  };

  std::vector<Comb> combs_l_;
  std::vector<Comb> combs_r_;
  std::vector<Allpass> allpasses_l_;
  std::vector<Allpass> allpasses_r_;
};

class DcBlocker {
 public:
  Frame process(Frame in) { return {l_.process(in.l), r_.process(in.r)}; }

 private:
  OnePoleHighpass l_{20.0};
  OnePoleHighpass r_{20.0};
};

// ---------------------------------------------------------------------------------------------
// Mixing

// Renders `voice(t)` for `seconds` into `bus` from `start`. With `wrap`, samples past the end of
// the bus land at its start, exactly where they would be heard when a loop repeats. A 3 ms
// fade at the very end guarantees the note finishes at silence whatever its envelope does.
template <class Voice>
void add_voice(Stereo& bus, std::size_t start, double seconds, Voice&& voice, bool wrap = false) {
  const std::size_t length = frames_for(seconds);
  const std::size_t tail = std::min(length, frames_for(0.003));
  const std::size_t size = bus.frames();
  if (size == 0) return;
  for (std::size_t i = 0; i < length; ++i) {
    std::size_t at = start + i;
    if (at >= size) {
      if (!wrap) break;
      at %= size;
    }
    Frame f = voice(static_cast<double>(i) / kRate);
    const std::size_t left = length - 1 - i;
    if (left < tail) {
      const double g = raised_cosine(static_cast<double>(left) / static_cast<double>(tail));
      f.l *= g;
      f.r *= g;
    }
    bus.l[at] += f.l;
    bus.r[at] += f.r;
  }
}

template <class Voice>
Stereo render(double seconds, Voice&& voice) {
  Stereo out(frames_for(seconds));
  add_voice(out, 0, seconds, voice);
  return out;
}

void mix_into(Stereo& dest, const Stereo& src, double gain) {
  for (std::size_t i = 0; i < dest.frames() && i < src.frames(); ++i) {
    dest.l[i] += gain * src.l[i];
    dest.r[i] += gain * src.r[i];
  }
}

double peak_of(const Stereo& s) {
  double peak = 0.0;
  for (std::size_t i = 0; i < s.frames(); ++i) peak = std::max({peak, std::abs(s.l[i]), std::abs(s.r[i])});
  return peak;
}

void scale(Stereo& s, double gain) {
  for (std::size_t i = 0; i < s.frames(); ++i) {
    s.l[i] *= gain;
    s.r[i] *= gain;
  }
}

void normalise(Stereo& s, double peak_db) {
  const double peak = peak_of(s);
  if (peak > 0.0) scale(s, db_to_gain(peak_db) / peak);
}

// Runs a stateful effect over a loop twice and keeps the second lap: by then its memory holds the
// loop's own ending, so echoes and reverb from the end are already present at the start.
template <class Effect>
Stereo process_looped(const Stereo& in, Effect& effect) {
  for (std::size_t i = 0; i < in.frames(); ++i) effect.process({in.l[i], in.r[i]});
  Stereo out(in.frames());
  for (std::size_t i = 0; i < in.frames(); ++i) {
    const Frame f = effect.process({in.l[i], in.r[i]});
    out.l[i] = f.l;
    out.r[i] = f.r;
  }
  return out;
}

// Last step for every sound effect: strip DC, fade both ends to exact silence, set the peak level.
Stereo finish(Stereo s, double peak_db, double fade_out_seconds = 0.01) {
  for (std::vector<double>* channel : {&s.l, &s.r}) {
    OnePoleHighpass dc(20.0);
    double sum = 0.0;
    for (double& x : *channel) {
      x = dc.process(x);
      sum += x;
    }
    const double mean = channel->empty() ? 0.0 : sum / static_cast<double>(channel->size());
    for (double& x : *channel) x -= mean;
  }
  const std::size_t n = s.frames();
  const std::size_t fade_in = std::min(n, frames_for(0.002));
  const std::size_t fade_out = std::min(n, frames_for(fade_out_seconds));
  for (std::size_t i = 0; i < fade_in; ++i) {
    const double g = raised_cosine(static_cast<double>(i) / static_cast<double>(fade_in));
    s.l[i] *= g;
    s.r[i] *= g;
  }
  for (std::size_t i = 0; i < fade_out; ++i) {
    const double g = raised_cosine(static_cast<double>(i) / static_cast<double>(fade_out));
    s.l[n - 1 - i] *= g;
    s.r[n - 1 - i] *= g;
  }
  normalise(s, peak_db);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Music: "Neon Circuit", 16 bars at 120 BPM in A minor, exactly 32 s.

constexpr int kBpm = 120;
static_assert((kSampleRate * 60) % kBpm == 0, "a beat must be a whole number of samples");
constexpr std::size_t kFramesPerBeat = kSampleRate * 60 / kBpm;
constexpr int kBeatsPerBar = 4;
constexpr int kBars = 16;
constexpr std::size_t kLoopFrames = kFramesPerBeat * kBeatsPerBar * kBars;
constexpr double kBeatSeconds = 60.0 / kBpm;
constexpr double kBarSeconds = kBeatSeconds * kBeatsPerBar;

std::size_t beat_frame(double beat) {
  return static_cast<std::size_t>(std::llround(beat * static_cast<double>(kFramesPerBeat)));
}

struct Chord {
  int root;  // any octave; each part places it in its own register
  bool minor;
};

// Am F C G three times, then F G Dm E: the E major turnaround pulls back into Am at the top.
// clang-format off
constexpr std::array<Chord, kBars> kProgression = {{
    {57, true}, {53, false}, {48, false}, {55, false},
    {57, true}, {53, false}, {48, false}, {55, false},
    {57, true}, {53, false}, {48, false}, {55, false},
    {53, false}, {55, false}, {50, true}, {52, false},
}};
// clang-format on

std::array<int, 3> chord_tones(const Chord& chord) {
  return {chord.root, chord.root + (chord.minor ? 3 : 4), chord.root + 7};
}

// Moves a note by octaves into [low, low + 12); placing every chord this way voice-leads for free.
int into_octave(int note, int low) {
  while (note < low) note += 12;
  while (note >= low + 12) note -= 12;
  return note;
}

// Ducks the bass and pad a little on every beat, the classic synthwave pump. The curve starts and
// ends at exactly 1, so beats (and the loop point) join without a step.
double pump_gain(std::size_t frame, double depth) {
  const double t = static_cast<double>(frame % kFramesPerBeat) / kRate;
  constexpr double kTau = 0.11;
  const double floor_value = std::exp(-kBeatSeconds / kTau);
  const double duck = std::min(1.0, t / 0.005) * (std::exp(-t / kTau) - floor_value) / (1.0 - floor_value);
  return 1.0 - depth * duck;
}

void add_kick(Stereo& bus, double beat, double velocity) {
  add_voice(
      bus, beat_frame(beat), 0.42,
      [body = Osc(), click = Svf(), noise = Rng(0x4B1C4ull + beat_frame(beat)), velocity](double t) mutable {
        const double hz = 46.0 + 105.0 * std::exp(-t / 0.032);
        const double amp = attack_decay(t, 0.001, 0.16) * (1.0 - smoothstep(0.3, 0.42, t));
        const double snap = click.lowpass(noise.bipolar(), 2500.0) * std::exp(-t / 0.004);
        const double x = velocity * (amp * body.sine(hz) + 0.35 * snap);
        return Frame{x, x};
      },
      true);
}

void add_clap(Stereo& bus, double beat, double velocity) {
  add_voice(
      bus, beat_frame(beat), 0.32,
      [band_l = Svf(), band_r = Svf(), body = Osc(), noise = Rng(0xC1A9ull + beat_frame(beat)),
       velocity](double t) mutable {
        // Three fast bursts then a tail: several hands that never quite line up.
        double env = 0.0;
        for (const double offset : {0.0, 0.011, 0.022}) env += attack_decay(t - offset, 0.0005, 0.004);
        env += 0.8 * attack_decay(t - 0.03, 0.001, 0.075);
        const double tone = 0.25 * body.sine(185.0) * std::exp(-t / 0.04);
        const double l = band_l.bandpass(noise.bipolar(), 1300.0, 1.1) * env + tone;
        const double r = band_r.bandpass(noise.bipolar(), 1450.0, 1.1) * env + tone;
        return Frame{velocity * l, velocity * r};
      },
      true);
}

void add_hat(Stereo& bus, double beat, double velocity) {
  add_voice(
      bus, beat_frame(beat), 0.09,
      [air = Svf(), noise = Rng(0x4A7ull + beat_frame(beat)), velocity](double t) mutable {
        const double x = air.highpass(noise.bipolar(), 7500.0, 0.8) * attack_decay(t, 0.0005, 0.024);
        return panned(velocity * x, 0.25);
      },
      true);
}

void add_bass_note(Stereo& bus, double beat, int note, double velocity) {
  const double hz = midi_hz(note);
  add_voice(
      bus, beat_frame(beat), 0.25,
      [saw = Osc(), square = Osc(0.25), filter = Svf(), hz, velocity](double t) mutable {
        const double raw = 0.65 * saw.saw(hz) + 0.35 * square.square(hz * cents(5.0));
        const double cutoff = 170.0 + 1300.0 * velocity * std::exp(-t / 0.055);
        const double amp = adsr(t, 0.2, 0.003, 0.09, 0.7, 0.045);
        const double x = velocity * amp * std::tanh(1.4 * filter.lowpass(raw, cutoff, 1.3));
        return Frame{x, x};
      },
      true);
}

void add_pad_chord(Stereo& bus, double beat, const Chord& chord, Rng& rng) {
  std::array<double, 3> hz{};
  const std::array<int, 3> tones = chord_tones(chord);
  for (std::size_t i = 0; i < 3; ++i) hz[i] = midi_hz(into_octave(tones[i], 55));
  // Three detuned saws per chord tone, spread across the field; random phases avoid a hard
  // flanged attack where all of them start together.
  std::array<Osc, 9> saws;
  for (Osc& saw : saws) saw = Osc(rng.uniform());
  add_voice(
      bus, beat_frame(beat), kBarSeconds + 1.0,
      [saws, hz, filter_l = Svf(), filter_r = Svf()](double t) mutable {
        constexpr std::array<double, 3> kDetune = {-8.0, 0.0, 8.0};
        constexpr std::array<double, 3> kPan = {-0.6, 0.0, 0.6};
        double l = 0.0;
        double r = 0.0;
        for (std::size_t tone = 0; tone < 3; ++tone) {
          for (std::size_t v = 0; v < 3; ++v) {
            const Frame f = panned(saws[tone * 3 + v].saw(hz[tone] * cents(kDetune[v])), kPan[v]);
            l += f.l;
            r += f.r;
          }
        }
        const double cutoff = 1000.0 + 350.0 * std::sin(kTwoPi * 0.5 * t);
        const double amp = adsr(t, kBarSeconds, 0.35, 0.6, 0.85, 1.0);
        return Frame{amp * filter_l.lowpass(l, cutoff, 0.8), amp * filter_r.lowpass(r, cutoff * 1.05, 0.8)};
      },
      true);
}

void add_arp_note(Stereo& bus, double beat, int note, double velocity) {
  const double hz = midi_hz(note);
  add_voice(
      bus, beat_frame(beat), 0.16,
      [left = Osc(), right = Osc(0.37), filter_l = Svf(), filter_r = Svf(), hz, velocity](double t) mutable {
        // Gentle detune between the sides makes the arp wide without chorus.
        const double cutoff = 1800.0 + 2600.0 * std::exp(-t / 0.035);
        const double amp = velocity * adsr(t, 0.1, 0.002, 0.07, 0.35, 0.05);
        const double l = filter_l.lowpass(left.saw(hz * cents(-6.0)), cutoff, 0.9);
        const double r = filter_r.lowpass(right.saw(hz * cents(6.0)), cutoff, 0.9);
        return Frame{amp * l, amp * r};
      },
      true);
}

void add_melody_note(Stereo& bus, double beat, double beats, int note) {
  const double hz = midi_hz(note);
  const double gate = beats * kBeatSeconds - 0.03;
  add_voice(
      bus, beat_frame(beat), gate + 0.2,
      [saw = Osc(), square = Osc(0.5), vibrato = Osc(), filter = Svf(), hz, gate](double t) mutable {
        // Vibrato fades in only on held notes, as a player would do it.
        const double depth = 12.0 * smoothstep(0.15, 0.4, t);
        const double f = hz * cents(depth * vibrato.sine(5.2));
        const double raw = 0.55 * saw.saw(f) + 0.45 * square.square(f * 0.5, 0.35);
        const double amp = adsr(t, gate, 0.012, 0.25, 0.75, 0.18);
        const double x = amp * filter.lowpass(raw, 2300.0, 0.8);
        return panned(x, -0.1);
      },
      true);
}

struct MelodyNote {
  double beat;  // from the top of the loop
  double beats;
  int note;
};

// A hook over the second half, so the loop has a call and an answer rather than one long phrase.
// One line per bar.
// clang-format off
constexpr std::array<MelodyNote, 27> kMelody = {{
    {32.0, 1.5, 76}, {33.5, 0.5, 74}, {34.0, 2.0, 72},
    {36.0, 1.0, 72}, {37.0, 1.0, 69}, {38.0, 1.0, 72}, {39.0, 1.0, 77},
    {40.0, 3.0, 76}, {43.0, 0.5, 74}, {43.5, 0.5, 72},
    {44.0, 2.0, 74}, {46.0, 1.0, 71}, {47.0, 1.0, 67},
    {48.0, 1.5, 69}, {49.5, 0.5, 72}, {50.0, 2.0, 77},
    {52.0, 1.5, 79}, {53.5, 0.5, 77}, {54.0, 2.0, 74},
    {56.0, 1.5, 77}, {57.5, 0.5, 76}, {58.0, 2.0, 74},
    {60.0, 1.0, 71}, {61.0, 1.0, 68}, {62.0, 1.0, 71}, {63.0, 0.5, 76}, {63.5, 0.5, 74},
}};
// clang-format on

// Arp step orders per four-bar phrase, indexing the chord's tones from low to high.
constexpr std::array<std::array<int, 16>, 4> kArpPatterns = {{
    {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 5, 4, 3, 2},
    {0, 2, 1, 3, 2, 4, 3, 5, 4, 2, 3, 1, 2, 0, 1, 3},
    {0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 3},
    {0, 2, 4, 2, 1, 3, 5, 3, 0, 2, 4, 2, 1, 3, 5, 3},
}};

Stereo make_music() {
  Stereo kicks(kLoopFrames);
  Stereo hats(kLoopFrames);
  Stereo claps(kLoopFrames);
  Stereo bass(kLoopFrames);
  Stereo pad(kLoopFrames);
  Stereo arp(kLoopFrames);
  Stereo melody(kLoopFrames);
  Rng rng(0x5EED0001ull);

  for (int bar = 0; bar < kBars; ++bar) {
    const double top = bar * kBeatsPerBar;
    const Chord& chord = kProgression[static_cast<std::size_t>(bar)];
    const std::array<int, 3> tones = chord_tones(chord);

    // Drums: four on the floor, claps on 2 and 4, hats on the off-beats with quiet 16th ghosts,
    // and a small clap fill closing each eight-bar half.
    for (int beat = 0; beat < kBeatsPerBar; ++beat) {
      const double at = top + beat;
      add_kick(kicks, at, 1.0);
      if (beat == 1 || beat == 3) add_clap(claps, at, 1.0);
      add_hat(hats, at + 0.5, 0.8);
      add_hat(hats, at + 0.25, 0.3);
      add_hat(hats, at + 0.75, 0.35);
    }
    if (bar % 8 == 7) {
      add_clap(claps, top + 3.5, 0.45);
      add_clap(claps, top + 3.75, 0.6);
    }

    // Bass: driving eighths on the root, jumping an octave on the last eighth every other bar.
    const int root = into_octave(chord.root, 33);
    for (int step = 0; step < 8; ++step) {
      const bool lift = step == 7 && bar % 2 == 1;
      const double velocity = step % 2 == 0 ? 1.0 : 0.8;
      add_bass_note(bass, top + 0.5 * step, lift ? root + 12 : root, velocity);
    }

    add_pad_chord(pad, top, chord, rng);

    // Arp over two octaves of chord tones; quieter while the melody plays.
    std::vector<int> ladder;
    for (int note = 64; note < 88; ++note) {
      for (const int tone : tones) {
        if ((note - tone) % 12 == 0) ladder.push_back(note);
      }
    }
    const auto& pattern = kArpPatterns[static_cast<std::size_t>(bar / 4)];
    const double level = bar < 8 ? 1.0 : 0.7;
    for (int step = 0; step < 16; ++step) {
      const auto index = static_cast<std::size_t>(pattern[static_cast<std::size_t>(step)]);
      const int note = ladder[std::min(index, ladder.size() - 1)];
      const double accent = step % 4 == 0 ? 1.0 : 0.75;
      add_arp_note(arp, top + 0.25 * step, note, level * accent);
    }
  }
  for (const MelodyNote& note : kMelody) add_melody_note(melody, note.beat, note.beats, note.note);

  // Balance the parts first, so the effect sends below follow the mix.
  scale(hats, 0.9);
  scale(claps, 2.4);
  scale(bass, 0.62);
  scale(pad, 0.09);
  scale(arp, 0.3);
  scale(melody, 0.47);
  for (std::size_t i = 0; i < kLoopFrames; ++i) {
    const double bass_gain = pump_gain(i, 0.3);
    const double pad_gain = pump_gain(i, 0.45);
    bass.l[i] *= bass_gain;
    bass.r[i] *= bass_gain;
    pad.l[i] *= pad_gain;
    pad.r[i] *= pad_gain;
  }

  // Echo a dotted eighth behind the lead lines, then put everything melodic in a small room.
  Stereo echo_send(kLoopFrames);
  mix_into(echo_send, arp, 0.35);
  mix_into(echo_send, melody, 0.35);
  PingPongDelay echo(0.75 * kBeatSeconds, 0.38, 3200.0);
  const Stereo echoes = process_looped(echo_send, echo);

  Stereo room_send(kLoopFrames);
  mix_into(room_send, claps, 0.5);
  mix_into(room_send, pad, 0.5);
  mix_into(room_send, melody, 0.3);
  mix_into(room_send, echoes, 0.3);
  Reverb room(0.82, 0.35);
  const Stereo reverb = process_looped(room_send, room);

  Stereo mix(kLoopFrames);
  for (const Stereo* part : {&kicks, &hats, &claps, &bass, &pad, &arp, &melody}) mix_into(mix, *part, 1.0);
  mix_into(mix, echoes, 1.0);
  mix_into(mix, reverb, 0.4);

  DcBlocker dc;
  Stereo out = process_looped(mix, dc);
  normalise(out, -3.0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Sound effects

Stereo make_shot() {
  Osc square_l, square_r, saw_l, saw_r;
  Svf filter_l, filter_r;
  Stereo s = render(0.12, [&](double t) {
    const double hz = 260.0 + 1650.0 * std::exp(-t / 0.03);
    const double amp = attack_decay(t, 0.001, 0.045);
    const double l = 0.65 * square_l.square(hz) + 0.35 * saw_l.saw(hz * 1.006);
    const double r = 0.65 * square_r.square(hz * 1.004) + 0.35 * saw_r.saw(hz * 0.997);
    return Frame{amp * filter_l.lowpass(l, hz * 5.0, 0.8), amp * filter_r.lowpass(r, hz * 5.0, 0.8)};
  });
  return finish(std::move(s), -3.0, 0.015);
}

Stereo make_fan() {
  Stereo s(frames_for(0.3));
  constexpr std::array<double, 5> kStartHz = {2100.0, 2500.0, 1800.0, 2700.0, 1950.0};
  constexpr std::array<double, 5> kPan = {0.0, -0.55, 0.55, -0.9, 0.9};
  for (std::size_t i = 0; i < kStartHz.size(); ++i) {
    add_voice(
        s, frames_for(0.04 * static_cast<double>(i)), 0.1,
        [square = Osc(), saw = Osc(), filter = Svf(), start = kStartHz[i], pan = kPan[i]](double t) mutable {
          const double hz = 380.0 + start * std::exp(-t / 0.025);
          const double raw = 0.6 * square.square(hz, 0.4) + 0.4 * saw.saw(hz * 1.5);
          const double x = attack_decay(t, 0.001, 0.03) * filter.lowpass(raw, hz * 4.0, 0.8);
          return panned(x, pan);
        });
  }
  // A hissing plasma bed ties the separate zaps into one burst.
  Rng noise(0xFA11ull);
  add_voice(s, 0, 0.3, [&, band_l = Svf(), band_r = Svf(), flutter = Osc()](double t) mutable {
    const double amp = 0.35 * attack_decay(t, 0.01, 0.07) * (0.7 + 0.3 * flutter.sine(45.0));
    const double center = sweep(2600.0, 900.0, t / 0.25);
    return Frame{amp * band_l.bandpass(noise.bipolar(), center, 3.0),
                 amp * band_r.bandpass(noise.bipolar(), center * 1.1, 3.0)};
  });
  return finish(std::move(s), -3.0, 0.02);
}

Stereo make_lance() {
  Osc core_l, core_r, shine, ring;
  Svf thin_l, thin_r;
  Stereo s = render(0.35, [&](double t) {
    // Snaps down onto the beam note, then sags slightly as it fades.
    const double hz = 1480.0 * (1.0 + 0.6 * std::exp(-t / 0.012)) * (1.0 - 0.1 * t);
    const double flash = std::exp(-t / 0.015);
    const double body = t < 0.17 ? 1.0 : std::exp(-(t - 0.17) / 0.05);
    const double amp = std::min(1.0, t / 0.002) * (0.55 + 0.45 * flash) * body;
    const double metal = ring.sine(3130.0);
    const double top = 0.3 * shine.sine(2.0 * hz);
    const double l = core_l.saw(hz * cents(-4.0));
    const double r = core_r.saw(hz * cents(4.0));
    const double mix_l = 0.55 * l + top + 0.15 * l * metal;
    const double mix_r = 0.55 * r + top + 0.15 * r * metal;
    return Frame{amp * thin_l.highpass(mix_l, 500.0), amp * thin_r.highpass(mix_r, 500.0)};
  });
  return finish(std::move(s), -3.0, 0.02);
}

Stereo make_missile() {
  constexpr double kLength = 0.6;
  Rng noise(0x3155ull);
  Osc tone, wobble;
  Svf band_l, band_r, tone_filter, pop_filter;
  Stereo s = render(kLength, [&](double t) {
    const double common = noise.bipolar();
    const double nl = 0.7 * common + 0.3 * noise.bipolar();
    const double nr = 0.7 * common + 0.3 * noise.bipolar();
    const double center = sweep(450.0, 3600.0, t / kLength);
    const double whoosh_env = smoothstep(0.0, 0.06, t) * (1.0 - smoothstep(0.3, kLength, t));
    const double wl = band_l.bandpass(nl, center, 2.2);
    const double wr = band_r.bandpass(nr, center * 1.05, 2.2);

    const double hz = sweep(160.0, 720.0, t / kLength) * (1.0 + 0.015 * wobble.sine(14.0));
    const double rise = 0.35 * tone_filter.lowpass(tone.square(hz), 1500.0, 1.0) * smoothstep(0.02, 0.12, t) *
                        (1.0 - smoothstep(0.35, kLength, t));
    const double pop = 0.8 * pop_filter.lowpass(common, 1800.0) * attack_decay(t, 0.001, 0.012);

    const Frame moving = panned(rise + pop, -0.25 + 0.5 * t / kLength);
    return Frame{moving.l + 1.2 * whoosh_env * wl, moving.r + 1.2 * whoosh_env * wr};
  });
  return finish(std::move(s), -2.0, 0.02);
}

Stereo make_hit() {
  Rng noise(0x417ull);
  Osc thud, buzz;
  Svf crunch_l, crunch_r;
  double held_l = 0.0;
  double held_r = 0.0;
  std::size_t frame = 0;
  Stereo s = render(0.2, [&](double t) {
    // Sample-and-hold noise gives the grainy, bit-crushed crunch.
    if (frame++ % 12 == 0) {
      held_l = noise.bipolar();
      held_r = noise.bipolar();
    }
    const double body = thud.sine(45.0 + 120.0 * std::exp(-t / 0.035)) * attack_decay(t, 0.001, 0.07);
    const double grit_env = attack_decay(t, 0.0005, 0.03);
    const double grit = 0.4 * buzz.square(180.0);
    const double l = crunch_l.lowpass(held_l + grit, 3500.0) * grit_env;
    const double r = crunch_r.lowpass(held_r + grit, 3300.0) * grit_env;
    return Frame{std::tanh(1.5 * (body + 0.6 * l)), std::tanh(1.5 * (body + 0.6 * r))};
  });
  return finish(std::move(s), -1.5, 0.02);
}

Stereo make_shield() {
  constexpr std::array<double, 5> kRatio = {1.0, 1.5, 2.01, 2.98, 4.1};
  constexpr std::array<double, 5> kLevel = {1.0, 0.6, 0.45, 0.3, 0.2};
  std::array<Osc, 5> left, right;
  Osc tremolo;
  Rng noise(0x5411E1Dull);
  Svf fizz;
  Stereo s = render(0.4, [&](double t) {
    // The two sides are detuned a little more for each partial, so they beat
    // against each other and shimmer.
    const double base = 660.0 * (1.0 + 0.3 * std::exp(-t / 0.03));
    double l = 0.0;
    double r = 0.0;
    for (std::size_t k = 0; k < kRatio.size(); ++k) {
      const double spread = 0.003 * static_cast<double>(k + 1);
      l += kLevel[k] * left[k].sine(base * kRatio[k] * (1.0 - spread));
      r += kLevel[k] * right[k].sine(base * kRatio[k] * (1.0 + spread));
    }
    const double shimmer = 0.65 + 0.35 * tremolo.sine(22.0);
    const double amp = attack_decay(t, 0.006, 0.12) * shimmer;
    const double spark = 0.3 * fizz.bandpass(noise.bipolar(), 4200.0, 2.0) * attack_decay(t, 0.001, 0.05);
    return Frame{amp * l + spark, amp * r + spark};
  });
  return finish(std::move(s), -3.0, 0.03);
}

Stereo make_explosion() {
  Rng noise(0xB00Bull);
  Svf blast_l, blast_r, crackle_filter, rumble_filter;
  Osc thump;
  double brown = 0.0;
  Stereo s = render(1.2, [&](double t) {
    const double common = noise.bipolar();
    const double nl = 0.7 * common + 0.3 * noise.bipolar();
    const double nr = 0.7 * common + 0.3 * noise.bipolar();
    // The fireball darkens as it spreads: the low-pass closes over the decay.
    const double cutoff = 140.0 + 5500.0 * std::exp(-t / 0.18);
    const double blast_env = attack_decay(t, 0.004, 0.3);
    const double bl = blast_l.lowpass(nl, cutoff, 0.8) * blast_env;
    const double br = blast_r.lowpass(nr, cutoff * 0.95, 0.8) * blast_env;

    const double boom = 1.1 * thump.sine(30.0 + 45.0 * std::exp(-t / 0.08)) * attack_decay(t, 0.003, 0.22);

    brown = 0.995 * brown + 0.05 * noise.bipolar();
    const double rumble = 0.7 * rumble_filter.lowpass(brown, 180.0) * attack_decay(t, 0.01, 0.45);

    const double chance = 0.012 * std::exp(-t / 0.25);
    const double spark = noise.uniform() < chance ? noise.bipolar() * 4.0 * std::exp(-t / 0.3) : 0.0;
    const double crackle = crackle_filter.bandpass(spark, 2200.0, 2.5);

    const double low = boom + rumble;
    return Frame{std::tanh(low + bl + crackle), std::tanh(low + br + crackle)};
  });
  return finish(std::move(s), -1.0, 0.06);
}

// One struck-bell note: a few partials, the higher ones dying first.
Frame bell(Osc& a, Osc& b, Osc& c, double hz, double t, double tau) {
  const double x = a.sine(hz) * std::exp(-t / tau) + 0.35 * b.sine(2.0 * hz) * std::exp(-t / (0.6 * tau)) +
                   0.12 * c.sine(3.01 * hz) * std::exp(-t / (0.35 * tau));
  const double amp = std::min(1.0, t / 0.003);
  return {amp * x, amp * x};
}

Stereo make_pickup() {
  Stereo dry(frames_for(0.45));
  constexpr std::array<int, 4> kNotes = {84, 88, 91, 96};  // C6 E6 G6 C7
  for (std::size_t i = 0; i < kNotes.size(); ++i) {
    const bool last = i + 1 == kNotes.size();
    add_voice(dry, frames_for(0.06 * static_cast<double>(i)), 0.45,
              [a = Osc(), b = Osc(), c = Osc(), hz = midi_hz(kNotes[i]), tau = last ? 0.09 : 0.07,
               pan = -0.3 + 0.2 * static_cast<double>(i)](double t) mutable {
                const Frame f = bell(a, b, c, hz, t, tau);
                return panned(f.l, pan);
              });
  }
  PingPongDelay sparkle(0.07, 0.3, 5000.0);
  Stereo s(dry.frames());
  for (std::size_t i = 0; i < dry.frames(); ++i) {
    const Frame echo = sparkle.process({dry.l[i], dry.r[i]});
    s.l[i] = dry.l[i] + 0.35 * echo.l;
    s.r[i] = dry.r[i] + 0.35 * echo.r;
  }
  return finish(std::move(s), -3.0, 0.04);
}

Stereo make_boost() {
  constexpr double kLength = 0.6;
  Rng noise(0xB0057ull);
  Svf band_l, band_r, body_l, body_r, drive_filter;
  Osc rumble, drive;
  Stereo s = render(kLength, [&](double t) {
    const double common = noise.bipolar();
    const double nl = 0.6 * common + 0.4 * noise.bipolar();
    const double nr = 0.6 * common + 0.4 * noise.bipolar();
    const double center = sweep(250.0, 4000.0, t / 0.5);
    const double swell = std::pow(std::min(1.0, t / 0.45), 1.5) * (1.0 - smoothstep(0.45, kLength, t));
    const double l = band_l.bandpass(nl, center, 1.2) + 0.5 * body_l.lowpass(nl, center * 0.5);
    const double r = band_r.bandpass(nr, center * 1.06, 1.2) + 0.5 * body_r.lowpass(nr, center * 0.53);
    const double low = 0.5 * rumble.sine(sweep(55.0, 110.0, t / kLength)) +
                       0.2 * drive_filter.lowpass(drive.saw(sweep(110.0, 440.0, t / kLength)), 900.0);
    return Frame{swell * (l + low), swell * (r + low)};
  });
  return finish(std::move(s), -2.0, 0.02);
}

Stereo make_ready() {
  Stereo s(frames_for(0.35));
  add_voice(s, 0, 0.35, [a = Osc(), b = Osc(), c = Osc()](double t) mutable {
    return panned(bell(a, b, c, midi_hz(81), t, 0.07).l, -0.15);  // A5
  });
  add_voice(s, frames_for(0.11), 0.24, [a = Osc(), b = Osc(), c = Osc()](double t) mutable {
    return panned(bell(a, b, c, midi_hz(88), t, 0.075).l, 0.15);  // E6
  });
  return finish(std::move(s), -3.0, 0.03);
}

Stereo make_boss() {
  constexpr double kLength = 1.8;
  constexpr std::array<double, 3> kDetune = {-7.0, 0.0, 6.0};
  constexpr std::array<double, 3> kPan = {-0.5, 0.0, 0.5};
  std::array<Osc, 3> horn, octave;
  std::array<Osc, 2> tritone;
  Osc sub, tremolo;
  Svf filter_l, filter_r;
  Stereo s = render(kLength, [&](double t) {
    // Scoops up into pitch, then sags a quarter tone at the end.
    const double bend = -30.0 * std::exp(-t / 0.12) - 50.0 * smoothstep(1.3, kLength, t);
    const double hz = 55.0 * cents(bend);
    double l = 0.0;
    double r = 0.0;
    for (std::size_t v = 0; v < 3; ++v) {
      const double x =
          horn[v].saw(hz * cents(kDetune[v])) + 0.5 * octave[v].saw(2.0 * hz * cents(-kDetune[v]));
      const Frame f = panned(x, kPan[v]);
      l += f.l;
      r += f.r;
    }
    // A quiet tritone above makes it ominous rather than heroic.
    const double dread =
        0.25 * (tritone[0].saw(hz * 2.0 * cents(600.0)) + tritone[1].saw(hz * 2.0 * cents(604.0)));
    const double swell = smoothstep(0.0, 0.7, t) * (1.0 - smoothstep(1.2, kLength, t));
    const double cutoff = 160.0 + 1100.0 * swell;
    const double throb = 0.9 + 0.1 * tremolo.sine(4.0);
    const double low = 0.8 * sub.sine(hz);
    const double outl = filter_l.lowpass(l + dread, cutoff, 1.5) + low;
    const double outr = filter_r.lowpass(r + dread, cutoff * 1.04, 1.5) + low;
    return Frame{std::tanh(1.3 * swell * throb * outl), std::tanh(1.3 * swell * throb * outr)};
  });
  return finish(std::move(s), -1.0, 0.05);
}

Stereo make_beam() {
  constexpr double kLength = 1.0;
  Osc charge, saw_a, saw_b, square, hum, wobble;
  Rng noise(0xBEA4ull);
  Svf filter_l, filter_r, sizzle, tame_l, tame_r;
  Stereo s = render(kLength, [&](double t) {
    // A rising whine charges up, then the heavy buzz takes over.
    const double charge_env = smoothstep(0.0, 0.1, t) * (1.0 - smoothstep(0.1, 0.2, t));
    const double whine = 0.5 * charge.sine(sweep(300.0, 1200.0, t / 0.14)) * charge_env;

    const double fire = smoothstep(0.08, 0.13, t) * (1.0 - smoothstep(0.78, kLength, t));
    const double raw = saw_a.saw(82.4) + saw_b.saw(82.4 * 1.012) + 0.7 * square.square(41.2);
    const double cutoff = 1700.0 + 800.0 * wobble.sine(9.0);
    const double pulse = 0.75 + 0.25 * hum.sine(30.0);
    const double edge = 0.08 * sizzle.bandpass(noise.bipolar(), 5000.0, 2.0);
    const double l = std::tanh(2.0 * filter_l.lowpass(raw, cutoff, 2.5));
    const double r = std::tanh(2.0 * filter_r.lowpass(raw, cutoff * 1.07, 2.5));
    // Saturation adds buzz all the way up; keep only the part that sounds heavy.
    return Frame{tame_l.lowpass(whine + fire * (pulse * l + edge), 5500.0),
                 tame_r.lowpass(whine + fire * (pulse * r + edge), 5500.0)};
  });
  return finish(std::move(s), -2.0, 0.03);
}

// A brassy note: detuned saws through a filter that opens on the attack like a real horn.
void add_brass(Stereo& s, double start, double seconds, double gate, int note, double pan) {
  add_voice(s, frames_for(start), seconds,
            [a = Osc(), b = Osc(0.4), shine = Osc(), vibrato = Osc(), filter = Svf(), hz = midi_hz(note),
             gate, pan](double t) mutable {
              const double f = hz * cents(8.0 * smoothstep(0.2, 0.4, t) * vibrato.sine(5.5));
              const double raw = a.saw(f * cents(-5.0)) + b.saw(f * cents(5.0)) + 0.3 * shine.sine(2.0 * f);
              const double cutoff = 900.0 + 2600.0 * std::exp(-t / 0.08) + 900.0 * smoothstep(0.0, 0.03, t);
              const double amp = adsr(t, gate, 0.01, 0.15, 0.7, 0.3);
              return panned(amp * filter.lowpass(raw, cutoff, 0.9), pan);
            });
}

Stereo make_victory() {
  Stereo s(frames_for(1.4));
  constexpr std::array<int, 4> kRun = {67, 72, 76, 79};  // G4 C5 E5 G5
  for (std::size_t i = 0; i < kRun.size(); ++i) {
    add_brass(s, 0.1 * static_cast<double>(i), 0.25, 0.09, kRun[i], -0.2 + 0.13 * static_cast<double>(i));
  }
  constexpr std::array<int, 4> kChord = {72, 76, 79, 84};  // C major, topped by C6
  constexpr std::array<double, 4> kChordPan = {-0.4, 0.4, -0.15, 0.15};
  for (std::size_t i = 0; i < kChord.size(); ++i) add_brass(s, 0.42, 0.98, 0.62, kChord[i], kChordPan[i]);
  return finish(std::move(s), -2.0, 0.05);
}

// ---------------------------------------------------------------------------------------------
// WAV output

void append_le(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFFu));
}

void append_tag(std::vector<unsigned char>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(tag[i]));
}

// Canonical 44-byte header, written byte by byte so the file is the same on any host.
void write_wav(const std::filesystem::path& path, const Stereo& s) {
  constexpr std::uint32_t kChannels = 2;
  constexpr std::uint32_t kBytesPerSample = 2;
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(s.frames()) * kChannels * kBytesPerSample;
  if (data_bytes > 0xFFFFFFFFull - 36)
    throw std::runtime_error("too much audio for a WAV file: " + path.string());

  std::vector<unsigned char> bytes;
  bytes.reserve(44 + static_cast<std::size_t>(data_bytes));
  append_tag(bytes, "RIFF");
  append_le(bytes, static_cast<std::uint32_t>(36 + data_bytes), 4);
  append_tag(bytes, "WAVE");
  append_tag(bytes, "fmt ");
  append_le(bytes, 16, 4);  // fmt chunk size
  append_le(bytes, 1, 2);   // PCM
  append_le(bytes, kChannels, 2);
  append_le(bytes, kSampleRate, 4);
  append_le(bytes, kSampleRate * kChannels * kBytesPerSample, 4);  // byte rate
  append_le(bytes, kChannels * kBytesPerSample, 2);                // block align
  append_le(bytes, 8 * kBytesPerSample, 2);                        // bits per sample
  append_tag(bytes, "data");
  append_le(bytes, static_cast<std::uint32_t>(data_bytes), 4);

  for (std::size_t i = 0; i < s.frames(); ++i) {
    for (const double x : {s.l[i], s.r[i]}) {
      const long q = std::lround(std::clamp(x, -1.0, 1.0) * 32767.0);
      append_le(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)), 2);
    }
  }

  // Write beside the target and rename, so a failed run never leaves a truncated asset behind.
  std::filesystem::path temp = path;
  temp += ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot open " + temp.string() + " for writing");
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("failed writing " + temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot move audio into place at " + path.string());
  }
}

struct Asset {
  const char* name;
  Stereo (*make)();
};

constexpr std::array<Asset, 14> kAssets = {{
    {"neon-circuit.wav", make_music},
    {"shot.wav", make_shot},
    {"fan.wav", make_fan},
    {"lance.wav", make_lance},
    {"missile.wav", make_missile},
    {"hit.wav", make_hit},
    {"shield.wav", make_shield},
    {"explosion.wav", make_explosion},
    {"pickup.wav", make_pickup},
    {"boost.wav", make_boost},
    {"ready.wav", make_ready},
    {"boss.wav", make_boss},
    {"beam.wav", make_beam},
    {"victory.wav", make_victory},
}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: audio_synth OUTPUT_FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "audio_synth: cannot create folder %s: %s\n", folder.string().c_str(),
                 ec ? ec.message().c_str() : "a file is in the way");
    return 1;
  }
  try {
    for (const Asset& asset : kAssets) write_wav(folder / asset.name, asset.make());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "audio_synth: %s\n", error.what());
    return 1;
  }
  return 0;
}
