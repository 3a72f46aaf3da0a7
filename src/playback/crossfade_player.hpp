// The two-deck crossfade player: plays the rotation as one endless stream.
// Towards the end of each track the next one starts on the other deck and the
// two cross over linearly; besides that it offers the transport operations of
// the player screen and a jump to any index. It knows the rotation only by its
// length and by a lookup from index to file, and knows nothing of playlists,
// events or interruptions.
//
// While a track plays on its own, the next playable index is prepared ahead on
// the other deck (looked up and loaded, paused at volume 0), so that tracks that
// cannot be played are passed over before the crossfade window opens and the
// crossfade starts on time. Anything that changes what comes next drops it.
//
// A track coming in that is shorter than two crossfades (a spot) crosses over in
// half its length, so that it still plays when it becomes the current track.
//
// A skip during a crossfade completes it, but not before the incoming track
// sounds: the outgoing one is never cut for silence.
//
// A crossfade's progress is the smaller of the time since it began (monotonic
// clock) and how far the outgoing track has been heard since then: a dropout
// that holds the outgoing track holds the crossfade, so it never ends early.
//
// Tracks that cannot be played (no file, or a file the deck cannot load) are
// passed over: the player moves on to the next index that plays. When nothing
// in the rotation can play it logs that once and waits for a jump or a new
// rotation.
#pragma once

#include "base/event_loop.hpp"
#include "base/task.hpp"
#include "playback/deck.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace lumora::playback {

// Where a new rotation starts: an index (or the first playable one after it,
// from its beginning), a position in it, and whether it is held there paused
// (loaded, at the master volume, silent) rather than faded in.
struct RotationStart {
    int index = 0;
    double seconds = 0;
    bool paused = false;
};

class CrossfadePlayer {
public:
    static constexpr std::int64_t kPollMs = 250;
    static constexpr int kFadeSteps = 20;
    static constexpr std::int64_t kFadeMs = 600;
    static constexpr std::int64_t kFadeStepMs = kFadeMs / kFadeSteps;
    static constexpr double kSkipLeadSeconds = 0.3;
    static constexpr double kShortestCrossfadeSeconds = 0.5;
    // How long before the crossfade window (or the end, without crossfades) the
    // next track is prepared: ample to pass over a run of bad files, short enough
    // that an idle open sound is not held for a whole track.
    static constexpr double kPrepareLeadSeconds = 30;

    using DeckFactory = std::function<std::unique_ptr<Deck>()>;
    // The absolute path of the file of a rotation index, or nothing when there is
    // none. It may complete later; it must not throw.
    using GetUrl = std::function<Task<std::optional<std::string>>(int index)>;

    // What the owner sees. isPlaying, duration and isMuted are the active deck's.
    struct Outputs {
        int currentIndex = 0;
        double position = 0;  // seconds, as last polled or set
        bool isLoading = false;
        double volume = 1;  // the master volume
        bool isPlaying = false;
        double duration = 0;
        bool isMuted = false;
        bool operator==(const Outputs&) const = default;
    };
    // Called after every operation, tick or deck report that changed an output.
    // The owner may call the player from inside it.
    using ChangeHandler = std::function<void(const Outputs& now, const Outputs& before)>;

    // Creates the two decks, "a" and "b". The position poll runs while a track
    // plays or a crossfade is under way.
    CrossfadePlayer(EventLoop& loop, const DeckFactory& makeDeck);
    ~CrossfadePlayer();  // stops every timer and unloads both decks
    CrossfadePlayer(const CrossfadePlayer&) = delete;
    CrossfadePlayer& operator=(const CrossfadePlayer&) = delete;

    // Inputs. Each is read when it is used, so a later value replaces an earlier
    // one for everything still to come.
    void setGetUrl(GetUrl getUrl);
    void setCrossFadeSeconds(double seconds);  // 0: no crossfades
    void setOnQueueEnd(std::function<void()> onQueueEnd);
    void setOnChange(ChangeHandler onChange);
    using Start = RotationStart;
    // Length of the rotation. A change to anything but 0 starts the rotation
    // over from `start` on deck "a" with a fade-in, on the next turn of the loop
    // (so that a jump made in the same turn is superseded by it). The position
    // is set before the deck sounds.
    void setTotalTracks(int totalTracks, Start start = {});

