/*
 * Makes deterministic instrumental music and short jingles as stereo 16-bit PCM, with a seed
 * driving a splitmix64 Rng for every choice of key, tempo, chords and sounds. Notes and drums are
 * added into a Canvas of float left and right buffers through tone, kick and hat. finish then
 * fades, normalises and converts them to a Pcm, after which the canvas is spent. Oscillator phases
 * are 32-bit fractions of a period, read through a 4096-entry interpolated table that holds either
 * a plain sine or a Timbre's precomputed sum of harmonics. hashText is the 64-bit FNV-1a hash of a
 * string.
 */
#include "synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumora::demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: small, fast and fully specified, so a seed means the same audio everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state advances by a fixed odd constant, so it runs through all 2^64 values before
        // repeating; the rest only mixes the bits.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits scaled by 2^-53 fill a double's mantissa exactly, so the result lies in [0,
    // 1) and never reaches 1.
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Inclusive at both ends, and needs hi >= lo: range(-2, 2) draws from five values.
    int range(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }
    bool chance(double p) { return uniform() < p; }

private:
    std::uint64_t state_;
};

// One period of a sine, with a guard point for interpolation.
constexpr int kTableBits = 12;
constexpr int kTableSize = 1 << kTableBits;

const std::array<float, kTableSize + 1>& sineTable() {
    static const auto table = [] {
        std::array<float, kTableSize + 1> t{};
        // Entry kTableSize repeats entry 0 (the sine of a full turn), so sineAt can read index + 1
        // even at index 4095.
        for (int i = 0; i <= kTableSize; ++i) t[std::size_t(i)] = float(std::sin(2.0 * kPi * i / kTableSize));
        return t;
    }();
    return table;
}

inline float sineAt(const float* t, std::uint32_t phase) {
    // The top 12 bits of the phase choose the entry, and the low 20 bits, scaled to [0, 1),
    // interpolate linearly. A phase of 0x40000000 is a quarter turn: index 1024, value 1.
    std::uint32_t index = phase >> (32 - kTableBits);
    float frac = float(phase & ((1u << (32 - kTableBits)) - 1)) * (1.0f / float(1u << (32 - kTableBits)));
    float a = t[index];
    return a + (t[index + 1] - a) * frac;
}

// MIDI note 69 is 440 Hz and each semitone multiplies by 2^(1/12), so note 57 gives 220 Hz.
double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

struct Partial {
    double ratio;
    float amplitude;
};

// A sound colour: its partials and, when every ratio is a whole number, one
// period of their sum, so that a note costs one table look-up per sample.
class Timbre {
public:
    Timbre(std::initializer_list<Partial> partials) : Timbre(std::vector<Partial>(partials)) {}
    explicit Timbre(std::vector<Partial> partials) : partials_(std::move(partials)) {
        // Whole-number ratios of at least 1 repeat exactly within one period of the fundamental.
        // The jingle's bell, with a ratio of 2.76, does not, and keeps one oscillator per partial.
        harmonic_ = std::all_of(partials_.begin(), partials_.end(),
                                [](const Partial& p) { return p.ratio == std::floor(p.ratio) && p.ratio >= 1.0; });
        if (!harmonic_) return;
        // A partial with ratio r completes r cycles across the table, and the extra last entry is
        // the guard point for interpolation.
        table_.assign(kTableSize + 1, 0.0f);
        for (int i = 0; i <= kTableSize; ++i) {
            double sum = 0.0;
            for (const auto& p : partials_) sum += p.amplitude * std::sin(2.0 * kPi * p.ratio * i / kTableSize);
            table_[std::size_t(i)] = float(sum);
        }
    }
    const std::vector<Partial>& partials() const { return partials_; }
    bool harmonic() const { return harmonic_; }
    // Highest partial ratio, for keeping below the Nyquist frequency.
    double topRatio() const {
        double top = 0.0;
        for (const auto& p : partials_) top = std::max(top, p.ratio);
        return top;
    }
    const float* table() const { return table_.data(); }

private:
    std::vector<Partial> partials_;
    bool harmonic_ = false;
    std::vector<float> table_;
};

struct Envelope {
    double attack = 0.01;   // seconds, linear rise
    double decay = 0.0;     // seconds, exponential time constant; 0 = sustain
    double release = 0.05;  // seconds, linear fall at the end of the note
};

class Canvas {
public:
    Canvas(std::size_t frames, int rate) : rate_(rate), left_(frames, 0.0f), right_(frames, 0.0f) {}

