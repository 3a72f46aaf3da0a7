// The player engine; see the header for what it does.
#include "playback/player_engine.hpp"

#include "base/logger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace lumora::playback {
namespace {

constexpr const char* kScope = "usePlayerEngine";
constexpr const char* kLoadFailed = "Erro ao inicializar player";
constexpr const char* kPendingFailed = "Erro reproduzindo evento entre músicas";
constexpr const char* kInterruptionFailed = "Erro reproduzindo interrupção";

bool isEventSlot(const Track& t) {
    return t.source.type == TrackSource::Type::Individual || t.source.itemType == TrackSource::ItemType::Event;
}

// The playlist whose folder holds a playlist track.
const std::string& playlistIdOf(const Track& t) {
    if (t.source.type == TrackSource::Type::Collection && t.source.playlistId) return *t.source.playlistId;
    return t.source.id;
}

double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

double percent(long long value) { return clampUnit(static_cast<double>(value) / 100.0); }

const std::vector<service::PlaylistSummary> kNoPlaylists;

// Awaits a task into a place of the caller's, so that tasks of different kinds can run together.
template <class T> Task<void> into(Task<T> task, T& out) { out = co_await task; }

// One of the crossfade player's decks as the engine hands it over: every call
// goes to the deck made by the factory, and a file that cannot be played is
// told to the engine (for the play log) before the player hears of it.
class WatchedDeck final : public Deck {
public:
    using OnFailed = std::function<void(const std::string& path)>;
    WatchedDeck(std::unique_ptr<Deck> deck, OnFailed onFailed)
        : deck_(std::move(deck)), onFailed_(std::move(onFailed)) {}

    void load(const std::string& path, bool autoplay, double startVolume, DeckCallbacks callbacks) override {
        callbacks.onFailed = [tell = onFailed_, path, inner = std::move(callbacks.onFailed)](const std::string& error) {
            tell(path);
            if (inner) inner(error);
        };
        deck_->load(path, autoplay, startVolume, std::move(callbacks));
    }
    void play() override { deck_->play(); }
    void pause() override { deck_->pause(); }
    void seek(double seconds) override { deck_->seek(seconds); }
    double position() const override { return deck_->position(); }
    double duration() const override { return deck_->duration(); }
    bool playing() const override { return deck_->playing(); }
    void setVolume(double volume) override { deck_->setVolume(volume); }
    double volume() const override { return deck_->volume(); }
    void setMuted(bool muted) override { deck_->setMuted(muted); }
    bool muted() const override { return deck_->muted(); }
    void unload() override { deck_->unload(); }

private:
    std::unique_ptr<Deck> deck_;
    OnFailed onFailed_;
};

// A track that has played this long beside the one before it came in by a
// crossfade; a switch starts the next track from nothing. Half the shortest crossfade.
constexpr double kCrossfadedInSeconds = CrossfadePlayer::kShortestCrossfadeSeconds / 2;

} // namespace

std::string_view engineStateName(EngineState state) {
    switch (state) {
    case EngineState::Idle: return "idle";
    case EngineState::Loading: return "loading";
    case EngineState::Ready: return "ready";
    case EngineState::Error: return "error";
    }
    return "";
}

std::string downloadKeyOf(const Track& track) {
    if (isEventSlot(track)) return "events:" + track.id;
    return playlistIdOf(track) + ":" + track.id;
}

std::string downloadFolderOf(const Track& track, const std::map<std::string, std::string>& playlistNames) {
    if (isEventSlot(track)) return "events";
    const std::string& playlist = playlistIdOf(track);
    const auto it = playlistNames.find(playlist);
    return it == playlistNames.end() ? playlist : it->second;
}

// ---- life ----

