// The player engine: the one owner of playback while a customer is logged in.
// Given the customer's preferences it fetches every playlist's items and every
// event's metadata, builds the rotation and plays it at once, while the files
// arrive a few at a time in the rotation's order; it drives a crossfade player
// over the rotation. What a load fetched is saved, so that a start without the
// service plays from it and the files on disk. Preferences that change later
// bring their changed playlists and events in the background, and the new
// rotation follows the track that plays. It sets each kind of track's
// volume, plays interruptions (scheduled events, events that wait for the next
// track change, callings) over the paused music on a deck of their own, and
// publishes what the player screen shows. What goes on and off the air is told
// as happenings; given a play log, a writer listening to them keeps it.
// Everything runs on the logic loop.
#pragma once

#include "base/event_loop.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "playback/crossfade_player.hpp"
#include "playback/deck.hpp"
#include "playback/event_schedule.hpp"
#include "playback/play_log.hpp"
#include "playback/player_backend.hpp"
#include "playback/playing_state.hpp"
#include "playback/rotation.hpp"
#include "playback/silence_watchdog.hpp"
#include "playback/track.hpp"
#include "service/records.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumora::playback {

// One audio file played over the paused music.
struct Interruption {
    std::string localPath;
    int count = 1;      // plays back to back, at least 1
    std::string label;  // "calling", or "scheduled:{setting id}"
    TrackRef track;     // shown as the current track while it plays
};

struct DownloadProgress {
    int downloaded = 0;  // files finished so far, successfully or not
    int total = 0;
    bool operator==(const DownloadProgress&) const = default;
};

enum class EngineState { Idle, Loading, Ready, Error };
std::string_view engineStateName(EngineState state);  // "idle", "loading", "ready", "error"

// "events:{id}" for events and individual entries, else "{playlistId}:{id}".
std::string downloadKeyOf(const Track& track);
// "events" for events and individual entries; else the playlist's name, or its
// identifier when no playlist has it.
std::string downloadFolderOf(const Track& track, const std::map<std::string, std::string>& playlistNames);

class PlayerEngine {
public:
    static constexpr std::int64_t kInterruptionPollMs = 250;
    static constexpr double kDefaultMusicVolume = 0.8;
    static constexpr double kDefaultEventVolume = 0.4;
    static constexpr double kDefaultCrossFadeSeconds = 10;
    // Downloads under way at once: enough that a few stalled files (each held
    // until it has received nothing for 30 s) leave room for the others, few
    // enough that the rotation's first entries are not held up behind all the rest.
    static constexpr int kDownloadsAtOnce = 8;

    // Which part of the published state changed, so that observers can send each
    // part only when it changed: Position moves four times a second while
    // playing; Playlists and Queue change rarely.
    enum class Topic { Player, Position, Playlists, Queue };

    // What happened, for play logs: a track of the rotation became current, an
    // interruption began or ended, the crossfade player's master volume changed
    // (and the level the music starts at), a scheduled event was skipped for
    // want of a file; an item went on the air (a rotation entry began to sound,
    // or one play of an interruption began) or left it; a rotation entry ended
    // without having sounded.
    struct Happening {
        enum class Type { Track, InterruptionStart, InterruptionEnd, Volume, Skipped, OnAir, OffAir, Unsounded };
        Type type = Type::Track;
        TrackRef track{};     // Track, InterruptionStart, InterruptionEnd, OnAir
        std::string label{};  // InterruptionStart, InterruptionEnd, Skipped (the label it would have had)
        std::string id{};     // Skipped: the event_id
        double volume = 0;    // Volume; InterruptionStart: the event volume
        // OnAir: the item as a play log names it, with `resumedAt` when it goes
        // on where it left the air. Unsounded, Skipped: the whole line of an
        // item that never sounded.
        PlayRecord item{};
        PlayEnd ended = PlayEnd::Finished;  // OffAir
    };

    using DeckFactory = CrossfadePlayer::DeckFactory;

    // Makes the crossfade player's two decks and the interruption deck with
    // `makeDeck`, and the event schedule on `loop`. Nothing starts before the
    // first preferences with playlists. `random` draws every shuffle. The play
    // log, when given, must outlive the engine.
    //
    // On the air: a rotation entry from when it starts to sound as the current
    // entry (a crossfade counts to the outgoing entry until it completes) until
    // another entry becomes current, its file fails, an interruption begins or
    // the operator pauses; each play of an interruption on its own. The entry
    // that goes on after an interruption or a pause is on the air again and
    // says where in the track it went on.
    //
    // Given a way to read the output, it keeps a silence watchdog: a stall while
    // music is meant to sound ends the current entry ("watchdog" in the play
    // log) and moves on. An output that stopped taking sound is only logged: the
    // device output reopens itself.
    PlayerEngine(EventLoop& loop, PlayerBackend& backend, const DeckFactory& makeDeck, Random random,
                 const PlayLog* playLog = nullptr, SilenceWatchdog::OutputProbe output = {});
    // Stops every timer, unloads every deck; requests and downloads still under
    // way end without effect. The items on air end "interrupted" in the play log.
    ~PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    // Whose saved load this engine writes and reads back; set before the first
    // preferences. A saved load of another customer is never played.
    void setCustomer(std::string customerId) { customerId_ = std::move(customerId); }