    std::size_t frames() const { return left_.size(); }
    int rate() const { return rate_; }
    // Rounds to the nearest frame and clamps negative times to 0: at 44,100 Hz, at(0.01) is 441.
    std::size_t at(double seconds) const { return std::size_t(std::max(0.0, seconds) * rate_ + 0.5); }

    // Adds a note; the part beyond the end is dropped.
    void tone(double start, double length, double hz, const Timbre& timbre, const Envelope& env, float amplitude,
              float pan) {
        std::size_t first = at(start);
        if (first >= frames()) return;
        // A note running past the canvas is cut, and its release ramp is then measured back from
        // the cut end.
        std::size_t count = std::min(at(length), frames() - first);
        if (count == 0) return;

        struct Osc {
            std::uint32_t phase;
            std::uint32_t step;
            float amp;
        };
        std::array<Osc, 8> osc{};
        std::size_t oscCount = 0;
        const float* table = sineTable().data();
        // The summed table serves only when even the highest partial stays below 0.45 × rate.
        // Otherwise each partial gets its own sine oscillator, dropping those above that limit and
        // any beyond eight.
        if (timbre.harmonic() && hz * timbre.topRatio() < rate_ * 0.45) {
            table = timbre.table();
            // The step is the frequency as a fraction of the rate times 2^32. 441 Hz at 44,100 Hz
            // gives about 42,949,673 per sample, and uint32 overflow wraps the phase into the next
            // period.
            osc[oscCount++] = {0u, std::uint32_t(hz / rate_ * 4294967296.0), 1.0f};
        } else {
            for (const auto& p : timbre.partials()) {
                double f = hz * p.ratio;
                if (f >= rate_ * 0.45 || oscCount == osc.size()) continue;
                osc[oscCount++] = {0u, std::uint32_t(f / rate_ * 4294967296.0), p.amplitude};
            }
        }
        if (oscCount == 0) return;

        // Equal-power panning: pan 0 gives each side amplitude × 0.707, and pan -1 puts everything
        // on the left.
        const float gainL = amplitude * float(std::sqrt(0.5 * (1.0 - pan)));
        const float gainR = amplitude * float(std::sqrt(0.5 * (1.0 + pan)));
        const std::size_t attack = std::max<std::size_t>(1, at(env.attack));
        // At least one sample and never longer than the note, so the release ramp fits.
        const std::size_t release = std::max<std::size_t>(1, std::min(at(env.release), count));
        // A per-sample factor that shrinks the level by e every env.decay seconds; 1 keeps it
        // constant.
        const float decayStep = env.decay > 0 ? float(std::exp(-1.0 / (env.decay * rate_))) : 1.0f;
        float decay = 1.0f;
        float* left = left_.data() + first;
        float* right = right_.data() + first;
        for (std::size_t i = 0; i < count; ++i) {
            float e = decay;
            if (i < attack) e *= float(i) / float(attack);
            std::size_t remaining = count - i;
            if (remaining < release) e *= float(remaining) / float(release);
            decay *= decayStep;
            // Once the decayed level falls below 1e-5 after the attack, the rest of the note is
            // skipped. The attack guard keeps the zero level at i = 0 from ending the note at
            // once.
            if (e < 1e-5f && i > attack) break;
            float s = 0.0f;
            for (std::size_t k = 0; k < oscCount; ++k) {
                s += osc[k].amp * sineAt(table, osc[k].phase);
                osc[k].phase += osc[k].step;
            }
            s *= e;
            left[i] += s * gainL;
            right[i] += s * gainR;
        }
    }

    // A low drum: a sine whose pitch falls quickly, with a fast decay.
    void kick(double start, float amplitude) {
        std::size_t first = at(start);
        if (first >= frames()) return;
        // A 0.35 s sound whose level falls by e every 0.09 s.
        std::size_t count = std::min(at(0.35), frames() - first);
        const float* table = sineTable().data();
        double hz = 120.0;
        std::uint32_t phase = 0;
        const float decayStep = float(std::exp(-1.0 / (0.09 * rate_)));
        float e = 1.0f;
        for (std::size_t i = 0; i < count; ++i) {
            float s = sineAt(table, phase) * e * amplitude;
            phase += std::uint32_t(hz / rate_ * 4294967296.0);
            // The pitch glides from 120 Hz toward 45 Hz, the gap shrinking by 0.999 per sample:
            // after 1000 samples it is about 45 + 75 × 0.368 ≈ 72.6 Hz.
            hz = 45.0 + (hz - 45.0) * 0.9990;
            e *= decayStep;
            left_[first + i] += s;
            right_[first + i] += s;
        }
    }