PlayerEngine::PlayerEngine(EventLoop& loop, PlayerBackend& backend, const DeckFactory& makeDeck, Random random,
                           const PlayLog* playLog, SilenceWatchdog::OutputProbe output)
    : loop_(loop), backend_(backend), random_(std::move(random)),
      files_(std::make_shared<const std::unordered_map<std::string, std::string>>()) {
    interruptionDeck_ = makeDeck();
    const DeckFactory makeWatchedDeck = [this, makeDeck] {
        auto onFailed = [this, alive = std::weak_ptr<char>(alive_)](const std::string& path) {
            if (!alive.expired()) onMusicFileFailed(path);
        };
        auto deck = std::make_unique<WatchedDeck>(makeDeck(), std::move(onFailed));
        playerDecks_.push_back(deck.get());
        return deck;
    };
    player_ = std::make_unique<CrossfadePlayer>(loop_, makeWatchedDeck);
    player_->setGetUrl([this](int index) { return fileAt(index); });
    player_->setCrossFadeSeconds(kDefaultCrossFadeSeconds);
    player_->setOnQueueEnd([this] { rebuildRotation(); });
    player_->setOnChange([this](const CrossfadePlayer::Outputs& now, const CrossfadePlayer::Outputs& before) {
        onPlayerChange(now, before);
    });
    player_->setVolume(musicVolume_);

    EventSchedule::Sources sources;
    sources.settings = [this] {
        return preferences_ ? preferences_->events_settings : std::vector<service::EventSetting>{};
    };
    sources.enabled = [this] { return state_ == EngineState::Ready; };
    sources.handler = [this]() -> EventSchedule::Handler {
        return [this](const service::EventSetting& setting, const EventSchedule::Firing& firing) {
            onScheduledEvent(setting, firing);
        };
    };
    schedule_ = std::make_unique<EventSchedule>(loop_, std::move(sources));

    if (playLog) {
        // Without an output every moment counts as heard.
        PlayLogWriter::HeardClock heard;
        if (output)
            heard = [output] {
                const SilenceWatchdog::OutputReading reading = output();
                return reading.rate > 0 ? static_cast<double>(reading.renderedFrames) / reading.rate : 0.0;
            };
        playLog_ = std::make_unique<PlayLogWriter>(*playLog, loop_.clock(), std::move(heard));
        playLogging_ = happenings_.connect([writer = playLog_.get()](const Happening& h) {
            switch (h.type) {
            case Happening::Type::OnAir: writer->onAir(h.item); break;
            case Happening::Type::OffAir: writer->offAir(h.ended); break;
            case Happening::Type::Unsounded:
            case Happening::Type::Skipped: writer->unsounded(h.item); break;
            default: break;
            }
        });
    }
    if (output) {
        auto probe = [this, output = std::move(output)] {
            const TrackRef track = rotationEntry();
            return SilenceWatchdog::Probe{soundExpected(), player_->outputs().isPlaying, track ? track->title : "", output()};
        };
        auto recover = [this](SilenceWatchdog::Cause cause) {
            if (cause != SilenceWatchdog::Cause::DeviceNotPulling) endCurrentItem(PlayEnd::Watchdog);
        };
        watchdog_ = std::make_unique<SilenceWatchdog>(loop_, std::move(probe), std::move(recover));
    }
}

PlayerEngine::~PlayerEngine() {
    offAir(PlayEnd::Interrupted);
    tasks_.cancelAll();
    batch_.reset();
    schedule_.reset();
    player_->setOnChange({});
    player_->setOnQueueEnd({});
    player_.reset();
    interruptionDeck_->unload();
}

// ---- preferences and the load ----

void PlayerEngine::setPreferences(service::CustomerPreferences preferences) {
    preferences_ = std::move(preferences);
    if (const auto& config = preferences_->player_configurations) {
        if (!configured_) {
            // Only the first configuration sets the music volume; after it the operator's choice stands.
            configured_ = true;
            musicVolume_ = percent(config->music_volume);
        }
        eventVolume_ = percent(config->event_volume);
        applyEntryVolume();
        player_->setCrossFadeSeconds(std::isfinite(config->cross_fade) ? std::max(config->cross_fade, 0.0) : 0.0);
    } else {
        player_->setCrossFadeSeconds(kDefaultCrossFadeSeconds);
    }
    emit(Topic::Playlists);
    emit(Topic::Player);

    if (loaded_ || preferences_->playlists.empty()) return;
    if (loadRunning_) {
        reloadWanted_ = true;  // taken up if the running load fails
        return;
    }
    tasks_.spawn(load());
}

Task<void> PlayerEngine::load() {
    loadRunning_ = true;
    do {
        reloadWanted_ = false;
        const service::CustomerPreferences preferences = *preferences_;
        state_ = EngineState::Loading;
        error_.reset();
        emit(Topic::Player);
        std::optional<std::string> failure;
        try {
            co_await runLoad(preferences);
        } catch (const std::exception& e) {
            failure = *e.what() ? e.what() : kLoadFailed;
        } catch (...) {
            failure = kLoadFailed;
        }
        if (failure) {
            log::error(kScope, *failure, *failure);
            error_ = failure;
            state_ = EngineState::Error;
            progress_.reset();
            emit(Topic::Player);
        }
    } while (!loaded_ && reloadWanted_ && !preferences_->playlists.empty());
    loadRunning_ = false;
}

Task<bool> PlayerEngine::resync() { co_return true; }

Task<std::optional<service::Json>> PlayerEngine::fetchItems(std::string playlistId) {
    try {
        co_return co_await backend_.playlistItems(std::move(playlistId));
    } catch (const std::exception&) {
        co_return std::nullopt;  // this playlist is left out, silently
    }
}