    void play();
    void pause();
    void togglePlay();
    void setVolume(double level);  // not clamped; the owner does that
    void mute();
    void unmute();
    void seek(double seconds);
    void skip();
    void back();
    // Fades the current track out first, unless the caller knows it is silent.
    void jumpTo(int index, bool fadeOutFirst = true);
    // The owner put other entries after the current one; the rotation now has
    // `totalTracks` entries. The current track plays on untouched and what comes
    // next is looked up afresh. Refused (false, nothing changed) unless the
    // current track is on its own: during a crossfade or a switch the next
    // track is already on its way, so the owner tries again at the next change.
    bool replaceAfterCurrent(int totalTracks);

    // Nothing in the rotation could be played, and the owner knows that
    // something may play now: the rotation starts over as a new one does.
    void retryStalled();

    Outputs outputs() const;
    // Nothing in the rotation could be played: waiting for a jump or a new rotation.
    bool stalled() const { return std::holds_alternative<Stalled>(phase_); }

private:
    // One pending operation's right to finish: the work holds a token and looks
    // at it when it resumes. Starting the operation afresh, cancelling it, or
    // the holder going away (with its phase, or with the player) makes every
    // token handed out before stale.
    class Pending {
    public:
        class Token {
        public:
            bool live() const { return !flag_.expired(); }

        private:
            friend class Pending;
            explicit Token(std::weak_ptr<const char> flag) : flag_(std::move(flag)) {}
            std::weak_ptr<const char> flag_;
        };
        Token renew() {
            flag_ = std::make_shared<const char>();
            return Token(flag_);
        }
        void cancel() { flag_.reset(); }

    private:
        std::shared_ptr<const char> flag_;
    };

    struct Slot {
        std::unique_ptr<Deck> deck;
        Pending load;               // its latest load: reports of an older one are ignored
        bool showsLoading = false;  // that load raised isLoading and has not loaded yet
    };
    struct Crossfade {
        std::int64_t startTime = 0;  // monotonic ms: a step of the wall clock must not jump the levels
        double totalDuration = 0;    // seconds
        int nextIndex = 0;
        bool incomingEnded = false;  // a track shorter than its crossfade
        // The outgoing position its heard advance counts from; a seek moves it along.
        double outgoingFrom = 0;
        bool incomingStarted = false;  // its deck has reported that it sounds
        bool skipped = false;          // a skip came before that: it completes then
    };
    // The next track, prepared ahead on the other deck.
    struct Preparation {
        int index = 0;        // while the lookup runs: the first candidate
        bool handed = false;  // the deck holds it, loaded or still loading
        bool loaded = false;
        Pending lookup;
    };

    // What the player is doing; the phases of its life, each with what only it needs.
    struct Idle {};  // before the first rotation
    // The current track plays on its own (or is paused or has ended), maybe with the next one prepared.
    struct Playing {
        std::optional<Preparation> next;
    };
    // The window has opened: the incoming track is being looked up and handed to the other deck.
    struct StartingCrossfade {
        Pending load;
    };
    struct Crossfading {
        Crossfade record;
    };
    // Fading the current track out, then looking up the target and handing it over.
    struct Switching {
        Pending work;
        std::optional<Preparation> next;  // taken over if the switch goes to it
    };
    // Nothing in the rotation can play: said once, then waiting for a jump or a new rotation.
    struct Stalled {};
    using Phase = std::variant<Idle, Playing, StartingCrossfade, Crossfading, Switching, Stalled>;

    // A fade-in or fade-out of one deck; dropping it stops it, continuation included.
    struct Fade {
        int slot = 0;
        double level = 0;
        double step = 0;              // fade-out: what each step takes off
        std::function<void()> then;  // fade-out: what comes once it is silent
        Timer timer;
    };
    struct LoadOptions {
        bool autoplay = true;
        bool showLoading = false;
        std::function<void()> onLoaded;
        double from = 0;  // where the first index tried starts; one found after it starts from 0
    };
    // How a track that takes over comes in.
    enum class Arrival { FadeInAtOnce, FadeInWhenLoaded, Held };

