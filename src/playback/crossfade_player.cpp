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
    pollOrigin_ = loop_.nowMs();
}

CrossfadePlayer::~CrossfadePlayer() {
    tasks_.cancelAll();
    poll_.cancel();
    fade_.reset();
    reset_.cancel();
    for (Slot& slot : slots_) slot.deck->unload();
}

void CrossfadePlayer::setGetUrl(GetUrl getUrl) { getUrl_ = std::move(getUrl); }
void CrossfadePlayer::setCrossFadeSeconds(double seconds) { crossFadeSeconds_ = seconds; }
void CrossfadePlayer::setOnQueueEnd(std::function<void()> onQueueEnd) { onQueueEnd_ = std::move(onQueueEnd); }
void CrossfadePlayer::setOnChange(ChangeHandler onChange) { onChange_ = std::move(onChange); }

void CrossfadePlayer::setTotalTracks(int totalTracks, Start start) {
    assert(totalTracks >= 0);
    if (totalTracks == totalTracks_) return;
    totalTracks_ = totalTracks;
    start_ = start.index >= 0 && start.index < totalTracks && start.seconds >= 0 ? start : Start{};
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

// ---- the phase ----

void CrossfadePlayer::enter(Phase next) {
    dropPrepared();
    phase_ = std::move(next);  // the work the old phase held is cancelled with it
}

std::optional<CrossfadePlayer::Preparation>* CrossfadePlayer::nextSlot() {
    if (auto* playing = std::get_if<Playing>(&phase_)) return &playing->next;
    if (auto* switching = std::get_if<Switching>(&phase_)) return &switching->next;
    return nullptr;
}

CrossfadePlayer::Preparation* CrossfadePlayer::preparation() {
    std::optional<Preparation>* next = nextSlot();
    return next && *next ? &**next : nullptr;
}

const CrossfadePlayer::Preparation* CrossfadePlayer::preparation() const {
    return const_cast<CrossfadePlayer*>(this)->preparation();
}

std::optional<CrossfadePlayer::Preparation> CrossfadePlayer::takePreparation() {
    std::optional<Preparation>* next = nextSlot();
    return next ? std::exchange(*next, std::nullopt) : std::nullopt;
}

// ---- operations ----

void CrossfadePlayer::play() {
    active().play();
    if (crossfading()) other().play();
    publish();
}

void CrossfadePlayer::pause() {
    // A crossfade does not outlive a pause: the incoming track takes over at
    // once, where it is, so a resume goes on with it and the position told is its own.
    if (crossfading()) {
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
    if (const Crossfading* crossfade = crossfading()) {
        const double p = crossfadeProgress(crossfade->record);
        active().setVolume(level * (1 - p));
        other().setVolume(level * p);
    } else if (!fade_) {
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
    Crossfading* crossfade = crossfading();
    // A seek that keeps the crossfade leaves its progress where it was.
    if (crossfade) crossfade->record.outgoingFrom += seconds - active().position();
    active().seek(seconds);
    position_ = seconds;
    if (crossfade && active().duration() - seconds > crossFadeSeconds_) cancelCrossfade();
    publish();
}

void CrossfadePlayer::skip() {
    if (Crossfading* crossfade = crossfading()) {
        // Not before the incoming track sounds: the outgoing one would be cut
        // for nothing, and a burst of skips would hold the music at silence.
        if (crossfade->record.incomingStarted)
            completeCrossfade();
        else
            crossfade->record.skipped = true;
    } else if (currentIndex_ + 1 < totalTracks_) {
        if (active().duration() > 0 && crossFadeSeconds_ > 0)
            moveTowardEnd();
        else
            switchToTrack(currentIndex_ + 1);
    }
    publish();
}

void CrossfadePlayer::back() {
    if (crossfading()) {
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
    dropPrepared();
    if (crossfading()) cancelCrossfade();
    switchToTrack(index, fadeOutFirst);
    publish();
}

void CrossfadePlayer::retryStalled() {
    if (stalled()) reset();
}

bool CrossfadePlayer::replaceAfterCurrent(int totalTracks) {
    if (!std::holds_alternative<Playing>(phase_) || reset_.active() || totalTracks <= currentIndex_) return false;
    dropPrepared();
    totalTracks_ = totalTracks;
    queueEndSignalled_ = false;
    pendingTarget_.reset();
    unplayable_.clear();  // the indices after the current one name other entries now
    publish();
    return true;
}

void CrossfadePlayer::moveTowardEnd() {
    const double to = std::max(0.0, active().duration() - crossfadeWindow() - kSkipLeadSeconds);
    // Only forward: each seek holds the sound back until the decoder has filled
    // in from there, so a burst of skips must not seek back to this point again and again.
    if (active().position() >= to) return;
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
    if (const Crossfading* crossfade = crossfading()) {
        const double p = crossfadeProgress(crossfade->record);
        active().setVolume(master_ * (1 - p));
        other().setVolume(master_ * p);
        if (p >= 1) completeCrossfade();
    } else if (auto* playing = std::get_if<Playing>(&phase_); playing && active().duration() > 0) {
        const double remaining = active().duration() - position_;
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
            prepareAhead(*playing);
        }
    }
    publish();
}

// A track coming in that is shorter than two crossfades (a spot) crosses over
// in half its length: it must still be playing when it becomes the current
// track, or it would pass under the outgoing one without ever being current.
double CrossfadePlayer::crossfadeWindow() const {
    const Preparation* next = preparation();
    if (next && next->loaded && !pendingTarget_ && isPrepared(candidate(currentIndex_ + 1, kForward))) {
        const double incoming = other().duration();
        if (incoming > 0) return std::min(crossFadeSeconds_, incoming / 2);
    }
    return crossFadeSeconds_;
}

// The outgoing track's heard advance holds the crossfade through a dropout (a
// starved voice's position stands still); the monotonic clock keeps it from
// running ahead of real time.
double CrossfadePlayer::crossfadeProgress(const Crossfade& crossfade) const {
    const double elapsed = static_cast<double>(loop_.clock().monotonicMs() - crossfade.startTime) / 1000.0;
    const double heard = active().position() - crossfade.outgoingFrom;
    return std::clamp(std::min(elapsed, heard) / crossfade.totalDuration, 0.0, 1.0);
}

// From the poll, while the current track plays on its own.
void CrossfadePlayer::startCrossfade(int target, double seconds, int step, double backFrom) {
    if (step == kForward && isPrepared(target)) {
        // Loaded (or loading) and paused at volume 0: it starts at once.
        takePreparation();
        beginCrossfade(target, seconds);
        other().play();
        return;
    }
    StartingCrossfade starting;
    Pending::Token load = starting.load.renew();
    enter(std::move(starting));
    tasks_.spawn(loadCrossfade(target, seconds, step, backFrom, std::move(load)));
}

void CrossfadePlayer::beginCrossfade(int nextIndex, double seconds) {
    enter(Crossfading{Crossfade{loop_.clock().monotonicMs(), std::max(seconds, kShortestCrossfadeSeconds), nextIndex,
                                /*incomingEnded=*/false, active().position()}});
}

Task<void> CrossfadePlayer::loadCrossfade(int target, double seconds, int step, double backFrom, Pending::Token load) {
    const std::optional<int> index = co_await loadPlayable(1 - active_, target, step, LoadOptions{}, load);
    if (!load.live()) co_return;
    if (index) {
        beginCrossfade(*index, seconds);
    } else {
        // With nothing playable after it, the current track plays to its end.
        enter(Playing{});
        // Back found nothing before it that plays: the track goes on where back found it.
        if (step == kBackward) seek(backFrom);
    }
    publish();
}

void CrossfadePlayer::completeCrossfade() {
    const Crossfading* crossfade = crossfading();
    if (!crossfade) return;
    const Crossfade done = crossfade->record;
    enter(Playing{});
    other().setVolume(master_);
    active().pause();
    active_ = 1 - active_;
    currentIndex_ = done.nextIndex;
    position_ = 0;
    // Its end was ignored during the crossfade; without this the player would rest on it.
    if (done.incomingEnded) endOfTrack(currentIndex_, true);
}

void CrossfadePlayer::cancelCrossfade() {
    enter(Playing{});
    slots_[1 - active_].load.cancel();  // loaded afresh when it is wanted again
    other().pause();
    active().setVolume(master_);
}

// ---- fades and switches ----

void CrossfadePlayer::fadeIn() {
    fade_.emplace();
    fade_->timer = loop_.every(kFadeStepMs, [this] {
        Fade& fade = *fade_;
        const double target = master_;  // moves the end point along with the master volume
        fade.level = std::min(fade.level + target / kFadeSteps, target);
        if (target - fade.level < kLevelEpsilon) fade.level = target;
        active().setVolume(fade.level);
        if (fade.level >= target) fade_.reset();
    });
}

void CrossfadePlayer::fadeOut(std::function<void()> then) {
    fade_.reset();  // a fade stopped by a newer one never runs its continuation
    const double start = master_;
    // Nothing audible to fade (silent, paused or at its end): switch at once
    // rather than leave a gap of silence.
    if (start <= 0 || !active().playing()) {
        active().pause();
        then();
        return;
    }
    fade_.emplace(Fade{active_, start, start / kFadeSteps, std::move(then), {}});
    fade_->timer = loop_.every(kFadeStepMs, [this] {
        Fade& fade = *fade_;
        Deck& deck = *slots_[fade.slot].deck;
        fade.level = std::max(fade.level - fade.step, 0.0);
        if (fade.level < kLevelEpsilon) fade.level = 0;
        deck.setVolume(fade.level);
        if (fade.level > 0) return;
        auto next = std::move(fade.then);
        fade_.reset();
        deck.pause();
        next();
    });
}

void CrossfadePlayer::switchToTrack(int index, bool fadeOutFirst, int step) {
    // A preparation under way goes along: the switch takes it if it goes there.
    Switching switching{{}, takePreparation()};
    Pending::Token work = switching.work.renew();
    enter(std::move(switching));
    auto load = [this, index, step, work] {
        if (!work.live()) return;
        // The target waits prepared on the other deck: it takes over at once.
        if (step == kForward && isPrepared(candidate(index, kForward))) {
            const Preparation taken = *takePreparation();
            enter(Playing{});
            becomeCurrent(1 - active_, taken.index);
            slots_[active_].showsLoading = !taken.loaded;
            active().play();
            fadeIn();
            publish();
            return;
        }
        dropPrepared();
        tasks_.spawn(takeOver(1 - active_, index, step, Arrival::FadeInAtOnce, work));
    };
    if (fadeOutFirst) {
        fadeOut(std::move(load));
    } else {
        fade_.reset();
        active().pause();
        load();
    }
}

void CrossfadePlayer::reset() {
    if (totalTracks_ == 0) return;
    fade_.reset();
    queueEndSignalled_ = false;
    pendingTarget_.reset();
    unplayable_.clear();
    Switching switching;
    Pending::Token work = switching.work.renew();
    enter(std::move(switching));  // a crossfade record and any work under way go
    for (Slot& slot : slots_) {
        slot.deck->pause();
        slot.load.cancel();  // whatever either deck was loading no longer matters
        slot.showsLoading = false;
    }
    active_ = 0;
    currentIndex_ = start_.index;
    position_ = start_.seconds;
    const Arrival arrival = start_.paused ? Arrival::Held : Arrival::FadeInWhenLoaded;
    tasks_.spawn(takeOver(0, start_.index, kForward, arrival, std::move(work), start_.seconds));
    publish();
}

// Loads the first playable index from `from` on, going by `step`, into `slot`
// and makes it the current track, at `at` seconds if it is `from` itself.
Task<void> CrossfadePlayer::takeOver(int slot, int from, int step, Arrival arrival, Pending::Token work, double at) {
    LoadOptions options{.autoplay = arrival != Arrival::Held, .showLoading = true, .onLoaded = {}, .from = at};
    if (arrival == Arrival::FadeInWhenLoaded) {
        // Held at 0 until then: a level set meanwhile must not reach the deck
        // before the ramp does.
        fade_.emplace();
        options.onLoaded = [this, slot] {
            // Unless a switch has taken over meanwhile.
            if (slot == active_ && std::holds_alternative<Playing>(phase_)) fadeIn();
        };
    }
    const int first = candidate(from, step);
    const std::optional<int> index = co_await loadPlayable(slot, from, step, std::move(options), work);
    if (!work.live()) co_return;
    enter(Playing{});
    if (index) {
        becomeCurrent(slot, *index);
        if (*index == first) position_ = at;
        if (arrival == Arrival::FadeInAtOnce) fadeIn();
        // Held silent: a later play goes on at the master volume, as after a pause.
        if (arrival == Arrival::Held) active().setVolume(master_);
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
void CrossfadePlayer::prepareAhead(Playing& playing) {
    if (pendingTarget_ || !active().playing()) return;
    const double duration = active().duration();
    if (duration <= 0 || duration - position_ > crossFadeSeconds_ + kPrepareLeadSeconds) return;
    const int target = candidate(currentIndex_ + 1, kForward);
    // A lookup under way goes on: whatever changes what comes next drops it.
    if (playing.next && (!playing.next->handed || playing.next->index == target)) return;
    dropPrepared();
    if (target >= totalTracks_) return;
    playing.next.emplace().index = target;
    tasks_.spawn(prepare(target, playing.next->lookup.renew()));
}

Task<void> CrossfadePlayer::prepare(int from, Pending::Token lookup) {
    LoadOptions options{.autoplay = false, .showLoading = false, .onLoaded = {}};
    options.onLoaded = [this, lookup] {
        if (Preparation* next = preparation(); next && lookup.live()) next->loaded = true;
    };
    const std::optional<int> index = co_await loadPlayable(1 - active_, from, kForward, std::move(options), lookup);
    if (!lookup.live()) co_return;
    if (!index) {
        takePreparation();  // nothing after the current track plays
        co_return;
    }
    Preparation& next = *preparation();
    next.index = *index;
    next.handed = true;
}

void CrossfadePlayer::dropPrepared() {
    const std::optional<Preparation> dropped = takePreparation();  // its lookup, if any, drops its result
    if (!dropped) return;
    Slot& slot = slots_[1 - active_];
    slot.load.cancel();  // and the deck's late reports are ignored
    if (dropped->handed) slot.deck->unload();
}

bool CrossfadePlayer::isPrepared(int index) const {
    const Preparation* next = preparation();
    return next && next->handed && next->index == index;
}

// ---- loading, and passing over what cannot play ----

// Every load starts at volume 0.
Task<std::optional<int>> CrossfadePlayer::loadPlayable(int slot, int from, int step, LoadOptions options,
                                                       Pending::Token wanted) {
    for (int index = candidate(from, step); index >= 0 && index < totalTracks_; index = candidate(index + step, step)) {
        const GetUrl getUrl = getUrl_;  // held while it runs: the owner may replace it meanwhile
        std::optional<std::string> path;
        if (getUrl) path = co_await getUrl(index);
        if (!wanted.live()) co_return std::nullopt;
        if (!path) {
            log::debug(kScope, "Track " + std::to_string(index) + " has no file; passing over it");
            unplayable_.insert(index);
            options.from = 0;
            continue;
        }
        handToDeck(slot, index, *path, std::move(options));
        co_return index;
    }
    co_return std::nullopt;
}

void CrossfadePlayer::handToDeck(int slot, int index, const std::string& path, LoadOptions options) {
    Slot& target = slots_[slot];
    // A report counts only while this is the deck's latest load and the player lives.
    const Pending::Token load = target.load.renew();
    target.showsLoading = options.showLoading;
    DeckCallbacks callbacks;
    callbacks.onLoaded = [this, load, slot, onLoaded = std::move(options.onLoaded)] {
        if (!load.live()) return;
        slots_[slot].showsLoading = false;
        if (onLoaded) onLoaded();
        publish();
    };
    callbacks.onStarted = [this, load, slot] {
        if (!load.live()) return;
        slots_[slot].showsLoading = false;
        if (Crossfading* crossfade = crossfading(); crossfade && slot != active_) {
            crossfade->record.incomingStarted = true;
            if (crossfade->record.skipped) completeCrossfade();
        }
        publish();
    };
    callbacks.onEnded = [this, load, slot, index] {
        if (!load.live()) return;
        onDeckEnded(slot, index);
        publish();
    };
    callbacks.onFailed = [this, load, slot, index](const std::string& error) {
        if (!load.live()) return;
        slots_[slot].showsLoading = false;
        onDeckFailed(slot, index, error);
        publish();
    };
    // Moved before it may sound: loaded held, then played from there.
    const bool seekFirst = options.from > 0;
    target.deck->load(path, options.autoplay && !seekFirst, /*startVolume=*/0, std::move(callbacks));
    target.deck->setMuted(muted_);
    if (seekFirst) {
        target.deck->seek(options.from);
        if (options.autoplay) target.deck->play();
    }
}

void CrossfadePlayer::onDeckEnded(int slot, int index) {
    if (Crossfading* crossfade = crossfading()) {
        // Ends are ignored during a crossfade, but an incoming track shorter than
        // the crossfade has to move on once the crossfade completes.
        if (slot != active_) crossfade->record.incomingEnded = true;
        return;
    }
    if (slot == active_) endOfTrack(index, true);
}

void CrossfadePlayer::onDeckFailed(int slot, int index, const std::string& error) {
    log::warn(kScope, "Track " + std::to_string(index) + " cannot be played; passing over it", error);
    unplayable_.insert(index);
    if (crossfading()) {
        // A failing outgoing track stops, and the poll completes the crossfade. A
        // failing incoming one is dropped; the next tick crossfades to the one after it.
        if (slot != active_) cancelCrossfade();
        return;
    }
    if (slot == active_) {
        endOfTrack(index, false);  // nothing audible to fade out
    } else if (takePreparation()) {
        // The one after it is prepared instead.
        if (auto* playing = std::get_if<Playing>(&phase_)) prepareAhead(*playing);
    }
}

void CrossfadePlayer::endOfTrack(int index, bool fadeOutFirst) {
    if (index >= totalTracks_ - 1) {
        reachedEnd();
        return;
    }
    if (std::holds_alternative<Switching>(phase_)) return;  // a switch is already under way and goes on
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
        if (!std::holds_alternative<Stalled>(phase_)) {
            log::warn(kScope, "No track of the rotation can be played; waiting");
            enter(Stalled{});
        }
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
    followPlay();
}

// The poll runs while a track moves: paused, stalled or idle, the player
// wakes nobody. Every start of a deck is published, so it arms it again, on
// the beat it has kept since the player was made.
void CrossfadePlayer::followPlay() {
    const bool moving = active().playing() || crossfading();
    if (!moving) {
        poll_.cancel();
    } else if (!poll_.active()) {
        const std::int64_t sinceBeat = (loop_.nowMs() - pollOrigin_) % kPollMs;
        poll_ = loop_.after(kPollMs - sinceBeat, [this] {
            poll_ = loop_.every(kPollMs, [this] { tick(); });
            tick();
        });
    }
}

} // namespace lumora::playback