Task<void> PlayerEngine::runLoad(const service::CustomerPreferences& preferences) {
    const auto& playlists = preferences.playlists;
    log::info(kScope, fmt::format("Fetching items for {} playlist(s)...", playlists.size()));

    std::vector<Task<std::optional<service::Json>>> requests;
    requests.reserve(playlists.size());
    for (const auto& p : playlists) requests.push_back(fetchItems(p.id));
    auto fetchMetadata = [this](const std::string& id) { return backend_.metadata(id); };
    auto allItems = whenAll(std::move(requests));
    auto allEvents = eventsToTracks(preferences.events, fetchMetadata);
    std::vector<Task<void>> both;
    std::vector<std::optional<service::Json>> answers;
    std::vector<Track> events;
    both.push_back(into(std::move(allItems), answers));
    both.push_back(into(std::move(allEvents), events));
    co_await whenAll(std::move(both));

    eventTracks_ = std::move(events);
    std::map<std::string, std::vector<Track>> itemsByPlaylist;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < playlists.size(); ++i) {
        if (!answers[i]) continue;
        if (!answers[i]->is_array())
            throw std::runtime_error(fmt::format("Resposta inválida do servidor para a playlist {}", playlists[i].name));
        itemsByPlaylist[playlists[i].id] = playlistItemsToTracks(service::PlaylistItem::readList(*answers[i]));
        order.push_back(playlists[i].id);
    }
    itemsByPlaylist_ = std::move(itemsByPlaylist);
    BuiltRotation built = buildRotation(order, itemsByPlaylist_, eventTracks_, spotSteps(preferences), random_);

    // Events are fetched even when the rotation holds none: the schedule plays them.
    std::map<std::string, std::string> names;
    for (const auto& p : playlists) names.emplace(p.id, p.name);
    std::vector<DownloadItem> items;
    std::unordered_set<std::string> seen;
    auto add = [&](const Track& t) {
        std::string key = downloadKeyOf(t);
        if (seen.insert(key).second) items.push_back({std::move(key), t.id, downloadFolderOf(t, names)});
    };
    for (const auto& entry : built.entries) add(*entry);
    for (const auto& event : eventTracks_) add(event);

    log::info(kScope, fmt::format("Downloading tracks from {} playlist(s)...", playlists.size()));
    progress_ = DownloadProgress{0, static_cast<int>(items.size())};
    emit(Topic::Player);
    auto files = co_await downloadAll(std::move(items));
    log::info(kScope, fmt::format("Downloaded {} unique tracks", files.size()));

    progress_.reset();
    files_ = std::make_shared<const std::unordered_map<std::string, std::string>>(std::move(files));
    rotationOrder_.clear();
    for (const auto& p : playlists) rotationOrder_.push_back(p.id);
    const CrossfadePlayer::Start start = resumeSaved(built);
    installRotation(std::move(built), start);
    // The level the music starts at, even when no rule changed it.
    happen({.type = Happening::Type::Volume, .volume = player_->outputs().volume});
    if (!playlists.empty()) {
        log::debug(kScope, "Auto-selecting first playlist: " + playlists.front().name);
        selectedPlaylistId_ = playlists.front().id;
    }
    loaded_ = true;
    state_ = EngineState::Ready;
    emit(Topic::Player);
    emit(Topic::Queue);
}

Task<std::unordered_map<std::string, std::string>> PlayerEngine::downloadAll(std::vector<DownloadItem> items) {
    std::unordered_map<std::string, std::string> files;
    int done = 0;
    const int total = static_cast<int>(items.size());
    std::vector<Task<void>> downloads;
    downloads.reserve(items.size());
    for (auto& item : items) downloads.push_back(downloadOne(std::move(item), files, done, total));
    co_await whenAll(std::move(downloads));
    co_return files;
}

Task<void> PlayerEngine::downloadOne(DownloadItem item, std::unordered_map<std::string, std::string>& files,
                                     int& done, int total) {
    try {
        const std::string url = co_await backend_.downloadUrl(item.id);
        if (!url.empty()) files[item.key] = co_await backend_.downloadTrack(url, item.id, item.folder);
    } catch (const std::exception&) {
        // No file: the player passes over this entry; a scheduled event without it is skipped.
    }
    progress_ = DownloadProgress{++done, total};
    emit(Topic::Player);
}

// ---- the rotation ----

Task<std::optional<std::string>> PlayerEngine::fileAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rotation_.size()) co_return std::nullopt;
    const auto it = files_->find(downloadKeyOf(*rotation_[static_cast<std::size_t>(index)]));
    if (it == files_->end()) co_return std::nullopt;
    PlayRecord entry = entryRecord(static_cast<std::size_t>(index));
    // Nothing to hear: passed over before it plays, like a file that cannot play.
    if (backend_.isSilent(it->second)) {
        log::warn(kScope, "Passing over a silent file", entry.title);
        happen({.type = Happening::Type::Unsounded, .item = unsoundedLine(std::move(entry), PlayEnd::Silent)});
        co_return std::nullopt;
    }
    // The deck that gets this file may report that it cannot play it; this names the entry then.
    lookedUp_.insert_or_assign(it->second, std::move(entry));
    co_return it->second;
}