    // A short burst of bright noise (a closed hi-hat).
    void hat(double start, float amplitude, float pan, std::uint32_t noiseSeed) {
        std::size_t first = at(start);
        if (first >= frames()) return;
        std::size_t count = std::min(at(0.06), frames() - first);
        const float decayStep = float(std::exp(-1.0 / (0.012 * rate_)));
        float e = 1.0f, previous = 0.0f;
        // Xorshift32 state. The low bit is forced so the seed is never 0, which would stay 0
        // forever.
        std::uint32_t x = noiseSeed | 1u;
        for (std::size_t i = 0; i < count; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // The signed 32-bit value is scaled to [-1, 1).
            float white = float(std::int32_t(x)) * (1.0f / 2147483648.0f);
            float high = white - previous;  // crude high-pass
            previous = white;
            float s = high * e * amplitude;
            e *= decayStep;
            // Linear panning here, unlike the equal-power panning of tone.
            left_[first + i] += s * (1.0f - pan) * 0.5f;
            right_[first + i] += s * (1.0f + pan) * 0.5f;
        }
    }

    // Fades, peak normalisation to -2 dBFS, and conversion to 16 bits. Works
    // in place: the canvas is spent afterwards.
    Pcm finish(double fadeIn, double fadeOut) {
        std::vector<float>& l = left_;
        std::vector<float>& r = right_;
        std::size_t n = frames();
        std::size_t in = std::min(n, at(fadeIn));
        for (std::size_t i = 0; i < in; ++i) {
            // Gain rises from 0 at the first frame to nearly 1 at the end of the fade.
            float g = float(i) / float(in);
            l[i] *= g;
            r[i] *= g;
        }
        std::size_t out = std::min(n, at(fadeOut));
        for (std::size_t i = 0; i < out; ++i) {
            float g = float(i) / float(out);
            // Counted backwards from the last frame, which ends at gain 0.
            l[n - 1 - i] *= g;
            r[n - 1 - i] *= g;
        }
        float peak = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            float a = std::fabs(l[i]), b = std::fabs(r[i]);
            float m = a > b ? a : b;
            peak = m > peak ? m : peak;
        }
        // 0.794 is 10^(-2/20), so the loudest sample lands at -2 dBFS; an all-silent canvas gets
        // gain 0 and stays zeros.
        const float gain = peak > 1e-6f ? 0.794f * 32767.0f / peak : 0.0f;
        Pcm pcm;
        pcm.rate = rate_;
        pcm.channels = 2;
        pcm.samples.resize(n * 2);
        std::int16_t* dst = pcm.samples.data();
        for (std::size_t i = 0; i < n; ++i) {
            // |value| <= 0.794 × 32767 after the gain: no clamping needed.
            dst[2 * i] = std::int16_t(std::lrint(l[i] * gain));
            dst[2 * i + 1] = std::int16_t(std::lrint(r[i] * gain));
        }
        return pcm;
    }

private:
    int rate_;
    std::vector<float> left_, right_;
};

// Rounds seconds × kSynthRate to the nearest frame; negative lengths give 0.
std::size_t framesFor(double seconds) { return std::size_t(std::llround(std::max(0.0, seconds) * kSynthRate)); }

constexpr std::array<int, 7> kMajor = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kMinor = {0, 2, 3, 5, 7, 8, 10};

const std::vector<std::vector<int>> kMajorProgressions = {
    {0, 4, 5, 3}, {0, 5, 3, 4}, {5, 3, 0, 4}, {0, 3, 0, 4}, {0, 2, 3, 4}, {3, 4, 0, 0}, {0, 5, 1, 4}, {0, 3, 5, 4},
};
const std::vector<std::vector<int>> kMinorProgressions = {
    {0, 5, 2, 6}, {0, 3, 4, 0}, {0, 6, 5, 6}, {0, 5, 3, 4}, {0, 2, 6, 5}, {0, 3, 6, 2},
};
const std::vector<std::vector<int>> kArpPatterns = {
    {0, 1, 2, 1}, {0, 2, 1, 2}, {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 2, 3, 2}, {0, 1, 0, 2},
};

