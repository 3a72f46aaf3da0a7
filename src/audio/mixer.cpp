#include "audio/mixer.hpp"

#include <algorithm>
#include <cmath>

namespace lumora::audio {
namespace {
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();
}

Mixer::Mixer(int rate, Wake& decoder)
    : rate_(rate), rampFrames_(static_cast<std::size_t>(rate) * kGainRampMs / 1000), fadeFrames_(fadeFrames(rate)),
      resumeFrames_(static_cast<std::size_t>(rate) * kResumeMs / 1000), decoder_(decoder), commands_(256) {}

void Mixer::render(float* out, std::size_t frames) noexcept {
    std::fill(out, out + frames * 2, 0.0f);
    update();
    bool audible = false;
    for (VoiceState* voice = voices_; voice; voice = voice->mix.next) audible |= mixVoice(*voice, out, frames, !audible);
    const std::uint64_t rendered = rendered_.load(std::memory_order_relaxed) + frames;
    rendered_.store(rendered, std::memory_order_relaxed);
    if (audible) audibleUntil_.store(rendered, std::memory_order_relaxed);
}

bool Mixer::needsData(std::size_t frames) noexcept {
    update();
    for (VoiceState* voice = voices_; voice; voice = voice->mix.next) {
        const auto& mix = voice->mix;
        if (voice->released.load(std::memory_order_acquire)) continue;
        if (mix.generation != voice->seekGeneration.load(std::memory_order_acquire)) return true;
        if (!(voice->playing.load(std::memory_order_acquire) || mix.running) || mix.atEnd) continue;
        if (mix.end != kNoEnd) continue;  // all there is has arrived
        if (limitOf(*voice) - voice->frames.readIndex() < (frames + resumeFrames_) * 2) return true;
    }
    return false;
}

Mixer::Stats Mixer::stats() const noexcept {
    const std::uint64_t lowest = lowestHeadroom_.load(std::memory_order_relaxed);
    return {underruns_.load(std::memory_order_relaxed), lowest == kNoEnd ? 0 : lowest, rendered_.load(std::memory_order_relaxed),
            audibleUntil_.load(std::memory_order_relaxed)};
}

void Mixer::update() noexcept {
    bool wake = false;
    while (const Command* command = commands_.front()) {
        VoiceState* voice = command->voice;
        if (command->kind == Command::Add) {
            voice->mix.next = voices_;
            voices_ = voice;
        } else {
            voice->mix.removing = true;  // it leaves once faded out (it is told not to play)
        }
        commands_.pop();
        wake = true;  // the decoder may have more to send
    }
    for (VoiceState** link = &voices_; *link;) {
        VoiceState* voice = *link;
        const auto& mix = voice->mix;
        const bool silent = !mix.running || mix.starved;
        if (mix.removing && silent && mix.tailPosition >= mix.tailLength) {
            *link = mix.next;
            voice->detached.store(true, std::memory_order_release);
            wake = true;  // to free it
            continue;
        }
        wake |= takeMarkers(*voice);
        link = &voice->mix.next;
    }
    if (wake) decoder_.wake();
}

// A Start marker jumps to the frames of a new seek at once, so the decoder can
// refill the ring right away; what was sounding is kept as a short tail that
// fades out before the new frames fade in. True when it took any.
bool Mixer::takeMarkers(VoiceState& voice) noexcept {
    auto& mix = voice.mix;
    bool took = false;
    while (const Marker* front = voice.markers.front()) {
        const Marker marker = *front;
        voice.markers.pop();
        took = true;
        if (marker.kind == Marker::End) {
            if (marker.generation == mix.generation) mix.end = marker.index;
            continue;
        }
        if (mix.running && mix.envelope > 0) {
            const std::uint64_t from = voice.frames.readIndex();
            const std::uint64_t until = std::min(marker.index, mix.end);
            const std::size_t count = std::min<std::size_t>(fadeFrames_, until > from ? (until - from) / 2 : 0);
            for (std::size_t i = 0; i < count * 2; ++i) mix.tail[i] = voice.frames.at(from + i);
            mix.tailLength = count;
            mix.tailPosition = 0;
            mix.tailEnvelope = mix.envelope;
        }
        voice.frames.consumeTo(marker.index);
        mix.generation = marker.generation;
        mix.end = kNoEnd;
        mix.atEnd = false;
        mix.endRaised = false;
        mix.envelope = 0;
        mix.starved = true;  // until the new frames are there
        mix.position = marker.position;
        voice.positionFrames.store(mix.position, std::memory_order_relaxed);
        voice.shownGeneration.store(mix.generation, std::memory_order_release);
    }
    return took;
}

// Where the frames of the current seek stop for now. The written index is read
// first: the decoder pushes a Start marker before it writes the frames behind
// it, so any frame seen here that belongs to a newer seek has its marker in
// view too, and is left for takeMarkers.
std::uint64_t Mixer::limitOf(const VoiceState& voice) const noexcept {
    std::uint64_t limit = std::min(voice.mix.end, voice.frames.writtenIndex());
    const auto& markers = voice.markers;
    for (std::uint64_t i = markers.readIndex(), written = markers.writtenIndex(); i < written; ++i) {
        const Marker& marker = markers.at(i);
        if (marker.kind == Marker::Start) return std::min(limit, marker.index);
    }
    return limit;
}

bool Mixer::mixVoice(VoiceState& voice, float* out, std::size_t frames, bool measure) noexcept {
    auto& mix = voice.mix;
    const float target = voice.muted.load(std::memory_order_relaxed) ? 0.0f : voice.gain.load(std::memory_order_relaxed) * voice.trim;
    if (target != mix.gainTarget) {
        mix.gainTarget = target;
        mix.gainLeft = rampFrames_;
        mix.gainStep = (target - mix.gain) / static_cast<float>(rampFrames_);
    }
    const bool wanted = voice.playing.load(std::memory_order_acquire) && !mix.removing;
    if (const std::uint32_t plays = voice.plays.load(std::memory_order_relaxed); plays != mix.plays) {
        mix.plays = plays;
        mix.endRaised = false;
    }
    if (mix.generation == VoiceState::kNoGeneration) return false;
    if (wanted && mix.atEnd && !mix.endRaised) reachEnd(voice, wanted);  // played while at the end
    if (!wanted && !mix.running && mix.tailPosition >= mix.tailLength) {
        mix.gain = mix.gainTarget;  // silent: nothing to ramp
        mix.gainLeft = 0;
        return false;
    }

    const float fadeStep = 1.0f / static_cast<float>(fadeFrames_);
    const std::uint64_t limit = limitOf(voice);
    // Frames held back while the end is not in sight, to fade out on if the ring runs dry.
    const std::uint64_t reserve = mix.end == kNoEnd ? fadeFrames_ * 2 : 0;
    // A silent voice sounds again only with this much in hand (or its end).
    const auto enough = [&](std::uint64_t read) { return limit >= mix.end || limit - read >= resumeFrames_ * 2; };
    const std::uint64_t from = voice.frames.readIndex();
    std::uint64_t read = from;
    for (std::size_t i = 0; i < frames; ++i) {
        if (mix.gainLeft) {
            mix.gain += mix.gainStep;
            if (--mix.gainLeft == 0) mix.gain = mix.gainTarget;
        }
        float* frame = out + 2 * i;
        if (mix.tailPosition < mix.tailLength) {
            const float fade = 1.0f - static_cast<float>(mix.tailPosition) / static_cast<float>(mix.tailLength);
            const float g = mix.tailEnvelope * fade * mix.gain;
            frame[0] += mix.tail[2 * mix.tailPosition] * g;
            frame[1] += mix.tail[2 * mix.tailPosition + 1] * g;
            ++mix.tailPosition;
            continue;
        }
        if (read >= mix.end) {
            if (!mix.atEnd && (mix.running || wanted)) reachEnd(voice, wanted);
            continue;
        }
        if (mix.starved) {
            // Pause and removal of a silent voice complete at once.
            if (!wanted) mix.running = false;
            if (!wanted || !enough(read)) continue;
            mix.starved = false;
        }
        if (!mix.running) {
            if (!wanted || mix.atEnd || !enough(read)) continue;
            mix.running = true;
            raise(voice.starts);
        }
        const bool dry = limit - read <= reserve;
        if (wanted && !dry && mix.envelope == 1.0f && mix.gainLeft == 0) {
            // Steady: nothing changes until the frames in hand or the buffer run out.
            const std::size_t run = std::min<std::size_t>(frames - i, static_cast<std::size_t>(limit - read - reserve) / 2);
            const float g = mix.gain;
            for (std::size_t k = 0; k < run; ++k) {
                out[2 * (i + k)] += voice.frames.at(read + 2 * k) * g;
                out[2 * (i + k) + 1] += voice.frames.at(read + 2 * k + 1) * g;
            }
            read += 2 * run;
            mix.position += static_cast<std::int64_t>(run);
            i += run - 1;
            continue;
        }
        if (wanted && !dry) {
            mix.envelope = std::min(1.0f, mix.envelope + fadeStep);
        } else if ((mix.envelope -= fadeStep) <= 0 || read >= limit) {
            mix.envelope = 0;
            if (wanted) {
                // Ran dry: silent, its position held, until the decoder catches up.
                mix.starved = true;
                underruns_.fetch_add(1, std::memory_order_relaxed);
                decoder_.wake();
            } else {
                mix.running = false;  // paused
            }
            continue;
        }
        const float g = mix.envelope * mix.gain;
        frame[0] += voice.frames.at(read) * g;
        frame[1] += voice.frames.at(read + 1) * g;
        read += 2;
        ++mix.position;
    }
    // The level of what the voice played before its volume: the operator's
    // volume and mute are silence somebody asked for. Sound stops the scan early.
    bool audible = false;
    if (measure && wanted)
        for (std::uint64_t k = from; k < read && !audible; ++k) audible = std::abs(voice.frames.at(k)) >= kAudibleLevel;
    voice.frames.consumeTo(read);
    voice.positionFrames.store(mix.position, std::memory_order_relaxed);
    if (mix.end == kNoEnd && mix.running && !mix.starved) {
        const std::uint64_t inHand = (limit - read) / 2;
        if (inHand < lowestHeadroom_.load(std::memory_order_relaxed)) lowestHeadroom_.store(inHand, std::memory_order_relaxed);
        if (limit - read < voice.frames.capacity() / 2 && !voice.refillAsked.exchange(true, std::memory_order_acq_rel))
            decoder_.wake();
    }
    return audible;
}

void Mixer::reachEnd(VoiceState& voice, bool wanted) noexcept {
    auto& mix = voice.mix;
    mix.atEnd = true;
    mix.running = false;
    mix.starved = false;
    mix.envelope = 0;
    if (wanted && !mix.endRaised) {
        mix.endRaised = true;
        voice.endGeneration.store(mix.generation, std::memory_order_relaxed);
        raise(voice.ends);
    }
}

void Mixer::raise(std::atomic<std::uint32_t>& counter) noexcept {
    counter.fetch_add(1, std::memory_order_release);
    raised_.fetch_add(1, std::memory_order_release);
    decoder_.wake();  // to deliver it
}

} // namespace lumora::audio