void PlayerEngine::installRotation(BuiltRotation built, CrossfadePlayer::Start start) {
    rotation_ = std::move(built.entries);
    segments_ = std::move(built.segments);
    ++rotationGeneration_;
    firstIndexOf_.clear();
    for (std::size_t i = 0; i < rotation_.size(); ++i) firstIndexOf_.try_emplace(rotation_[i].get(), i);
    player_->setTotalTracks(static_cast<int>(rotation_.size()), start);
    // The jump that follows lands on the start index. Where the index is that
    // already the player tells no change, so the restart is the track change; a
    // jump from elsewhere tells its own.
    if (player_->outputs().currentIndex == start.index)
        onTrackChange(/*landing=*/true);
    else
        applyEntryVolume();
    emit(Topic::Queue);
}

void PlayerEngine::resumeFrom(PlayingState state) {
    if (!rotation_.empty()) return;
    musicVolume_ = clampUnit(state.musicVolume);
    configured_ = true;  // the first rotation's entry sets the player's level
    if (state.muted != muted_) toggleMute();
    shuffle_ = state.shuffle;
    saved_ = std::move(state);
    emit(Topic::Player);
}

CrossfadePlayer::Start PlayerEngine::resumeSaved(BuiltRotation& built) {
    const std::optional<PlayingState> saved = std::exchange(saved_, std::nullopt);
    if (!saved) return {};
    // The operator's pause holds whatever the rotation starts with.
    pausedByOperator_ = saved->paused;
    std::optional<RestoredRotation> restored = restoreRotation(*saved, built, eventTracks_);
    if (!restored) {
        log::info(kScope, "The saved entry is no longer in the catalogue; the rotation starts from its beginning");
        return {.paused = saved->paused};
    }
    // The playlists in their saved order, then any that came since.
    std::vector<std::string> order;
    for (const std::string& id : saved->playlistOrder)
        if (std::count(rotationOrder_.begin(), rotationOrder_.end(), id) && !std::count(order.begin(), order.end(), id))
            order.push_back(id);
    for (const std::string& id : rotationOrder_)
        if (!std::count(order.begin(), order.end(), id)) order.push_back(id);
    rotationOrder_ = std::move(order);
    built = std::move(restored->built);
    const int index = static_cast<int>(restored->currentIndex);
    log::info(kScope, fmt::format("Resuming entry {} at {:.1f} s{}", index, saved->position, saved->paused ? ", paused" : ""));
    resumed_ = Resumed{{rotationGeneration_ + 1, index}, saved->position};
    return {index, saved->position, saved->paused};
}

std::optional<PlayingState> PlayerEngine::playingState() const {
    const auto index = static_cast<std::size_t>(current_.id.index);
    if (current_.id.generation != rotationGeneration_ || current_.landing || index >= rotation_.size()) return std::nullopt;
    PlayingState state;
    state.playlistOrder = rotationOrder_;
    for (const PlaylistSegment& segment : segments_) {
        SavedSegment& saved = state.rotation.emplace_back();
        saved.playlistId = segment.playlistId;
        for (std::size_t i = segment.startIndex; i < segment.endIndex && i < rotation_.size(); ++i)
            saved.entries.push_back(identityOf(*rotation_[i]));
    }
    state.currentIndex = index;
    state.current = identityOf(*rotation_[index]);
    // Under an interruption: where the entry goes on afterwards.
    state.position = !batch_ ? player_->outputs().position : batch_->entry == current_.id ? batch_->from.value_or(0) : 0;
    state.paused = pausedByOperator_;
    state.musicVolume = musicVolume_;
    state.muted = muted_;
    state.shuffle = shuffle_;
    return state;
}

void PlayerEngine::rebuildRotation(bool fadeOutFirst) {
    if (rotationOrder_.empty() || !preferences_) return;
    installRotation(buildRotation(rotationOrder_, itemsByPlaylist_, eventTracks_, spotSteps(*preferences_), random_));
    player_->jumpTo(0, fadeOutFirst);
}

void PlayerEngine::playPlaylist(const std::string& playlistId) {
    if (!loaded_) return;  // nothing to play yet
    const auto& list = playlists();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == playlistId; });
    if (it == list.end()) return;
    std::vector<std::string> order;
    for (auto p = it; p != list.end(); ++p) order.push_back(p->id);
    for (auto p = list.begin(); p != it; ++p) order.push_back(p->id);
    // Before the new rotation's entry is told: the chosen playlist's first entry
    // comes before any waiting event.
    current_.leftByOperator = true;
    skipNextFlush_ = true;
    rotationOrder_ = order;
    installRotation(buildRotation(order, itemsByPlaylist_, eventTracks_, spotSteps(*preferences_), random_));
    selectedPlaylistId_ = playlistId;
    player_->jumpTo(0);
    emit(Topic::Player);
    emit(Topic::Queue);
}

// ---- track changes ----

bool PlayerEngine::soundExpected() const {
    return state_ == EngineState::Ready && !rotation_.empty() && !batch_ && !pausedByOperator_;
}