    Deck& active() { return *slots_[active_].deck; }
    Deck& other() { return *slots_[1 - active_].deck; }
    const Deck& active() const { return *slots_[active_].deck; }
    const Deck& other() const { return *slots_[1 - active_].deck; }

    // The one way from phase to phase. Leaving a phase cancels the work it holds;
    // a preparation left behind is dropped from its deck.
    void enter(Phase next);
    Crossfading* crossfading() { return std::get_if<Crossfading>(&phase_); }
    const Crossfading* crossfading() const { return std::get_if<Crossfading>(&phase_); }
    // The next track prepared ahead, kept by Playing and Switching.
    std::optional<Preparation>* nextSlot();
    Preparation* preparation();
    const Preparation* preparation() const;
    std::optional<Preparation> takePreparation();  // the deck keeps what it holds

    void tick();
    void reset();
    void fadeIn();
    void fadeOut(std::function<void()> then);
    // Which way a search for a playable index goes: back searches backwards.
    static constexpr int kForward = 1;
    static constexpr int kBackward = -1;

    void switchToTrack(int index, bool fadeOutFirst = true, int step = kForward);
    void becomeCurrent(int slot, int index);
    void prepareAhead(Playing& playing);
    void dropPrepared();
    bool isPrepared(int index) const;
    void startCrossfade(int target, double seconds, int step, double backFrom);
    void beginCrossfade(int nextIndex, double seconds);
    void completeCrossfade();
    void cancelCrossfade();
    double crossfadeProgress(const Crossfade& crossfade) const;
    double crossfadeWindow() const;  // how long before the end the crossfade starts
    void moveTowardEnd();  // skip and back: just before the crossfade window
    void endOfTrack(int index, bool fadeOutFirst);
    void reachedEnd();
    void onDeckEnded(int slot, int index);
    void onDeckFailed(int slot, int index, const std::string& error);
    // The first index from `from` on, going by `step`, not known to be unplayable;
    // out of the rotation when there is none.
    int candidate(int from, int step) const;

    Task<void> takeOver(int slot, int from, int step, Arrival arrival, Pending::Token work, double at = 0);
    Task<void> loadCrossfade(int target, double seconds, int step, double backFrom, Pending::Token work);
    Task<void> prepare(int from, Pending::Token lookup);
    Task<std::optional<int>> loadPlayable(int slot, int from, int step, LoadOptions options, Pending::Token wanted);
    void handToDeck(int slot, int index, const std::string& path, LoadOptions options);
    void publish();
    void followPlay();  // arms or stops the poll

    EventLoop& loop_;
    std::array<Slot, 2> slots_;
    int active_ = 0;

    int totalTracks_ = 0;
    Start start_;  // of the rotation the next reset starts
    GetUrl getUrl_;
    double crossFadeSeconds_ = 0;
    std::function<void()> onQueueEnd_;
    ChangeHandler onChange_;

    Phase phase_;
    int currentIndex_ = 0;
    double position_ = 0;
    double master_ = 1;
    bool muted_ = false;
    // Left by back until the next crossfade starts, whatever the phase: the
    // index to go to, and where the track was when back was pressed, to go on
    // from there if nothing before it plays.
    struct BackTarget {
        int index = 0;
        double from = 0;
    };
    std::optional<BackTarget> pendingTarget_;
    bool queueEndSignalled_ = false;
    std::set<int> unplayable_;  // in this rotation, since the last jump or reset

    std::optional<Fade> fade_;  // there is never more than one

    Outputs published_;
    bool publishing_ = false;

    Timer poll_;  // while a track moves
    std::int64_t pollOrigin_ = 0;  // monotonic ms: the poll's beat counts from here
    Timer reset_;  // a new rotation's reset, due on the next turn of the loop
    TaskScope tasks_;  // last member: its suspended loads go first
};

} // namespace lumora::playback