// Scale degree (may exceed the octave) to a semitone offset from the key's root.
int degreeToSemitone(const std::array<int, 7>& scale, int degree) {
    // Floor division, also for negative degrees. Degree -1 is octave -1, index 6, so in major it
    // is -12 + 11 = -1 semitone; degree 9 is octave 1, index 2, giving 12 + 4 = 16.
    int octave = degree >= 0 ? degree / 7 : -((6 - degree) / 7);
    int index = degree - octave * 7;
    return octave * 12 + scale[std::size_t(index)];
}

} // namespace

std::uint64_t hashText(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

Pcm synthesiseMusic(std::uint64_t seed, double seconds) {
    // Every random choice below is drawn from rng in a fixed order, so adding, removing or
    // reordering a draw changes all later ones, and the same seed no longer gives the same music.
    // The XOR keeps music and jingle made from one seed apart.
    Rng rng(seed ^ 0x6D75736963ull);
    Canvas canvas(framesFor(seconds), kSynthRate);
    // The length is taken from the rounded frame count, so the bar loop matches the canvas.
    const double total = double(canvas.frames()) / kSynthRate;

    const double bpm = rng.uniform(74.0, 126.0);
    // At 120 bpm a beat is 0.5 s and a bar is 2 s.
    const double beat = 60.0 / bpm;
    const double bar = 4 * beat;
    const bool minor = rng.chance(0.4);
    const auto& scale = minor ? kMinor : kMajor;
    const auto& progressions = minor ? kMinorProgressions : kMajorProgressions;
    const auto& progression = progressions[rng.next() % progressions.size()];
    const int root = 48 + rng.range(0, 11);  // C3 .. B3
    const bool drums = rng.chance(0.7);
    // Sixteenth-note arpeggios happen only at tempos below 92 bpm.
    const bool sixteenths = bpm < 92 && rng.chance(0.5);
    const auto& arp = kArpPatterns[rng.next() % kArpPatterns.size()];

    std::vector<Partial> padPartials = {{1.0, 1.0f}, {2.0, float(rng.uniform(0.2, 0.5))}, {3.0, float(rng.uniform(0.05, 0.3))}};
    if (rng.chance(0.5)) padPartials.push_back({4.0, float(rng.uniform(0.05, 0.15))});
    std::vector<Partial> pluckPartials = {{1.0, 1.0f}, {2.0, float(rng.uniform(0.1, 0.4))}};
    if (rng.chance(0.5)) pluckPartials.push_back({3.0, float(rng.uniform(0.1, 0.3))});
    const Timbre pad(std::move(padPartials));
    const Timbre pluck(std::move(pluckPartials));
    const Timbre bass = {{1.0, 1.0f}, {2.0, 0.35f}, {3.0, 0.1f}};
    const Timbre lead = {{1.0, 1.0f}, {3.0, 0.15f}};
    const Envelope padEnv{rng.uniform(0.2, 0.7), 0.0, 0.35};
    const Envelope pluckEnv{0.004, rng.uniform(0.15, 0.35), 0.03};
    const Envelope bassEnv{0.006, rng.uniform(0.35, 0.8), 0.05};
    const Envelope leadEnv{0.03, 0.9, 0.12};
    const int bassPattern = rng.range(0, 2);

    // The melody starts on degrees 7 to 13, the octave above the root; later steps keep it within
    // 5 to 14.
    int leadDegree = rng.range(0, 6) + 7;
    std::size_t barIndex = 0;
    for (double t = 0.0; t < total; t += bar, ++barIndex) {
        // Each progression has four entries, so the chords repeat every four bars.
        int degree = progression[barIndex % progression.size()];
        // Root, third, fifth and octave of the chord on this degree: degree 0 in major gives 0, 4,
        // 7 and 12 semitones. The arpeggio patterns index these four.
        std::array<int, 4> chord = {degreeToSemitone(scale, degree), degreeToSemitone(scale, degree + 2),
                                    degreeToSemitone(scale, degree + 4), degreeToSemitone(scale, degree + 7)};
        // Pad: three chord tones held for the bar, overlapping into the next.
        for (int k = 0; k < 3; ++k)
            canvas.tone(t, bar + 0.3, midiToHz(root + chord[std::size_t(k)]), pad, padEnv, 0.10f,
                        float(k - 1) * 0.35f);
        // Bass: the chord's root an octave below.
        double bassHz = midiToHz(root - 12 + chord[0]);
        if (bassPattern == 0) {
            canvas.tone(t, bar, bassHz, bass, bassEnv, 0.30f, 0.0f);
        } else if (bassPattern == 1) {
            canvas.tone(t, 2 * beat, bassHz, bass, bassEnv, 0.30f, 0.0f);
            canvas.tone(t + 2 * beat, 2 * beat, bassHz, bass, bassEnv, 0.28f, 0.0f);
        } else {
            for (int b = 0; b < 8; ++b)
                canvas.tone(t + b * beat / 2, beat / 2, bassHz * (b == 6 ? 1.5 : 1.0), bass, bassEnv,
                            b % 2 ? 0.20f : 0.27f, 0.0f);
        }
        // Arpeggio from the second bar on, resting now and then.
        if (barIndex > 0 && !rng.chance(0.12)) {
            int steps = sixteenths ? 16 : 8;
            double step = bar / steps;
            for (int s = 0; s < steps; ++s) {
                int tone = arp[std::size_t(s) % arp.size()];
                // Each note lasts two steps, so consecutive notes overlap; they alternate left and
                // right.
                canvas.tone(t + s * step, step * 2.0, midiToHz(root + 12 + chord[std::size_t(tone)]), pluck, pluckEnv,
                            0.11f, s % 2 ? 0.45f : -0.45f);
            }
        }
        // A slow melody: a random walk over the scale, from the third bar on.
        if (barIndex > 1) {
            for (int b = 0; b < 4; ++b) {
                if (!rng.chance(0.55)) continue;
                leadDegree = std::clamp(leadDegree + rng.range(-2, 2), 5, 14);
                double length = beat * (rng.chance(0.3) ? 2.0 : 1.0);
                canvas.tone(t + b * beat, length, midiToHz(root + 12 + degreeToSemitone(scale, leadDegree)), lead,
                            leadEnv, 0.09f, 0.1f);
            }
        }
        if (drums && barIndex > 0) {
            for (int b = 0; b < 4; ++b) {
                // Kicks fall on beats one and three and hats on every off-beat, each hat with its
                // own noise seed from rng.
                if (b % 2 == 0) canvas.kick(t + b * beat, 0.32f);
                canvas.hat(t + b * beat + beat / 2, 0.05f, 0.3f, std::uint32_t(rng.next()));
            }
        }
    }
    // The fade-out lasts a tenth of the piece, at most 2 s: a 10 s piece fades over its last 1 s.
    return canvas.finish(0.3, std::min(2.0, total * 0.1));
}

Pcm synthesiseJingle(std::uint64_t seed, double seconds) {
    Rng rng(seed ^ 0x6A696E676C65ull);
    Canvas canvas(framesFor(seconds), kSynthRate);
    const double total = double(canvas.frames()) / kSynthRate;

    // The jingle's root lies between MIDI notes 62 and 71.
    const int root = 62 + rng.range(0, 9);
    static const std::vector<std::vector<int>> kMotifs = {
        {0, 4, 7, 12}, {0, 7, 4, 12}, {7, 4, 0, 7}, {0, 2, 4, 7, 12}, {12, 7, 4, 0}, {0, 4, 9, 7},
    };
    const auto& motif = kMotifs[rng.next() % kMotifs.size()];
    const Timbre bell = {{1.0, 1.0f}, {2.0, 0.5f}, {2.76, 0.35f}, {5.40, 0.15f}, {8.93, 0.05f}};
    const Timbre pad = {{1.0, 1.0f}, {2.0, 0.3f}, {3.0, 0.1f}};

    // The motif takes at most the first half of the jingle; a chord holds after it.
    double spacing = std::clamp(total * 0.5 / double(motif.size()), 0.06, rng.uniform(0.16, 0.26));
    double t = 0.02;
    for (std::size_t i = 0; i < motif.size(); ++i, t += spacing)
        canvas.tone(t, total - t, midiToHz(root + motif[i]), bell, Envelope{0.002, 0.7, 0.2}, 0.22f,
                    float(i % 2 ? 0.3 : -0.3));
    // The held chord starts after the last motif note, at 0.02 s plus the number of notes times
    // the spacing.
    for (int k : {0, 4, 7})
        canvas.tone(t, total - t, midiToHz(root - 12 + k), pad, Envelope{0.15, 0.0, std::min(1.0, total * 0.3)},
                    0.12f, float(k - 4) * 0.08f);
    // The fade-out takes 15% of the length, at most 0.5 s.
    return canvas.finish(0.01, std::min(0.5, total * 0.15));
}

} // namespace lumora::demo