void PlayerEngine::onPlayerChange(const CrossfadePlayer::Outputs& now, const CrossfadePlayer::Outputs& before) {
    if (now.currentIndex != before.currentIndex) onTrackChange();
    onPlayStateChange(now, before);
}

// Another entry became current: the player's index moved, or a new rotation
// restarted where the index was.
void PlayerEngine::onTrackChange(bool landing) {
    if (current_.onAir)
        offAir(current_.leftByOperator ? PlayEnd::Skipped : crossfadedIn() ? PlayEnd::Crossfaded : PlayEnd::Finished);
    current_ = Current{.id = {rotationGeneration_, player_->outputs().currentIndex}, .landing = landing};
    // A restored rotation goes on part-way into its entry, with nothing before it to land from.
    if (const auto resumed = std::exchange(resumed_, std::nullopt); resumed && resumed->id == current_.id) {
        current_.landing = false;
        if (resumed->seconds > 0) current_.resumeFrom = resumed->seconds;
    }
    applyEntryVolume();
    if (const TrackRef entry = rotationEntry()) happen({.type = Happening::Type::Track, .track = entry});
    emit(Topic::Player);
    // Events that wait for a track change play now, unless a playlist the operator chose comes first.
    if (std::exchange(skipNextFlush_, false) || pendingEvents_.empty()) return;
    std::vector<Interruption> batch(std::make_move_iterator(pendingEvents_.begin()),
                                    std::make_move_iterator(pendingEvents_.end()));
    pendingEvents_.clear();
    playPendingEvents(std::move(batch));
}

void PlayerEngine::onPlayStateChange(const CrossfadePlayer::Outputs& now, const CrossfadePlayer::Outputs& before) {
    if (now.isPlaying) pausedByOperator_ = false;  // whatever started it, it plays
    if (batch_ && now.isPlaying) {
        // Nothing may sound under an interruption: a rotation that arrived or
        // restarted meanwhile waits, and plays once the batch is over.
        batch_->resumeMusic = true;
        player_->pause();
    }
    // The jump has reached the player once its position starts afresh.
    if (current_.landing && (now.position == 0 || now.position < before.position)) current_.landing = false;
    // Before "ready" nothing plays; the load tells the level the music starts at.
    if (now.volume != before.volume && state_ == EngineState::Ready)
        happen({.type = Happening::Type::Volume, .volume = now.volume});
    if (!batch_ && (now.position != before.position || now.duration != before.duration)) emit(Topic::Position);
    if (now.isPlaying != before.isPlaying || now.isLoading != before.isLoading || now.isMuted != before.isMuted)
        emit(Topic::Player);
    if (now.isPlaying) goOnAir();
}

// Each kind of track plays at its own volume, muted or not.
void PlayerEngine::applyEntryVolume() {
    const TrackRef entry = rotationEntry();
    if (!entry) return;
    player_->setVolume(entry->isEvent() ? eventVolume_ : musicVolume_);
    emit(Topic::Player);
}

TrackRef PlayerEngine::rotationEntry() const {
    const int index = player_->outputs().currentIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= rotation_.size()) return nullptr;
    return rotation_[static_cast<std::size_t>(index)];
}

// ---- operations ----

void PlayerEngine::togglePlay() {
    // During an interruption the button shows the interruption, so it pauses
    // and resumes that; the music waits paused underneath in any case.
    if (batch_) {
        if (interruptionDeck_->playing())
            interruptionDeck_->pause();
        else
            interruptionDeck_->play();
        emit(Topic::Player);
        return;
    }
    const CrossfadePlayer::Outputs out = player_->outputs();
    pausedByOperator_ = out.isPlaying;
    // The music that goes on after a pause is on the air again, from where it is.
    if (!pausedByOperator_ && !current_.aired && !current_.landing && out.position > 0)
        current_.resumeFrom = out.position;
    player_->togglePlay();
    if (pausedByOperator_) {
        // Silence the operator asked for ends the line.
        offAir(PlayEnd::Interrupted);
        current_.aired = false;
    }
}

void PlayerEngine::seek(double seconds) {
    if (!std::isfinite(seconds)) return;
    seconds = std::max(seconds, 0.0);
    if (batch_) {
        interruptionDeck_->seek(seconds);
        batch_->position = seconds;
        emit(Topic::Position);
        return;
    }
    player_->seek(seconds);
}

// Moving the rotation under an interruption would start music over it.
void PlayerEngine::skip() {
    if (batch_) return;
    // The last entry is only left by a crossfade under way.
    if (static_cast<std::size_t>(player_->outputs().currentIndex) + 1 < rotation_.size() || crossfading())
        current_.leftByOperator = true;
    player_->skip();
}

void PlayerEngine::back() {
    if (batch_) return;
    // Back during a crossfade only calls it off: the current entry plays on.
    if (player_->outputs().currentIndex > 0 && !crossfading()) current_.leftByOperator = true;
    player_->back();
}

