#include "audio/mixer.hpp"

#include <algorithm>

namespace lumora::audio {

Mixer::Mixer(int rate)
    : rate_(rate), rampFrames_(static_cast<std::size_t>(rate) * kGainRampMs / 1000),
      fadeFrames_(fadeFrames(rate)), commands_(256) {}

void Mixer::render(float* out, std::size_t frames) noexcept {
    std::fill(out, out + frames * 2, 0.0f);
    update();
    for (VoiceState* voice = voices_; voice; voice = voice->mix.next) mixVoice(*voice, out, frames);
}

bool Mixer::needsData(std::size_t frames) noexcept {
    update();
    for (VoiceState* voice = voices_; voice; voice = voice->mix.next) {
        const auto& mix = voice->mix;
        if (voice->released.load(std::memory_order_acquire)) continue;
        if (mix.generation != voice->seekGeneration.load(std::memory_order_acquire)) return true;
        if (!(voice->playing.load(std::memory_order_acquire) || mix.running) || mix.atEnd) continue;
        if (mix.end != std::numeric_limits<std::uint64_t>::max()) continue;  // all there is has arrived
        if (voice->frames.readable() < frames * 2) return true;
    }
    return false;
}

void Mixer::update() noexcept {
    while (const Command* command = commands_.front()) {
        VoiceState* voice = command->voice;
        if (command->kind == Command::Add) {
            voice->mix.next = voices_;
            voices_ = voice;
        } else {
            voice->mix.removing = true;  // it leaves once faded out (it is told not to play)
        }
        commands_.pop();
    }
    for (VoiceState** link = &voices_; *link;) {
        VoiceState* voice = *link;
        const auto& mix = voice->mix;
        if (mix.removing && !mix.running && mix.tailPosition >= mix.tailLength) {
            *link = mix.next;
            voice->detached.store(true, std::memory_order_release);
            continue;
        }
        takeMarkers(*voice);
        link = &voice->mix.next;
    }
}

// A Start marker jumps to the frames of a new seek at once, so the decoder can
// refill the ring right away; what was sounding is kept as a short tail that
// fades out before the new frames fade in.
void Mixer::takeMarkers(VoiceState& voice) noexcept {
    auto& mix = voice.mix;
    while (const Marker* front = voice.markers.front()) {
        const Marker marker = *front;
        voice.markers.pop();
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
        mix.end = std::numeric_limits<std::uint64_t>::max();
        mix.atEnd = false;
        mix.endRaised = false;
        mix.envelope = 0;
        mix.position = marker.position;
        voice.positionFrames.store(mix.position, std::memory_order_relaxed);
        voice.shownGeneration.store(mix.generation, std::memory_order_release);
    }
}

void Mixer::mixVoice(VoiceState& voice, float* out, std::size_t frames) noexcept {
    auto& mix = voice.mix;
    const float target = voice.muted.load(std::memory_order_relaxed) ? 0.0f : voice.gain.load(std::memory_order_relaxed);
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
    if (mix.generation == VoiceState::kNoGeneration) return;
    if (wanted && mix.atEnd && !mix.endRaised) reachEnd(voice, wanted);  // played while at the end
    if (!wanted && !mix.running && mix.tailPosition >= mix.tailLength) {
        mix.gain = mix.gainTarget;  // silent: nothing to ramp
        mix.gainLeft = 0;
        return;
    }

    const float fadeStep = 1.0f / static_cast<float>(fadeFrames_);
    const std::uint64_t limit = std::min(mix.end, voice.frames.writtenIndex());
    std::uint64_t read = voice.frames.readIndex();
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
        if (!mix.running) {
            if (!wanted || mix.atEnd) continue;
            if (read >= limit) {
                if (read >= mix.end) reachEnd(voice, wanted);
                continue;
            }
            mix.running = true;
            raise(voice.starts);
        }
        if (read >= limit) {
            if (read >= mix.end) reachEnd(voice, wanted);
            continue;  // otherwise the decoder is late: wait in place
        }
        if (wanted && mix.envelope == 1.0f && mix.gainLeft == 0) {
            // Steady: nothing changes until the data or the buffer runs out.
            const std::size_t run = std::min<std::size_t>(frames - i, static_cast<std::size_t>(limit - read) / 2);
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
        if (wanted) {
            mix.envelope = std::min(1.0f, mix.envelope + fadeStep);
        } else if ((mix.envelope -= fadeStep) <= 0) {
            mix.envelope = 0;
            mix.running = false;  // paused
            continue;
        }
        const float g = mix.envelope * mix.gain;
        frame[0] += voice.frames.at(read) * g;
        frame[1] += voice.frames.at(read + 1) * g;
        read += 2;
        ++mix.position;
    }
    voice.frames.consumeTo(read);
    voice.positionFrames.store(mix.position, std::memory_order_relaxed);
}

void Mixer::reachEnd(VoiceState& voice, bool wanted) noexcept {
    auto& mix = voice.mix;
    mix.atEnd = true;
    mix.running = false;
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
}

} // namespace lumora::audio