    // The preferences arrived or changed. The first with playlists starts the
    // load; a load that failed starts again with the next. Once loaded, a change
    // of the playlists' or events' stamps fetches what changed, downloads its
    // files in the background (a changed file over the old one) and puts the new
    // rotation after the track that plays; changed event settings apply at once.
    // One load or change runs at a time; what arrives meanwhile waits for it.
    void setPreferences(service::CustomerPreferences preferences);

    // A sync reached the service (or is due again after it could not): files
    // that failed to download are tried again, a rotation built from the
    // saved load is loaded afresh from the service, and so is a change that
    // found no service. False when the service could not be reached, so the
    // caller backs off; false too when the engine goes first.
    Task<bool> resync();
    // The first load downloads every file before the rotation starts, instead
    // of letting files join while it plays: a simulation whose time stands
    // still meanwhile then starts the same way on every run.
    void setDownloadsBeforePlaying() { downloadsFirst_ = true; }

    // A playing state saved by an earlier run, handed over before the first
    // rotation is installed (later it changes nothing). Its music volume, mute
    // and shuffle apply at once, over the first player configuration's volume.
    // The first rotation then goes on where it was: the saved order (entries no
    // longer in the catalogue left out), the saved entry at its position with
    // the usual fade-in, or held there silent if the operator had paused. When
    // that entry is gone the rotation starts from its beginning.
    void resumeFrom(PlayingState state);
    // What to save so that a restart goes on from here: everything but the
    // customer and the time. None before the first rotation, and while a new
    // rotation has not reached the player yet.
    std::optional<PlayingState> playingState() const;

    // ---- operations of the player screen ----
    void togglePlay();
    void seek(double seconds);
    void skip();
    void back();
    void toggleShuffle();
    void setMusicVolume(double level);  // clamped to 0..1
    void toggleMute();
    void openQueueDialog();
    void closeQueueDialog();
    void selectPlaylist(std::optional<std::string> playlistId);
    void playPlaylist(const std::string& playlistId);  // unknown identifiers are ignored
    void playCalling(const std::string& path);          // returns once the calling is queued

    // Ends the rotation entry that is current, with `cause` in the play log, and
    // moves on to the next entry at once, without fading out what was silent:
    // the way out of a stall for the watchdog. Nothing happens during an
    // interruption, which ends by itself.
    void endCurrentItem(PlayEnd cause);

    // ---- published state ----
    EngineState engineState() const { return state_; }
    const std::optional<std::string>& engineError() const { return error_; }
    const std::optional<DownloadProgress>& downloadProgress() const { return progress_; }
    // The rotation comes from the saved load: the service could not be reached.
    bool fromCache() const { return fromCache_; }
    // Files the rotation and the events need that are not on disk.
    int missingFiles() const { return missing_; }
    bool isPlaying() const;
    bool isLoading() const;
    TrackRef currentTrack() const;  // none while the rotation is empty and nothing interrupts
    double position() const;
    double duration() const;
    bool shuffle() const { return shuffle_; }
    double musicVolume() const { return musicVolume_; }
    double eventVolume() const { return eventVolume_; }
    bool isMuted() const { return muted_; }
    bool isPlayingEvent() const { return batch_.has_value(); }
    // Music is meant to sound: ready, with a rotation of which something can
    // play, no interruption, and not paused by the operator.
    bool soundExpected() const;
    bool queueDialogOpen() const { return queueDialogOpen_; }
    const std::optional<std::string>& selectedPlaylistId() const { return selectedPlaylistId_; }
    const std::vector<service::PlaylistSummary>& playlists() const;
    // The rotation's entries in the first segment of the selected playlist.
    Rotation queueItems() const;
    const Rotation& rotation() const { return rotation_; }
    const std::vector<PlaylistSegment>& segments() const { return segments_; }
    // Names one rotation entry (one Track object) for as long as the rotation
    // stands: every occurrence of a repeated event has the same key, entries of
    // another rotation or an interruption have other keys.
    std::string entryKey(const TrackRef& entry) const;
    // The download key → file path map: every file on disk that the rotation
    // and the events were given so far.
    const std::unordered_map<std::string, std::string>& localFiles() const { return files_; }