void PlayerEngine::endCurrentItem(PlayEnd cause) {
    const int index = player_->outputs().currentIndex;
    if (batch_ || index < 0 || static_cast<std::size_t>(index) >= rotation_.size()) return;
    if (current_.onAir) {
        offAir(cause);
    } else {
        PlayRecord line = unsoundedLine(entryRecord(static_cast<std::size_t>(index)), cause);
        happen({.type = Happening::Type::Unsounded, .item = std::move(line)});
        current_.aired = true;  // it never sounded, and never goes on the air
    }
    if (static_cast<std::size_t>(index) + 1 < rotation_.size())
        player_->jumpTo(index + 1, /*fadeOutFirst=*/false);
    else
        rebuildRotation(/*fadeOutFirst=*/false);
}

void PlayerEngine::toggleShuffle() {
    shuffle_ = !shuffle_;
    emit(Topic::Player);
}

void PlayerEngine::setMusicVolume(double level) {
    if (std::isnan(level)) return;
    musicVolume_ = clampUnit(level);
    if (!muted_) player_->setVolume(musicVolume_);
    emit(Topic::Player);
}

void PlayerEngine::toggleMute() {
    if (muted_)
        player_->unmute();
    else
        player_->mute();
    muted_ = !muted_;
    emit(Topic::Player);
}

void PlayerEngine::openQueueDialog() {
    const auto index = static_cast<std::size_t>(std::max(player_->outputs().currentIndex, 0));
    selectedPlaylistId_.reset();
    for (const auto& segment : segments_) {
        if (index >= segment.startIndex && index < segment.endIndex) {
            selectedPlaylistId_ = segment.playlistId;
            break;
        }
    }
    queueDialogOpen_ = true;
    emit(Topic::Player);
    emit(Topic::Queue);
}

void PlayerEngine::closeQueueDialog() {
    queueDialogOpen_ = false;
    emit(Topic::Player);
}

void PlayerEngine::selectPlaylist(std::optional<std::string> playlistId) {
    selectedPlaylistId_ = std::move(playlistId);
    emit(Topic::Player);
    emit(Topic::Queue);
}

// ---- published state ----

bool PlayerEngine::isPlaying() const {
    return batch_ ? interruptionDeck_->playing() : player_->outputs().isPlaying;
}

bool PlayerEngine::isLoading() const { return player_->outputs().isLoading || state_ == EngineState::Loading; }

TrackRef PlayerEngine::currentTrack() const { return batch_ ? batch_->item : rotationEntry(); }

double PlayerEngine::position() const { return batch_ ? batch_->position : player_->outputs().position; }

double PlayerEngine::duration() const {
    if (!batch_) return player_->outputs().duration;
    if (const double d = interruptionDeck_->duration(); d > 0) return d;
    return batch_->item ? batch_->item->duration : 0;
}

const std::vector<service::PlaylistSummary>& PlayerEngine::playlists() const {
    return preferences_ ? preferences_->playlists : kNoPlaylists;
}

