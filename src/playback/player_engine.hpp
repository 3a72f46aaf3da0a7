// The player engine: the one owner of playback while a customer is logged in.
// Given the customer's preferences it fetches every playlist's items and every
// event's metadata, builds the rotation, downloads every distinct file at once,
// and drives a crossfade player over the rotation. It sets each kind of track's
// volume, plays interruptions (scheduled events, events that wait for the next
// track change, callings) over the paused music on a deck of their own, and
// publishes what the player screen shows. Everything runs on the logic loop.
#pragma once

#include "base/event_loop.hpp"
#include "base/signal.hpp"
#include "base/task.hpp"
#include "playback/crossfade_player.hpp"
#include "playback/deck.hpp"
#include "playback/event_schedule.hpp"
#include "playback/player_backend.hpp"
#include "playback/rotation.hpp"
#include "playback/track.hpp"
#include "service/records.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

    // Which part of the published state changed, so that observers can send each
    // part only when it changed: Position moves four times a second while
    // playing; Playlists and Queue change rarely.
    enum class Topic { Player, Position, Playlists, Queue };

    // What happened, for play logs: a track of the rotation became current, an
    // interruption began or ended, the crossfade player's master volume changed
    // (and the level the music starts at), a scheduled event was skipped for
    // want of a file.
    struct Happening {
        enum class Type { Track, InterruptionStart, InterruptionEnd, Volume, Skipped };
        Type type = Type::Track;
        TrackRef track;     // Track, InterruptionStart, InterruptionEnd
        std::string label;  // InterruptionStart, InterruptionEnd, Skipped (the label it would have had)
        std::string id;     // Skipped: the event_id
        double volume = 0;  // Volume; InterruptionStart: the event volume
    };

    using DeckFactory = CrossfadePlayer::DeckFactory;

    // Makes the crossfade player's two decks and the interruption deck with
    // `makeDeck`, and the event schedule on `loop`. Nothing starts before the
    // first preferences with playlists. `random` draws every shuffle.
    PlayerEngine(EventLoop& loop, PlayerBackend& backend, const DeckFactory& makeDeck, Random random);
    // Stops every timer, unloads every deck; requests and downloads still under
    // way end without effect.
    ~PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    // The preferences arrived or changed. The first with playlists starts the
    // load; a load that failed starts again with the next. While a load is under
    // way a change waits for it to end, so two loads never run side by side.
    void setPreferences(service::CustomerPreferences preferences);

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

    // ---- published state ----
    EngineState engineState() const { return state_; }
    const std::optional<std::string>& engineError() const { return error_; }
    const std::optional<DownloadProgress>& downloadProgress() const { return progress_; }
    bool isPlaying() const;
    bool isLoading() const;
    TrackRef currentTrack() const;  // none while the rotation is empty and nothing interrupts
    double position() const;
    double duration() const;
    bool shuffle() const { return shuffle_; }
    double musicVolume() const { return musicVolume_; }
    double eventVolume() const { return eventVolume_; }
    bool isMuted() const { return muted_; }
    bool isPlayingEvent() const { return interrupting_; }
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
    // The download key → file path map of the last load.
    const std::unordered_map<std::string, std::string>& localFiles() const { return *files_; }

    Signal<Topic>& changed() { return changed_; }
    Signal<const Happening&>& happenings() { return happenings_; }

private:
    struct DownloadItem {
        std::string key;
        std::string id;
        std::string folder;
    };

    Task<void> load();
    Task<void> runLoad(const service::CustomerPreferences& preferences);
    Task<std::optional<service::Json>> fetchItems(std::string playlistId);
    Task<std::unordered_map<std::string, std::string>> downloadAll(std::vector<DownloadItem> items);
    Task<void> downloadOne(DownloadItem item, std::unordered_map<std::string, std::string>& files, int& done,
                           int total);
    Task<std::optional<std::string>> fileAt(int index);
    void installRotation(BuiltRotation built);
    void rebuildRotation();
    void onPlayerChange(const CrossfadePlayer::Outputs& now, const CrossfadePlayer::Outputs& before);
    void onCurrentEntryChanged(bool announce);
    TrackRef rotationEntry() const;
    void onScheduledEvent(const service::EventSetting& setting);

    void enqueueInterruption(Interruption item);
    void drainInterruptions();
    void playPendingEvents(std::vector<Interruption> batch);
    void beginBatch();
    Task<void> runBatch(std::vector<Interruption> first, bool restartTrack);
    Task<void> playInterruption(Interruption item, const char* failureText);
    Task<void> playRepeated(std::string path, int count);
    Task<void> playOnce(const std::string& path);

    void emit(Topic topic) { changed_.emit(topic); }
    void happen(Happening h) { happenings_.emit(h); }

    EventLoop& loop_;
    PlayerBackend& backend_;
    Random random_;

    std::optional<service::CustomerPreferences> preferences_;
    bool loadRunning_ = false;
    bool loaded_ = false;
    bool reloadWanted_ = false;  // preferences changed during a load that may fail
    bool configured_ = false;    // the first preferences have set the music volume
    EngineState state_ = EngineState::Idle;
    std::optional<std::string> error_;
    std::optional<DownloadProgress> progress_;

    Rotation rotation_;
    std::vector<PlaylistSegment> segments_;
    std::uint64_t rotationGeneration_ = 0;
    std::unordered_map<const Track*, std::size_t> firstIndexOf_;  // of the current rotation
    std::shared_ptr<const std::unordered_map<std::string, std::string>> files_;
    std::map<std::string, std::vector<Track>> itemsByPlaylist_;
    std::vector<Track> eventTracks_;
    std::vector<std::string> rotationOrder_;
    std::optional<std::string> selectedPlaylistId_;

    double musicVolume_ = kDefaultMusicVolume;
    double eventVolume_ = kDefaultEventVolume;
    bool muted_ = false;
    bool shuffle_ = false;
    bool queueDialogOpen_ = false;

    std::deque<Interruption> interruptionQueue_;
    std::deque<Interruption> pendingEvents_;
    bool interrupting_ = false;
    bool resumeMusic_ = false;  // the music plays again when the batch ends
    double resumeAt_ = 0;       // where it goes on, unless the batch restarts a new track
    TrackRef interruptionTrack_;
    double interruptionPosition_ = 0;
    bool skipNextFlush_ = false;
    std::uint64_t interruptionKeys_ = 0;

    Signal<Topic> changed_;
    Signal<const Happening&> happenings_;

    std::unique_ptr<Deck> interruptionDeck_;
    std::unique_ptr<CrossfadePlayer> player_;
    std::unique_ptr<EventSchedule> schedule_;
    Timer interruptionPoll_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    TaskScope tasks_;  // last member: suspended loads and batches go first
};

} // namespace lumora::playback