    Signal<Topic>& changed() { return changed_; }
    Signal<const Happening&>& happenings() { return happenings_; }

private:
    class WatchedDeck;
    struct DownloadItem {
        std::string key;
        std::string id;
        std::string folder;
        bool refresh = false;  // fetched again over a stored file: its content changed
    };
    // What the rotation is built from, as the service gave it or the saved load kept it.
    struct Catalogue {
        service::CustomerPreferences preferences;          // the stamps it was fetched for
        std::map<std::string, service::Json> items;         // playlist id -> its items as received
        std::map<std::string, service::Metadata> metadata;  // event id -> its metadata, where it came
        std::map<std::string, std::vector<Track>> itemsByPlaylist;
        std::vector<Track> eventTracks;
    };
    // A changed catalogue's rotation, waiting to follow the track that plays.
    struct NextRotation {
        BuiltRotation built;
        std::vector<std::string> order;
    };
    // One set of downloads, a few at a time in order.
    struct DownloadRun {
        std::vector<DownloadItem> items;
        bool showProgress = false;
        std::size_t next = 0;
        int done = 0;
        int arrived = 0;
        bool reached = true;  // no request found the service unreachable
    };
    // One entry of one rotation.
    struct EntryId {
        std::uint64_t generation = 0;
        int index = -1;
        bool operator==(const EntryId&) const = default;
    };
    // The rotation entry that is current, as the engine follows it.
    struct Current {
        EntryId id;
        // A jump into a new rotation has not reached the player yet: the
        // position it tells is still the entry it left.
        bool landing = false;
        bool aired = false;  // it went on the air (and may have left it since)
        bool onAir = false;
        std::string path{};           // its file, while on the air
        bool leftByOperator = false;  // skip, back or another playlist moves on from it
        std::optional<double> resumeFrom{};  // where it goes on after an interruption or a pause
    };
    // A batch of interruptions over the paused music: made when the first item
    // begins, used up when the last one ends.
    struct Batch {
        bool resumeMusic = false;    // the music plays again afterwards
        EntryId entry;               // current when it began
        std::optional<double> from;  // where that entry goes on; nothing: from its beginning
        TrackRef item;               // the interruption playing now
        double position = 0;         // its position, polled
        Timer poll;
    };

    // ---- the catalogue and its files ----
    void startWork();
    Task<void> work();
    Task<bool> load(service::CustomerPreferences preferences);
    Task<bool> runLoad(const service::CustomerPreferences& preferences);
    Task<bool> update(service::CustomerPreferences preferences, bool full);
    Task<Catalogue> fetchCatalogue(const service::CustomerPreferences& preferences, const Catalogue* base,
                                   const std::set<std::string>& stalePlaylists, const std::set<std::string>& staleEvents);
    Task<std::optional<service::Json>> fetchItems(std::string playlistId);
    Task<service::Metadata> eventMetadata(std::string id, const std::map<std::string, service::Metadata>& known,
                                          std::map<std::string, service::Metadata>* into,
                                          std::exception_ptr* unreachable = nullptr);
    Task<std::optional<service::Json>> savedLoadOfCustomer();
    Task<Catalogue> savedCatalogue(const service::Json& saved);
    Task<void> forgetLeftovers(const service::Json& saved);
    Task<void> saveLoad();
    BuiltRotation build(const std::vector<std::string>& order);
    std::vector<DownloadItem> neededFiles(const Rotation& entries,
                                          const std::function<bool(const Track&)>& changed = {}) const;
    std::vector<DownloadItem> missingItems() const;
    using StoredPaths = std::vector<std::optional<std::string>>;
    Task<std::optional<StoredPaths>> storedPaths(const std::vector<DownloadItem>& items, const char* failure);
    Task<void> findStored(std::vector<DownloadItem> items);
    Task<void> fetchFiles(std::vector<DownloadItem> items);
    Task<bool> download(std::vector<DownloadItem> items, bool showProgress);
    Task<void> downloadWorker(DownloadRun& run);
    Task<void> downloadOne(const DownloadItem& item, DownloadRun& run);
    void arrived(const std::string& key, const std::string& path);
    void countMissing();
    bool held(const std::string& path) const;
    void sweepDeletions();
    Task<void> deleteFile(DownloadItem item);

    Task<std::optional<std::string>> fileAt(int index);
    void installRotation(BuiltRotation built, CrossfadePlayer::Start start = {});
    // The saved state, if any, put into the first rotation: where that rotation starts.
    CrossfadePlayer::Start resumeSaved(BuiltRotation& built);
    void installNext();
    void rebuildRotation(bool fadeOutFirst = true);
    void onPlayerChange(const CrossfadePlayer::Outputs& now, const CrossfadePlayer::Outputs& before);
    void onTrackChange(bool landing = false);
    void onPlayStateChange(const CrossfadePlayer::Outputs& now, const CrossfadePlayer::Outputs& before);
    void applyEntryVolume();
    TrackRef rotationEntry() const;
    void onScheduledEvent(const service::EventSetting& setting, const EventSchedule::Firing& firing);