Rotation PlayerEngine::queueItems() const {
    if (!selectedPlaylistId_) return {};
    for (const auto& segment : segments_) {
        if (segment.playlistId != *selectedPlaylistId_) continue;
        const auto end = std::min(segment.endIndex, rotation_.size());
        const auto start = std::min(segment.startIndex, end);
        return Rotation(rotation_.begin() + static_cast<std::ptrdiff_t>(start),
                        rotation_.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return {};
}

std::string PlayerEngine::entryKey(const TrackRef& entry) const {
    if (!entry) return {};
    if (const auto it = firstIndexOf_.find(entry.get()); it != firstIndexOf_.end())
        return fmt::format("{}:{}", rotationGeneration_, it->second);
    if (batch_ && entry == batch_->item) return fmt::format("i:{}", interruptionKeys_);
    return {};
}

// ---- interruptions ----

void PlayerEngine::onScheduledEvent(const service::EventSetting& setting, const EventSchedule::Firing& firing) {
    Interruption item{{}, static_cast<int>(std::clamp<long long>(setting.interval, 1, INT_MAX)),
                      "scheduled:" + setting.id, eventTrack(setting.event_id)};
    if (firing.missed) {  // found too late to play: a line of no length at the time it was due
        log::warn(kScope, fmt::format("Scheduled event {} missed: due at {}", setting.id, localTimestamp(firing.due)));
        PlayRecord record = interruptionRecord(item);
        record.start = record.end = firing.due;
        record.ended = PlayEnd::Missed;
        happen({.type = Happening::Type::Unsounded, .item = std::move(record)});
        return;
    }
    const auto it = files_->find("events:" + setting.event_id);
    if (it == files_->end()) {
        log::warn(kScope, fmt::format("Evento agendado {} ignorado: sem arquivo local para event_id={}", setting.id,
                                      setting.event_id));
        // Every firing shows in the play log.
        happen({.type = Happening::Type::Skipped,
                .label = item.label,
                .id = setting.event_id,
                .item = unsoundedLine(interruptionRecord(item), PlayEnd::Failed)});
        return;
    }
    item.localPath = it->second;
    if (setting.frequency_type == 0 || setting.frequency_type == 2)
        addPending(std::move(item));
    else
        enqueueInterruption(std::move(item));
}

// Waits for the next track change. A setting has one waiting item, its latest
// firing: a pause of hours, or a rotation where nothing plays, must not pile
// them up to be played back to back.
void PlayerEngine::addPending(Interruption item) {
    std::erase_if(pendingEvents_, [&](const Interruption& waiting) { return waiting.label == item.label; });
    pendingEvents_.push_back(std::move(item));
}

TrackRef PlayerEngine::eventTrack(const std::string& eventId) const {
    for (const Track& t : eventTracks_)
        if (t.id == eventId) return std::make_shared<const Track>(t);
    Track t;
    t.id = eventId;
    t.title = "Evento";
    t.source.type = TrackSource::Type::Individual;
    t.source.id = eventId;
    t.source.itemType = TrackSource::ItemType::Event;
    return std::make_shared<const Track>(std::move(t));
}

void PlayerEngine::playCalling(const std::string& path) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(loop_.clock().wallNow().time_since_epoch()).count();
    Track t;
    t.id = "calling-" + std::to_string(ms);
    t.title = "Chamada";
    t.source.type = TrackSource::Type::Individual;
    t.source.id = t.id;
    t.source.itemType = TrackSource::ItemType::Event;
    enqueueInterruption({path, 1, "calling", std::make_shared<const Track>(std::move(t))});
}

void PlayerEngine::enqueueInterruption(Interruption item) {
    interruptionQueue_.push_back(std::move(item));
    drainInterruptions();
}

void PlayerEngine::drainInterruptions() {
    if (batch_ || interruptionQueue_.empty()) return;
    beginBatch(/*fromStart=*/false);
    tasks_.spawn(runBatch({}));
}

void PlayerEngine::playPendingEvents(std::vector<Interruption> batch) {
    if (batch.empty()) return;
    if (batch_) {
        // A batch is playing: these wait for the next change, ahead of newer
        // ones, unless their setting has fired again since.
        std::erase_if(batch, [&](const Interruption& item) {
            return std::any_of(pendingEvents_.begin(), pendingEvents_.end(),
                               [&](const Interruption& waiting) { return waiting.label == item.label; });
        });
        pendingEvents_.insert(pendingEvents_.begin(), std::make_move_iterator(batch.begin()),
                              std::make_move_iterator(batch.end()));
        return;
    }
    // The track that has just become current starts again from its beginning.
    beginBatch(/*fromStart=*/true);
    tasks_.spawn(runBatch(std::move(batch)));
}

void PlayerEngine::beginBatch(bool fromStart) {
    offAir(PlayEnd::Interrupted);
    Batch batch;
    // Not only whether a deck plays at this instant: at a track change the next
    // one may still be loading, or a short track may have ended inside its crossfade.
    batch.resumeMusic = !pausedByOperator_ || player_->outputs().isPlaying;
    batch.poll = loop_.every(kInterruptionPollMs, [this] {
        batch_->position = interruptionDeck_->position();
        emit(Topic::Position);
    });
    batch_ = std::move(batch);  // before the pause: its report must find the music held
    player_->pause();
    // Read after the pause: a crossfade under way has handed over to its incoming track.
    batch_->entry = current_.id;
    if (!fromStart && !current_.landing) batch_->from = player_->outputs().position;
    emit(Topic::Player);
}

Task<void> PlayerEngine::runBatch(std::vector<Interruption> first) {
    for (Interruption& item : first) co_await playInterruption(std::move(item), kPendingFailed);
    while (!interruptionQueue_.empty()) {
        Interruption item = std::move(interruptionQueue_.front());
        interruptionQueue_.pop_front();
        co_await playInterruption(std::move(item), kInterruptionFailed);
    }
    endBatch();
}

// The entry that was current when the batch began goes on where it was; an
// entry that became current since starts from its beginning.
void PlayerEngine::endBatch() {
    const bool resume = batch_->resumeMusic;
    const double at = batch_->entry == current_.id ? batch_->from.value_or(0) : 0;
    batch_.reset();
    current_.aired = false;  // it goes on the air again
    if (at > 0) current_.resumeFrom = at;
    player_->seek(at);
    if (resume) player_->play();
    emit(Topic::Player);
    emit(Topic::Position);
}

Task<void> PlayerEngine::playInterruption(Interruption item, const char* failureText) {
    ++interruptionKeys_;
    batch_->item = item.track;
    batch_->position = 0;
    emit(Topic::Player);
    emit(Topic::Position);
    happen({.type = Happening::Type::InterruptionStart,
            .track = item.track,
            .label = item.label,
            .volume = eventVolume_});
    try {
        co_await playRepeated(item);
    } catch (const std::exception& e) {
        offAir(PlayEnd::Failed);
        log::error(kScope, std::string(failureText) + " " + item.label, e.what());
    }
    happen({.type = Happening::Type::InterruptionEnd, .track = item.track, .label = item.label});
}

// Plays the item's file `count` times back to back, each play on a line of its own.
Task<void> PlayerEngine::playRepeated(const Interruption& item) {
    for (int left = item.count; left > 0; --left) {
        happen({.type = Happening::Type::OnAir,
                .track = item.track,
                .label = item.label,
                .item = interruptionRecord(item)});
        co_await playOnce(item.localPath);
        offAir(PlayEnd::Finished);
    }
}

Task<void> PlayerEngine::playOnce(const std::string& path) {
    auto start = [this, path](Resolver<void> done) -> std::function<void()> {
        DeckCallbacks callbacks;
        callbacks.onLoaded = [this] { emit(Topic::Player); };
        callbacks.onStarted = [this] { emit(Topic::Player); };
        callbacks.onEnded = [done]() mutable { done.resolve(); };
        callbacks.onFailed = [done](const std::string& error) mutable {
            done.reject(std::make_exception_ptr(std::runtime_error(error)));
        };
        // The event volume of this moment: a change of the preferences applies to the next play.
        interruptionDeck_->load(path, /*autoplay=*/true, eventVolume_, std::move(callbacks));
        return {};
    };
    co_await Async<void>(loop_, std::move(start));
}

// ---- the play log ----

PlayRecord PlayerEngine::entryRecord(std::size_t index) const {
    const Track& track = *rotation_[index];
    PlayRecord record;
    record.kind = track.isEvent() ? PlayKind::Event : PlayKind::Music;
    record.id = track.id;
    record.title = track.title;
    for (const auto& segment : segments_) {
        if (index >= segment.startIndex && index < segment.endIndex) {
            record.playlistId = segment.playlistId;
            break;
        }
    }
    for (const auto& playlist : playlists()) {
        if (playlist.id == record.playlistId) {
            record.playlistName = playlist.name;
            break;
        }
    }
    return record;
}

PlayRecord PlayerEngine::interruptionRecord(const Interruption& item) const {
    constexpr std::string_view kScheduled = "scheduled:";
    PlayRecord record;
    if (item.label.starts_with(kScheduled)) {
        record.kind = PlayKind::Scheduled;
        record.setting = item.label.substr(kScheduled.size());
    } else {
        record.kind = PlayKind::Calling;
    }
    if (item.track) {
        record.id = item.track->id;
        record.title = item.track->title;
    }
    return record;
}

// The current entry is on the air from the moment it sounds, once: a track
// that left the air (its file failed, the watchdog ended it) may still fade out.
void PlayerEngine::goOnAir() {
    if (current_.aired || batch_ || current_.id.generation != rotationGeneration_) return;
    const TrackRef entry = rotationEntry();
    if (!entry) return;
    PlayRecord item = entryRecord(static_cast<std::size_t>(current_.id.index));
    item.resumedAt = std::exchange(current_.resumeFrom, std::nullopt);
    const auto file = files_->find(downloadKeyOf(*entry));
    current_.path = file == files_->end() ? "" : file->second;
    current_.aired = current_.onAir = true;
    happen({.type = Happening::Type::OnAir, .track = entry, .item = std::move(item)});
}

// Whatever is on the air leaves it. With nothing on the air, the next entry's
// line does not take over from the one before.
void PlayerEngine::offAir(PlayEnd how) {
    current_.onAir = false;
    current_.leftByOperator = false;
    happen({.type = Happening::Type::OffAir, .ended = how});
}

// The line of an item that never sounded: of no length, now.
PlayRecord PlayerEngine::unsoundedLine(PlayRecord item, PlayEnd how) const {
    item.start = item.end = loop_.clock().wallNow();
    item.ended = how;
    return item;
}

// A deck could not play `path`: the entry on the air leaves it there, or an
// entry that was being made ready gets a line of its own that says so.
void PlayerEngine::onMusicFileFailed(const std::string& path) {
    if (current_.onAir && current_.path == path) {
        offAir(PlayEnd::Failed);
        return;
    }
    if (const auto it = lookedUp_.find(path); it != lookedUp_.end())
        happen({.type = Happening::Type::Unsounded, .item = unsoundedLine(it->second, PlayEnd::Failed)});
}

// The entry that has just become current was already sounding beside the one
// before it, rather than starting after it.
bool PlayerEngine::crossfadedIn() const {
    return std::any_of(playerDecks_.begin(), playerDecks_.end(),
                       [](const Deck* deck) { return deck->playing() && deck->position() >= kCrossfadedInSeconds; });
}

bool PlayerEngine::crossfading() const {
    return std::all_of(playerDecks_.begin(), playerDecks_.end(), [](const Deck* deck) { return deck->playing(); });
}

} // namespace lumora::playback
