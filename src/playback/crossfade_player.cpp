// The two-deck crossfade player; see the header for what it does.
#include "playback/crossfade_player.hpp"

#include "base/logger.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>

namespace lumora::playback {
namespace {

constexpr const char* kScope = "usePlayerEngine";

// Fade steps add and subtract fractions; they must still land on their end point.
constexpr double kLevelEpsilon = 1e-9;

} // namespace

CrossfadePlayer::CrossfadePlayer(EventLoop& loop, const DeckFactory& makeDeck) : loop_(loop) {
    for (Slot& slot : slots_) slot.deck = makeDeck();
    poll_ = loop_.every(kPollMs, [this] { tick(); });
}

CrossfadePlayer::~CrossfadePlayer() {
    tasks_.cancelAll();
    poll_.cancel();
    fade_.cancel();
    reset_.cancel();
    for (Slot& slot : slots_) slot.deck->unload();
}

void CrossfadePlayer::setGetUrl(GetUrl getUrl) { getUrl_ = std::move(getUrl); }
void CrossfadePlayer::setCrossFadeSeconds(double seconds) { crossFadeSeconds_ = seconds; }
void CrossfadePlayer::setOnQueueEnd(std::function<void()> onQueueEnd) { onQueueEnd_ = std::move(onQueueEnd); }
void CrossfadePlayer::setOnChange(ChangeHandler onChange) { onChange_ = std::move(onChange); }

void CrossfadePlayer::setTotalTracks(int totalTracks) {
    assert(totalTracks >= 0);
    if (totalTracks == totalTracks_) return;
    totalTracks_ = totalTracks;
    dropPrepared();  // it may lie beyond the new end, or belong to the old rotation
    // Deferred so that the order in which the owner hands over a new rotation and
    // jumps into it does not matter: the reset always comes last and wins.
    if (totalTracks != 0) reset_ = loop_.after(0, [this] { reset(); });
}

CrossfadePlayer::Outputs CrossfadePlayer::outputs() const {
    const Deck& deck = active();
    Outputs out;
    out.currentIndex = currentIndex_;
    out.position = position_;
    out.isLoading = slots_[0].showsLoading || slots_[1].showsLoading;
    out.volume = master_;
    out.isPlaying = deck.playing();
    out.duration = deck.duration();
    out.isMuted = deck.muted();
    return out;
}

// ---- operations ----

void CrossfadePlayer::play() {
    active().play();
    if (crossfade_) other().play();
    publish();
}

void CrossfadePlayer::pause() {
    // A crossfade does not outlive a pause: the incoming track takes over at
    // once, where it is, so a resume goes on with it and the position told is its own.
    if (crossfade_) {
        other().pause();
        completeCrossfade();
        position_ = active().position();
    }
    active().pause();
    publish();
}

void CrossfadePlayer::togglePlay() {
    if (active().playing())
        pause();
    else
        play();
}

void CrossfadePlayer::setVolume(double level) {
    master_ = level;
    if (crossfade_) {
        const double p = crossfadeProgress();
        active().setVolume(level * (1 - p));
        other().setVolume(level * p);
    } else if (!fade_.active()) {
        // A running fade takes the new level up at its next step; setting it here
        // would throw the deck off the ramp for one step.
        active().setVolume(level);
    }
    publish();
}

void CrossfadePlayer::mute() {
    muted_ = true;
    for (Slot& slot : slots_) slot.deck->setMuted(true);
    publish();
}

void CrossfadePlayer::unmute() {
    muted_ = false;
    for (Slot& slot : slots_) slot.deck->setMuted(false);
    publish();
}

void CrossfadePlayer::seek(double seconds) {
    // A seek that keeps the crossfade leaves its progress where it was.
    if (crossfade_) crossfade_->outgoingFrom += seconds - active().position();
    active().seek(seconds);
    position_ = seconds;
    if (crossfade_ && active().duration() - seconds > crossFadeSeconds_) cancelCrossfade();
    publish();
}

void CrossfadePlayer::skip() {
    if (crossfade_) {
        completeCrossfade();
    } else if (currentIndex_ + 1 < totalTracks_) {
        if (active().duration() > 0 && crossFadeSeconds_ > 0)
            moveTowardEnd();
        else
            switchToTrack(currentIndex_ + 1);
    }
    publish();
}

void CrossfadePlayer::back() {
    if (crossfade_) {
        cancelCrossfade();
    } else if (const int target = candidate(currentIndex_ - 1, kBackward); target >= 0) {
        // With nothing playable before it, the current track plays on.
        if (active().duration() > 0 && crossFadeSeconds_ > 0) {
            pendingTarget_ = BackTarget{target, position_};
            dropPrepared();  // the next crossfade goes elsewhere
            moveTowardEnd();
        } else {
            switchToTrack(target, true, kBackward);
        }
    }
    publish();
}

void CrossfadePlayer::jumpTo(int index, bool fadeOutFirst) {
    if (index < 0 || index >= totalTracks_) return;
    queueEndSignalled_ = false;
    pendingTarget_.reset();  // a target chosen by back does not outlive a jump
    // The owner may have put a new rotation of the same length behind the indices.
    unplayable_.clear();
    stalled_ = false;
    dropPrepared();
    if (crossfade_) cancelCrossfade();
    switchToTrack(index, fadeOutFirst);
    publish();
}

void CrossfadePlayer::moveTowardEnd() {
    const double to = std::max(0.0, active().duration() - crossfadeWindow() - kSkipLeadSeconds);
    active().seek(to);
    position_ = to;
}

// ---- the position poll and crossfades ----

void CrossfadePlayer::tick() {
    if (!active().playing()) {
        completeCrossfade();
        publish();
        return;
    }
    position_ = active().position();
    if (crossfade_) {
        const double p = crossfadeProgress();
        active().setVolume(master_ * (1 - p));
        other().setVolume(master_ * p);
        if (p >= 1) completeCrossfade();
    } else if (const double duration = active().duration(); duration > 0 && !switching_) {
        // No crossfade while a switch fades the current track out: its load would
        // land on the deck the switch is about to fill.
        const double remaining = duration - position_;
        if (remaining > 0 && remaining <= crossfadeWindow()) {
            // A target left by back is searched backwards, anything else forwards.
            const std::optional<BackTarget> back = std::exchange(pendingTarget_, std::nullopt);
            const int step = back ? kBackward : kForward;
            const int target = candidate(back ? back->index : currentIndex_ + 1, step);
            if (target >= 0 && target < totalTracks_)
                startCrossfade(target, remaining, step, back ? back->from : 0);
            else if (back)
                seek(back->from);
        } else {
            prepareAhead();
        }
    }
    publish();
}

// A track coming in that is shorter than two crossfades (a spot) crosses over
// in half its length: it must still be playing when it becomes the current
// track, or it would pass under the outgoing one without ever being current.
double CrossfadePlayer::crossfadeWindow() const {
    if (prepared_ && prepared_->loaded && !pendingTarget_ && isPrepared(candidate(currentIndex_ + 1, kForward))) {
        const double incoming = slots_[prepared_->slot].deck->duration();
        if (incoming > 0) return std::min(crossFadeSeconds_, incoming / 2);
    }
    return crossFadeSeconds_;
}

// The outgoing track's heard advance holds the crossfade through a dropout (a
// starved voice's position stands still); the monotonic clock keeps it from
// running ahead of real time.
double CrossfadePlayer::crossfadeProgress() const {
    const double elapsed = static_cast<double>(loop_.clock().monotonicMs() - crossfade_->startTime) / 1000.0;
    const double heard = active().position() - crossfade_->outgoingFrom;
    return std::clamp(std::min(elapsed, heard) / crossfade_->totalDuration, 0.0, 1.0);
}

void CrossfadePlayer::startCrossfade(int target, double seconds, int step, double backFrom) {
    if (crossfade_ || crossfadeStarting_) return;
    if (step == kForward && isPrepared(target)) {
        // Loaded (or loading) and paused at volume 0: it starts at once.
        prepared_.reset();
        beginCrossfade(target, seconds);
        other().play();
        return;
    }
    dropPrepared();
    crossfadeStarting_ = true;
    tasks_.spawn(loadCrossfade(target, seconds, step, backFrom, epoch_));
}

void CrossfadePlayer::beginCrossfade(int nextIndex, double seconds) {
    crossfade_ = Crossfade{loop_.clock().monotonicMs(), std::max(seconds, kShortestCrossfadeSeconds), nextIndex,
                           /*incomingEnded=*/false, active().position()};
}

Task<void> CrossfadePlayer::loadCrossfade(int target, double seconds, int step, double backFrom, std::uint64_t epoch) {
    const StillWanted wanted = [this, epoch] { return epoch == epoch_; };
    const std::optional<int> index = co_await loadPlayable(1 - active_, target, step, LoadOptions{}, wanted);
    if (epoch != epoch_) co_return;
    crossfadeStarting_ = false;
    // Back found nothing before it that plays: the track goes on where back found it.
    if (!index && step == kBackward) seek(backFrom);
    // With nothing playable after it, the current track plays to its end.
    if (index) beginCrossfade(*index, seconds);
    publish();
}

void CrossfadePlayer::completeCrossfade() {
    if (!crossfade_) return;
    const Crossfade done = *std::exchange(crossfade_, std::nullopt);
    other().setVolume(master_);
    active().pause();
    active_ = 1 - active_;
    currentIndex_ = done.nextIndex;
    position_ = 0;
    // Its end was ignored during the crossfade; without this the player would rest on it.
    if (done.incomingEnded) endOfTrack(currentIndex_, true);
}

void CrossfadePlayer::cancelCrossfade() {
    crossfade_.reset();
    ++slots_[1 - active_].loadId;  // loaded afresh when it is wanted again
    other().pause();
    active().setVolume(master_);
}

// ---- fades and switches ----

void CrossfadePlayer::fadeIn() {
    stopFade();
    fadeLevel_ = 0;
    fade_ = loop_.every(kFadeStepMs, [this] {
        const double target = master_;  // moves the end point along with the master volume
        fadeLevel_ = std::min(fadeLevel_ + target / kFadeSteps, target);
        if (target - fadeLevel_ < kLevelEpsilon) fadeLevel_ = target;
        active().setVolume(fadeLevel_);
        if (fadeLevel_ >= target) stopFade();
    });
}

void CrossfadePlayer::fadeOut(std::function<void()> then) {
    stopFade();
    const double start = master_;
    // Nothing audible to fade (silent, paused or at its end): switch at once
    // rather than leave a gap of silence.
    if (start <= 0 || !active().playing()) {
        active().pause();
        then();
        return;
    }
    fadeLevel_ = start;
    fadeStep_ = start / kFadeSteps;
    fadeSlot_ = active_;
    fadeDone_ = std::move(then);
    fade_ = loop_.every(kFadeStepMs, [this] {
        Deck& deck = *slots_[fadeSlot_].deck;
        fadeLevel_ = std::max(fadeLevel_ - fadeStep_, 0.0);
        if (fadeLevel_ < kLevelEpsilon) fadeLevel_ = 0;
        deck.setVolume(fadeLevel_);
        if (fadeLevel_ > 0) return;
        auto next = std::exchange(fadeDone_, nullptr);
        stopFade();
        deck.pause();
        next();
    });
}

void CrossfadePlayer::stopFade() {
    fade_.cancel();
    fadeDone_ = nullptr;  // a fade stopped by a newer one never runs its continuation
}

void CrossfadePlayer::switchToTrack(int index, bool fadeOutFirst, int step) {
    const std::uint64_t epoch = supersede();
    switching_ = true;
    auto load = [this, index, step, epoch] {
        // The target waits prepared on the other deck: it takes over at once.
        if (step == kForward && isPrepared(candidate(index, kForward))) {
            const Preparation taken = *std::exchange(prepared_, std::nullopt);
            switching_ = false;
            becomeCurrent(taken.slot, taken.index);
            slots_[taken.slot].showsLoading = !taken.loaded;
            active().play();
            fadeIn();
            publish();
            return;
        }
        dropPrepared();
        tasks_.spawn(takeOver(1 - active_, index, step, false, epoch));
    };
    if (fadeOutFirst) {
        fadeOut(std::move(load));
    } else {
        stopFade();
        active().pause();
        load();
    }
}

void CrossfadePlayer::reset() {
    if (totalTracks_ == 0) return;
    const std::uint64_t epoch = supersede();
    dropPrepared();
    queueEndSignalled_ = false;
    crossfade_.reset();
    stopFade();
    pendingTarget_.reset();
    unplayable_.clear();
    stalled_ = false;
    for (Slot& slot : slots_) {
        slot.deck->pause();
        ++slot.loadId;  // whatever either deck was loading no longer matters
        slot.showsLoading = false;
    }
    active_ = 0;
    currentIndex_ = 0;
    position_ = 0;
    tasks_.spawn(takeOver(0, 0, kForward, true, epoch));
    publish();
}

std::uint64_t CrossfadePlayer::supersede() {
    switching_ = false;
    crossfadeStarting_ = false;
    return ++epoch_;
}

// Loads the first playable index from `from` on, going by `step`, into `slot`
// and makes it the current track, fading it in at once or once it has loaded.
Task<void> CrossfadePlayer::takeOver(int slot, int from, int step, bool fadeInWhenLoaded, std::uint64_t epoch) {
    LoadOptions options{.autoplay = true, .showLoading = true, .onLoaded = {}};
    if (fadeInWhenLoaded)
        options.onLoaded = [this, epoch] {
            if (epoch == epoch_) fadeIn();  // unless a switch has taken over meanwhile
        };
    const StillWanted wanted = [this, epoch] { return epoch == epoch_; };
    const std::optional<int> index = co_await loadPlayable(slot, from, step, std::move(options), wanted);
    if (epoch != epoch_) co_return;
    switching_ = false;
    if (index) {
        becomeCurrent(slot, *index);
        if (!fadeInWhenLoaded) fadeIn();
    } else if (step == kBackward) {
        // Nothing before it plays after all: the track it left goes on.
        active().play();
        fadeIn();
    } else {
        reachedEnd();
    }
    publish();
}

void CrossfadePlayer::becomeCurrent(int slot, int index) {
    active_ = slot;
    currentIndex_ = index;
    position_ = 0;
}

// ---- preparing the next track ahead ----

// Only while the current track plays on its own, and within the lead of its
// window: a short track prepares at once.
void CrossfadePlayer::prepareAhead() {
    if (crossfade_ || switching_ || crossfadeStarting_ || pendingTarget_ || !active().playing()) return;
    const double duration = active().duration();
    if (duration <= 0 || duration - position_ > crossFadeSeconds_ + kPrepareLeadSeconds) return;
    const int target = candidate(currentIndex_ + 1, kForward);
    // A lookup under way goes on: whatever changes what comes next drops it.
    if (prepared_ && (!prepared_->handed || prepared_->index == target)) return;
    dropPrepared();
    if (target >= totalTracks_) return;
    prepared_ = Preparation{1 - active_, target};
    tasks_.spawn(prepare(++prepareId_));
}

Task<void> CrossfadePlayer::prepare(std::uint64_t id) {
    const StillWanted wanted = [this, id] { return id == prepareId_; };
    LoadOptions options{.autoplay = false, .showLoading = false, .onLoaded = {}};
    options.onLoaded = [this, id] {
        if (id == prepareId_ && prepared_) prepared_->loaded = true;
    };
    const std::optional<int> index =
        co_await loadPlayable(prepared_->slot, prepared_->index, kForward, std::move(options), wanted);
    if (!wanted()) co_return;
    if (!index) {
        prepared_.reset();  // nothing after the current track plays
        co_return;
    }
    prepared_->index = *index;
    prepared_->handed = true;
}

void CrossfadePlayer::dropPrepared() {
    if (!prepared_) return;
    const Preparation dropped = *std::exchange(prepared_, std::nullopt);
    ++prepareId_;  // a lookup under way drops its result
    Slot& slot = slots_[dropped.slot];
    ++slot.loadId;  // and the deck's late reports are ignored
    if (dropped.handed) slot.deck->unload();
}

bool CrossfadePlayer::isPrepared(int index) const {
    assert(!prepared_ || prepared_->slot == 1 - active_);
    return prepared_ && prepared_->handed && prepared_->index == index;
}

// ---- loading, and passing over what cannot play ----

// Every load starts at volume 0.
Task<std::optional<int>> CrossfadePlayer::loadPlayable(int slot, int from, int step, LoadOptions options,
                                                       StillWanted wanted) {
    for (int index = candidate(from, step); index >= 0 && index < totalTracks_; index = candidate(index + step, step)) {
        const GetUrl getUrl = getUrl_;  // held while it runs: the owner may replace it meanwhile
        std::optional<std::string> path;
        if (getUrl) path = co_await getUrl(index);
        if (!wanted()) co_return std::nullopt;
        if (!path) {
            log::debug(kScope, "Track " + std::to_string(index) + " has no file; passing over it");
            unplayable_.insert(index);
            continue;
        }
        handToDeck(slot, index, *path, std::move(options));
        co_return index;
    }
    co_return std::nullopt;
}

void CrossfadePlayer::handToDeck(int slot, int index, const std::string& path, LoadOptions options) {
    Slot& target = slots_[slot];
    const std::uint64_t id = ++target.loadId;
    target.showsLoading = options.showLoading;
    // A report counts only while this is the deck's latest load and the player lives.
    auto current = [this, alive = std::weak_ptr<char>(alive_), slot, id] {
        return !alive.expired() && slots_[slot].loadId == id;
    };
    DeckCallbacks callbacks;
    callbacks.onLoaded = [this, current, slot, onLoaded = std::move(options.onLoaded)] {
        if (!current()) return;
        slots_[slot].showsLoading = false;
        if (onLoaded) onLoaded();
        publish();
    };
    callbacks.onStarted = [this, current, slot] {
        if (!current()) return;
        slots_[slot].showsLoading = false;
        publish();
    };
    callbacks.onEnded = [this, current, slot, index] {
        if (!current()) return;
        onDeckEnded(slot, index);
        publish();
    };
    callbacks.onFailed = [this, current, slot, index](const std::string& error) {
        if (!current()) return;
        slots_[slot].showsLoading = false;
        onDeckFailed(slot, index, error);
        publish();
    };
    target.deck->load(path, options.autoplay, /*startVolume=*/0, std::move(callbacks));
    target.deck->setMuted(muted_);
}

void CrossfadePlayer::onDeckEnded(int slot, int index) {
    if (crossfade_) {
        // Ends are ignored during a crossfade, but an incoming track shorter than
        // the crossfade has to move on once the crossfade completes.
        if (slot != active_) crossfade_->incomingEnded = true;
        return;
    }
    if (slot == active_) endOfTrack(index, true);
}

void CrossfadePlayer::onDeckFailed(int slot, int index, const std::string& error) {
    log::warn(kScope, "Track " + std::to_string(index) + " cannot be played; passing over it", error);
    unplayable_.insert(index);
    if (crossfade_) {
        // A failing outgoing track stops, and the poll completes the crossfade. A
        // failing incoming one is dropped; the next tick crossfades to the one after it.
        if (slot != active_) cancelCrossfade();
        return;
    }
    if (slot == active_) {
        endOfTrack(index, false);  // nothing audible to fade out
    } else if (prepared_ && prepared_->slot == slot) {
        prepared_.reset();  // the one after it is prepared instead
        prepareAhead();
    }
}

void CrossfadePlayer::endOfTrack(int index, bool fadeOutFirst) {
    if (index >= totalTracks_ - 1) {
        reachedEnd();
        return;
    }
    if (switching_) return;  // a switch is already under way and goes on
    const std::optional<BackTarget> back = std::exchange(pendingTarget_, std::nullopt);
    const int step = back ? kBackward : kForward;
    const int target = candidate(back ? back->index : index + 1, step);
    if (target >= 0 && target < totalTracks_)
        switchToTrack(target, fadeOutFirst, step);
    else
        reachedEnd();
}

void CrossfadePlayer::reachedEnd() {
    // Signalling the end would have the owner start the same rotation over and
    // fail again at once, without end.
    if (static_cast<int>(unplayable_.size()) >= totalTracks_) {
        if (!stalled_) log::warn(kScope, "No track of the rotation can be played; waiting");
        stalled_ = true;
        return;
    }
    if (queueEndSignalled_) return;
    queueEndSignalled_ = true;
    if (onQueueEnd_) onQueueEnd_();
}

int CrossfadePlayer::candidate(int from, int step) const {
    while (from >= 0 && unplayable_.count(from) != 0) from += step;
    return from;
}

void CrossfadePlayer::publish() {
    if (publishing_) return;  // the loop below takes up what the handler changes
    publishing_ = true;
    for (Outputs now = outputs(); now != published_; now = outputs()) {
        const Outputs before = std::exchange(published_, now);
        if (onChange_) onChange_(now, before);
    }
    publishing_ = false;
}

} // namespace lumora::playback