    void addPending(Interruption item);
    void enqueueInterruption(Interruption item);
    void drainInterruptions();
    void playPendingEvents(std::vector<Interruption> batch);
    void beginBatch(bool fromStart);
    void followInterruption(bool follow);
    void endBatch();
    Task<void> runBatch(std::vector<Interruption> first);
    Task<void> playInterruption(Interruption item, const char* failureText);
    Task<void> playRepeated(const Interruption& item);
    Task<void> playOnce(const std::string& path);
    TrackRef eventTrack(const std::string& eventId) const;

    // ---- on the air ----
    PlayRecord entryRecord(std::size_t index) const;  // kind, id, title and playlist of a rotation entry
    PlayRecord interruptionRecord(const Interruption& item) const;
    void goOnAir();
    void offAir(PlayEnd how);
    PlayRecord unsoundedLine(PlayRecord item, PlayEnd how) const;
    void onMusicFileFailed(const std::string& path);
    bool crossfadedIn() const;
    bool crossfading() const;

    void emit(Topic topic) {
        if (watchdog_) watchdog_->follow();  // every change that may start the sound is told
        changed_.emit(topic);
    }
    void happen(Happening h) { happenings_.emit(h); }

    EventLoop& loop_;
    PlayerBackend& backend_;
    Random random_;

    std::optional<service::CustomerPreferences> preferences_;  // the latest
    std::string customerId_;
    // The one load or change at a time, and what waits for it.
    bool working_ = false;
    bool changeWanted_ = false;  // preferences arrived that the catalogue has not seen
    bool resyncWanted_ = false;
    bool changeUnreached_ = false;  // the last change found no service: the next resync tries it again
    std::vector<Resolver<bool>> resyncs_;  // callers of resync() waiting for the outcome
    bool loaded_ = false;
    bool fromCache_ = false;
    bool configured_ = false;    // the first player configuration has set the music volume
    bool downloadsFirst_ = false;
    EngineState state_ = EngineState::Idle;
    std::optional<std::string> error_;
    std::optional<DownloadProgress> progress_;

    Rotation rotation_;
    std::vector<PlaylistSegment> segments_;
    std::uint64_t rotationGeneration_ = 0;
    std::unordered_map<const Track*, std::size_t> firstIndexOf_;  // of the current rotation
    Catalogue catalogue_;                // in force: later builds use it
    std::optional<NextRotation> next_;   // of a changed catalogue, not yet in the player
    std::vector<DownloadItem> needed_;   // the files of the rotation and the events
    std::unordered_map<std::string, std::string> files_;  // download key -> path, as files arrive
    std::set<std::string> downloading_;  // keys under way
    int missing_ = 0;
    // Files no longer needed, removed once no deck holds them.
    std::vector<std::pair<DownloadItem, std::string>> deletions_;
    std::vector<std::string> rotationOrder_;
    std::optional<std::string> selectedPlaylistId_;

    double musicVolume_ = kDefaultMusicVolume;
    double eventVolume_ = kDefaultEventVolume;
    bool muted_ = false;
    bool shuffle_ = false;
    bool queueDialogOpen_ = false;

    std::deque<Interruption> interruptionQueue_;
    std::deque<Interruption> pendingEvents_;  // at most one per setting
    std::optional<Batch> batch_;
    bool skipNextFlush_ = false;
    std::uint64_t interruptionKeys_ = 0;

    Current current_;
    bool pausedByOperator_ = false;
    std::optional<PlayingState> saved_;  // handed over, waiting for the first rotation
    // The entry a restored rotation goes on with, and where, until it becomes current.
    struct Resumed {
        EntryId id;
        double seconds = 0;
    };
    std::optional<Resumed> resumed_;
    std::vector<const WatchedDeck*> playerDecks_;           // the crossfade player's, as handed to it
    const WatchedDeck* interruptionWatch_ = nullptr;
    std::unordered_map<std::string, PlayRecord> lookedUp_;  // file path → the entry it was last looked up for

    Signal<Topic> changed_;
    Signal<const Happening&> happenings_;
    std::unique_ptr<PlayLogWriter> playLog_;
    Signal<const Happening&>::Connection playLogging_;

    std::unique_ptr<Deck> interruptionDeck_;
    std::unique_ptr<CrossfadePlayer> player_;
    std::unique_ptr<EventSchedule> schedule_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    std::unique_ptr<SilenceWatchdog> watchdog_;  // stops before what it looks at goes
    TaskScope tasks_;  // last member: suspended loads and batches go first
};

} // namespace lumora::playback
