// The player engine; see the header for what it does.
#include "playback/player_engine.hpp"

#include "base/bounded_json.hpp"
#include "base/logger.hpp"
#include "host/host_commands.hpp"
#include "service/json_read.hpp"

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
constexpr const char* kPlayingSaved = "The service cannot be reached; playing the saved load";
constexpr const char* kChangeFailed = "Could not bring the changed catalogue; playing on as it was";

// A member of the preferences as received, or null.
service::Json memberOf(const service::Json& raw, const char* name) {
    const service::Json* found = service::member(raw, name);
    return found ? *found : service::Json();
}
service::Json settingsOf(const service::Json& raw) { return memberOf(raw, "events_settings"); }
service::Json spotsOf(const service::Json& raw) { return memberOf(raw, "spots"); }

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

// A deck as the engine hands it over: every call goes to the deck made by the
// factory; it knows which file it holds, from its load until its next load or
// unload, and a file that cannot be played is told to the engine (for the play
// log) before the player hears of it.
class PlayerEngine::WatchedDeck final : public Deck {
public:
    using OnFailed = std::function<void(const std::string& path)>;
    WatchedDeck(std::unique_ptr<Deck> deck, OnFailed onFailed)
        : deck_(std::move(deck)), onFailed_(std::move(onFailed)) {}

    void load(const std::string& path, bool autoplay, double startVolume, DeckCallbacks callbacks) override {
        held_ = path;
        if (onFailed_)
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
    void unload() override {
        held_.clear();
        deck_->unload();
    }
    const std::string& held() const { return held_; }

private:
    std::unique_ptr<Deck> deck_;
    OnFailed onFailed_;
    std::string held_;
};


PlayerEngine::PlayerEngine(EventLoop& loop, PlayerBackend& backend, const DeckFactory& makeDeck, Random random,
                           const PlayLog* playLog, SilenceWatchdog::OutputProbe output)
    : loop_(loop), backend_(backend), random_(std::move(random)) {
    auto interruption = std::make_unique<WatchedDeck>(makeDeck(), nullptr);
    interruptionWatch_ = interruption.get();
    interruptionDeck_ = std::move(interruption);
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
    for (Resolver<bool>& waiting : resyncs_) waiting.resolve(false);
    offAir(PlayEnd::Interrupted);
    tasks_.cancelAll();
    batch_.reset();
    schedule_.reset();
    player_->setOnChange({});
    player_->setOnQueueEnd({});
    player_.reset();
    interruptionDeck_->unload();
}

// ---- preferences and the catalogue ----

void PlayerEngine::setPreferences(service::CustomerPreferences preferences) {
    const bool settingsChanged = preferences_ && settingsOf(preferences_->raw) != settingsOf(preferences.raw);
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
    // The schedule reads the settings afresh at each tick; a minute whose tick
    // has passed is looked at again.
    if (settingsChanged) schedule_->settingsChanged();

    if (preferences_->playlists.empty()) return;
    changeWanted_ = true;
    startWork();
}

Task<bool> PlayerEngine::resync() {
    if (!preferences_ || preferences_->playlists.empty()) co_return true;
    // Waiting before the work starts: a round with nothing to do settles at once.
    auto wait = [this](Resolver<bool> done) -> std::function<void()> {
        resyncs_.push_back(std::move(done));
        resyncWanted_ = true;
        startWork();
        return {};
    };
    co_return co_await Async<bool>(loop_, std::move(wait));
}

void PlayerEngine::startWork() {
    if (!working_) tasks_.spawn(work());
}

// One load or change at a time, with the latest preferences, until nothing is wanted.
Task<void> PlayerEngine::work() {
    working_ = true;
    while (changeWanted_ || resyncWanted_) {
        resyncWanted_ = false;
        const bool changed = std::exchange(changeWanted_, false);
        // Those waiting now hear this round's outcome; later callers the next one's.
        const std::size_t answered = resyncs_.size();
        bool reached = true;
        if (!loaded_) {
            reached = co_await load(*preferences_);
        } else if (changed || fromCache_ || changeUnreached_) {
            // From the saved load, every sync tries the service afresh.
            reached = co_await update(*preferences_, /*full=*/fromCache_);
        } else {
            reached = co_await download(missingItems(), /*showProgress=*/false);
        }
        for (std::size_t i = 0; i < answered; ++i) resyncs_[i].resolve(reached);
        resyncs_.erase(resyncs_.begin(), resyncs_.begin() + static_cast<std::ptrdiff_t>(answered));
    }
    working_ = false;
}

Task<bool> PlayerEngine::load(service::CustomerPreferences preferences) {
    state_ = EngineState::Loading;
    error_.reset();
    emit(Topic::Player);
    std::optional<std::string> failure;
    bool reached = true;
    try {
        reached = co_await runLoad(preferences);
    } catch (const service::ApiError& e) {
        failure = e.what();
        reached = !e.unreachable();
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
    co_return reached;
}

// Plays as soon as the rotation is built: the files follow in the rotation's
// order, and each entry plays once its file is there. Without the service, the
// saved load and the files on disk make the rotation.
Task<bool> PlayerEngine::runLoad(const service::CustomerPreferences& preferences) {
    const auto& playlists = preferences.playlists;
    log::info(kScope, fmt::format("Fetching items for {} playlist(s)...", playlists.size()));
    std::optional<Catalogue> fetched;
    std::optional<service::Json> saved;
    std::exception_ptr unreachable;
    try {
        fetched = co_await fetchCatalogue(preferences, nullptr, {}, {});
    } catch (const service::ApiError& e) {
        if (!e.unreachable()) throw;
        unreachable = std::current_exception();
    }
    if (unreachable) {
        saved = co_await savedLoadOfCustomer();
        if (saved) fetched = co_await savedCatalogue(*saved);
        if (!fetched) std::rethrow_exception(unreachable);
        log::warn(kScope, kPlayingSaved);
        fromCache_ = true;
    }
    catalogue_ = std::move(*fetched);
    rotationOrder_.clear();
    for (const auto& p : playlists) rotationOrder_.push_back(p.id);

    BuiltRotation built;
    if (fromCache_) {
        // Drawn on a copy of the random source: only the rotation that plays draws from it.
        Random scratch = random_;
        needed_ = neededFiles(buildRotation(rotationOrder_, catalogue_.itemsByPlaylist, catalogue_.eventTracks,
                                            spotSteps(preferences), scratch)
                                  .entries);
        co_await findStored(needed_);
        built = build(rotationOrder_);
    } else {
        built = build(rotationOrder_);
    }
    const CrossfadePlayer::Start start = resumeSaved(built);
    const bool resumed = resumed_.has_value();
    if (!fromCache_) {
        needed_ = neededFiles(built.entries);
        // What is on disk plays at once (a resumed entry among it), not after
        // the player has passed over it; the rest is fetched behind it.
        co_await findStored(needed_);
        if (downloadsFirst_) co_await fetchFiles(needed_);
    }
    countMissing();
    installRotation(std::move(built), start);
    // The level the music starts at, even when no rule changed it.
    happen({.type = Happening::Type::Volume, .volume = player_->outputs().volume});
    if (resumed) {
        // A resumed rotation shows the playlist it goes on in.
        const auto index = static_cast<std::size_t>(start.index);
        for (const auto& segment : segments_)
            if (index >= segment.startIndex && index < segment.endIndex) selectedPlaylistId_ = segment.playlistId;
    } else if (!playlists.empty()) {
        log::debug(kScope, "Auto-selecting first playlist: " + playlists.front().name);
        selectedPlaylistId_ = playlists.front().id;
    }
    loaded_ = true;
    state_ = EngineState::Ready;
    emit(Topic::Player);
    emit(Topic::Queue);
    if (!fromCache_ && !downloadsFirst_) {
        log::info(kScope, fmt::format("Downloading tracks from {} playlist(s)...", playlists.size()));
        tasks_.spawn(fetchFiles(needed_));
    }
    // Read before this load's catalogue is saved over it.
    if (!fromCache_) saved = co_await savedLoadOfCustomer();
    if (saved) co_await forgetLeftovers(*saved);
    if (fromCache_) co_return false;
    co_await saveLoad();
    co_return true;
}

// Stamps compared as a login compares them: a playlist or event whose stamp
// differs, or that is new, is fetched again with its files; the others keep
// what they have. Nothing of the playing track changes: the new rotation
// follows it, and files no longer needed go once no deck holds them. `full`
// fetches every playlist, as a rotation from the saved load needs.
Task<bool> PlayerEngine::update(service::CustomerPreferences preferences, bool full) {
    changeUnreached_ = false;
    const service::CustomerPreferences& before = catalogue_.preferences;
    std::set<std::string> stalePlaylists;
    for (const auto& p : preferences.playlists) {
        const auto old = std::find_if(before.playlists.begin(), before.playlists.end(),
                                      [&](const auto& b) { return b.id == p.id; });
        if (old == before.playlists.end() || old->name != p.name || (!p.updated_at.empty() && old->updated_at != p.updated_at))
            stalePlaylists.insert(p.id);
    }
    std::set<std::string> staleEvents;
    for (const auto& e : preferences.events) {
        const auto old = std::find_if(before.events.begin(), before.events.end(), [&](const auto& b) { return b.id == e.id; });
        if (old == before.events.end() || (!e.updated_at.empty() && old->updated_at != e.updated_at)) staleEvents.insert(e.id);
    }
    const auto ids = [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& item : list) out.push_back(item.id);
        return out;
    };
    const bool same = stalePlaylists.empty() && staleEvents.empty() && ids(preferences.playlists) == ids(before.playlists) &&
                      ids(preferences.events) == ids(before.events) && spotsOf(preferences.raw) == spotsOf(before.raw);
    if (same && !full) {
        catalogue_.preferences = std::move(preferences);
        co_return true;
    }

    std::optional<Catalogue> next;
    bool reached = true;
    try {
        next = co_await fetchCatalogue(preferences, full ? nullptr : &catalogue_, stalePlaylists, staleEvents);
    } catch (const service::ApiError& e) {
        reached = !e.unreachable();
        log::warn(kScope, kChangeFailed, e.what());
    } catch (const std::exception& e) {
        log::warn(kScope, kChangeFailed, e.what());
    }
    if (!next) {  // what plays goes on as it is
        changeUnreached_ = !reached;
        co_return reached;
    }

    // The files of the rotation in force, to remove those the new one no longer needs.
    std::vector<std::pair<DownloadItem, std::string>> previousFiles;
    for (const DownloadItem& item : needed_)
        if (const auto it = files_.find(item.key); it != files_.end()) previousFiles.emplace_back(item, it->second);

    fromCache_ = false;
    catalogue_ = std::move(*next);
    std::vector<std::string> order;
    for (const auto& p : catalogue_.preferences.playlists) order.push_back(p.id);
    // The rotation goes on with the playlist it was playing first.
    if (!rotationOrder_.empty())
        if (const auto it = std::find(order.begin(), order.end(), rotationOrder_.front()); it != order.end())
            std::rotate(order.begin(), it, order.end());
    BuiltRotation built = build(order);
    needed_ = neededFiles(built.entries, [&](const Track& t) {
        return isEventSlot(t) ? staleEvents.count(t.id) > 0 : stalePlaylists.count(playlistIdOf(t)) > 0;
    });
    countMissing();
    emit(Topic::Player);
    std::vector<DownloadItem> wanted = needed_;
    std::erase_if(wanted, [this](const DownloadItem& item) { return !item.refresh && files_.count(item.key) > 0; });
    if (!co_await download(std::move(wanted), /*showProgress=*/false)) reached = false;

    next_ = NextRotation{std::move(built), std::move(order)};
    installNext();
    std::unordered_set<std::string> kept;
    for (const DownloadItem& item : needed_)
        if (const auto it = files_.find(item.key); it != files_.end()) kept.insert(it->second);
    for (auto& [item, path] : previousFiles)
        if (!kept.count(path)) deletions_.emplace_back(std::move(item), std::move(path));
    sweepDeletions();
    co_await saveLoad();
    co_return reached;
}

// Every playlist's items and every event's metadata, all at once; with a base,
// only the stale ones and what the base lacks. A playlist whose items cannot be
// fetched is left out; a service that cannot be reached fails it all.
Task<PlayerEngine::Catalogue> PlayerEngine::fetchCatalogue(const service::CustomerPreferences& preferences,
                                                           const Catalogue* base,
                                                           const std::set<std::string>& stalePlaylists,
                                                           const std::set<std::string>& staleEvents) {
    Catalogue c;
    c.preferences = preferences;
    std::vector<const service::PlaylistSummary*> asked;
    std::vector<Task<std::optional<service::Json>>> requests;
    for (const auto& p : preferences.playlists) {
        if (base && !stalePlaylists.count(p.id)) {
            if (const auto it = base->items.find(p.id); it != base->items.end()) {
                c.items.emplace(p.id, it->second);
                c.itemsByPlaylist.emplace(p.id, base->itemsByPlaylist.at(p.id));
                continue;
            }
        }
        asked.push_back(&p);
        requests.push_back(fetchItems(p.id));
    }
    std::map<std::string, service::Metadata> known;
    if (base)
        for (const auto& e : preferences.events)
            if (const auto it = base->metadata.find(e.id); it != base->metadata.end() && !staleEvents.count(e.id))
                known.insert(*it);
    // An event without its metadata still plays under a generic title, but not
    // when the service went away meanwhile: then the whole catalogue is unreachable.
    std::exception_ptr unreachable;
    auto fetchMetadata = [this, &known, &c, &unreachable](const std::string& id) {
        return eventMetadata(id, known, &c.metadata, &unreachable);
    };
    auto allItems = whenAll(std::move(requests));
    auto allEvents = eventsToTracks(preferences.events, fetchMetadata);
    std::vector<Task<void>> both;
    std::vector<std::optional<service::Json>> answers;
    both.push_back(into(std::move(allItems), answers));
    both.push_back(into(std::move(allEvents), c.eventTracks));
    co_await whenAll(std::move(both));
    if (unreachable) std::rethrow_exception(unreachable);

    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (!answers[i]) continue;
        if (!answers[i]->is_array())
            throw std::runtime_error(fmt::format("Resposta inválida do servidor para a playlist {}", asked[i]->name));
        c.itemsByPlaylist[asked[i]->id] = playlistItemsToTracks(service::PlaylistItem::readList(*answers[i]));
        c.items[asked[i]->id] = std::move(*answers[i]);
    }
    co_return c;
}

Task<std::optional<service::Json>> PlayerEngine::fetchItems(std::string playlistId) {
    try {
        co_return co_await backend_.playlistItems(std::move(playlistId));
    } catch (const service::ApiError& e) {
        if (e.unreachable()) throw;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;  // this playlist is left out, silently
}

// What is known of an event already, or else the service's answer; without
// `into`, only what is known. Kept for the saved load. A request that finds the
// service unreachable is noted in `unreachable` too.
Task<service::Metadata> PlayerEngine::eventMetadata(std::string id, const std::map<std::string, service::Metadata>& known,
                                                    std::map<std::string, service::Metadata>* into,
                                                    std::exception_ptr* unreachable) {
    service::Metadata metadata;
    if (const auto it = known.find(id); it != known.end()) {
        metadata = it->second;
    } else if (into) {
        try {
            metadata = co_await backend_.metadata(id);
        } catch (const service::ApiError& e) {
            if (e.unreachable() && unreachable && !*unreachable) *unreachable = std::current_exception();
            throw;
        }
    } else {
        throw std::out_of_range("no saved metadata for event " + id);
    }
    if (into) (*into)[id] = metadata;
    co_return metadata;
}

// The saved load of this customer, or nothing (none, unreadable, another customer's).
Task<std::optional<service::Json>> PlayerEngine::savedLoadOfCustomer() {
    std::string text;
    try {
        text = co_await backend_.savedLoad();
    } catch (const std::exception& e) {
        log::warn(kScope, "Could not read the saved load", e.what());
        co_return std::nullopt;
    }
    if (text.empty()) co_return std::nullopt;
    service::Json saved = parseBoundedJson(text, JsonLimits{host::kSavedLoadMaxBytes});
    if (!saved.is_object() || !saved.contains("preferences")) {
        log::warn(kScope, "The saved load cannot be read; ignoring it");
        co_return std::nullopt;
    }
    if (service::text(saved, "customer_id") != customerId_) {
        log::info(kScope, "The saved load is another customer's; ignoring it");
        co_return std::nullopt;
    }
    co_return saved;
}

// The catalogue a saved load holds.
Task<PlayerEngine::Catalogue> PlayerEngine::savedCatalogue(const service::Json& saved) {
    Catalogue c;
    c.preferences = service::CustomerPreferences::read(saved["preferences"]);
    if (const service::Json* items = service::member(saved, "items"); items && items->is_object())
        for (const auto& [id, payload] : items->items()) {
            if (!payload.is_array()) continue;
            c.itemsByPlaylist[id] = playlistItemsToTracks(service::PlaylistItem::readList(payload));
            c.items[id] = payload;
        }
    std::map<std::string, service::Metadata> known;
    if (const service::Json* metadata = service::member(saved, "metadata"); metadata && metadata->is_object())
        for (const auto& [id, m] : metadata->items()) known[id] = service::Metadata::read(m);
    auto fetchMetadata = [this, &known](const std::string& id) { return eventMetadata(id, known, nullptr); };
    c.eventTracks = co_await eventsToTracks(c.preferences.events, fetchMetadata);
    c.metadata = std::move(known);
    co_return c;
}

// The files a run had left to delete once no deck held them, when it ended
// first (the saved load names them): removed now, unless this catalogue needs
// them again.
Task<void> PlayerEngine::forgetLeftovers(const service::Json& saved) {
    std::vector<DownloadItem> items;
    if (const service::Json* pending = service::member(saved, "pending_deletions"); pending && pending->is_array())
        for (const service::Json& entry : *pending)
            if (std::string id = service::text(entry, "id"); !id.empty())
                items.push_back({.key = {}, .id = std::move(id), .folder = service::text(entry, "folder")});
    if (items.empty()) co_return;
    auto paths = co_await storedPaths(items, "Could not look for the files an earlier run left to delete");
    if (!paths) co_return;
    for (std::size_t i = 0; i < paths->size(); ++i)
        if (auto& path = (*paths)[i]) deletions_.emplace_back(std::move(items[i]), std::move(*path));
    sweepDeletions();
}

// What the catalogue in force holds, for a start without the service: the
// preferences it was fetched for (stamps, names, settings), each playlist's
// items as received and the events' metadata; and the files no longer needed
// that a deck still holds, so that a run that ends first leaves none behind.
Task<void> PlayerEngine::saveLoad() {
    service::Json items = service::Json::object();
    for (const auto& [id, payload] : catalogue_.items) items[id] = payload;
    service::Json metadata = service::Json::object();
    for (const auto& [id, m] : catalogue_.metadata) {
        service::Json entry = {{"id", m.id}, {"artist", m.artist}, {"duration", m.duration}};
        if (m.title) entry["title"] = *m.title;
        metadata[id] = std::move(entry);
    }
    service::Json pending = service::Json::array();
    for (const auto& [item, path] : deletions_) pending.push_back({{"id", item.id}, {"folder", item.folder}});
    const service::Json saved = {{"customer_id", customerId_},
                                 {"saved_at", epochMs(loop_.clock().wallNow())},
                                 {"preferences", catalogue_.preferences.raw},
                                 {"items", std::move(items)},
                                 {"metadata", std::move(metadata)},
                                 {"pending_deletions", std::move(pending)}};
    try {
        co_await backend_.saveLoad(saved.dump(-1, ' ', false, service::Json::error_handler_t::replace));
    } catch (const std::exception& e) {
        log::warn(kScope, "Could not save the load", e.what());
    }
}

// From the saved load, only what is on disk plays.
BuiltRotation PlayerEngine::build(const std::vector<std::string>& order) {
    const auto steps = spotSteps(*preferences_);
    if (!fromCache_) return buildRotation(order, catalogue_.itemsByPlaylist, catalogue_.eventTracks, steps, random_);
    const auto missing = [this](const Track& t) { return files_.count(downloadKeyOf(t)) == 0; };
    std::map<std::string, std::vector<Track>> byPlaylist = catalogue_.itemsByPlaylist;
    for (auto& [id, tracks] : byPlaylist) std::erase_if(tracks, missing);
    std::vector<Track> events = catalogue_.eventTracks;
    std::erase_if(events, missing);
    return buildRotation(order, byPlaylist, events, steps, random_);
}

// The distinct files of the entries, in their order, then the events': the
// schedule plays events even when the rotation holds none.
std::vector<PlayerEngine::DownloadItem> PlayerEngine::neededFiles(const Rotation& entries,
                                                                  const std::function<bool(const Track&)>& changed) const {
    std::map<std::string, std::string> names;
    for (const auto& p : catalogue_.preferences.playlists) names.emplace(p.id, p.name);
    std::vector<DownloadItem> items;
    std::unordered_set<std::string> seen;
    auto add = [&](const Track& t) {
        std::string key = downloadKeyOf(t);
        if (seen.insert(key).second)
            items.push_back({std::move(key), t.id, downloadFolderOf(t, names), changed && changed(t)});
    };
    for (const auto& entry : entries) add(*entry);
    for (const auto& event : catalogue_.eventTracks) add(event);
    return items;
}

std::vector<PlayerEngine::DownloadItem> PlayerEngine::missingItems() const {
    std::vector<DownloadItem> items;
    for (const DownloadItem& item : needed_)
        if (!files_.count(item.key)) items.push_back(DownloadItem{item.key, item.id, item.folder});
    return items;
}

// Where each item's file is on disk, looked up all at once without the
// service (nullopt: not there); nothing, after a warning, when a lookup failed.
Task<std::optional<PlayerEngine::StoredPaths>> PlayerEngine::storedPaths(const std::vector<DownloadItem>& items,
                                                                         const char* failure) {
    std::vector<Task<std::optional<std::string>>> lookups;
    lookups.reserve(items.size());
    for (const DownloadItem& item : items) lookups.push_back(backend_.storedTrack(item.id, item.folder));
    try {
        co_return co_await whenAll(std::move(lookups));
    } catch (const std::exception& e) {
        log::warn(kScope, failure, e.what());
    }
    co_return std::nullopt;
}

// The files of these items that are on disk already, without the service.
Task<void> PlayerEngine::findStored(std::vector<DownloadItem> items) {
    const auto paths = co_await storedPaths(items, "Could not look for the files on disk");
    if (!paths) co_return;
    for (std::size_t i = 0; i < paths->size(); ++i)
        if (const auto& path = (*paths)[i]) arrived(items[i].key, *path);
}

Task<void> PlayerEngine::fetchFiles(std::vector<DownloadItem> items) {
    co_await download(std::move(items), /*showProgress=*/true);
}

// A few at a time, in order, so that the first entries come first; a file
// joins the map the moment it arrives. Items already under way are left to
// the download that has them. False when a request found the service unreachable.
Task<bool> PlayerEngine::download(std::vector<DownloadItem> items, bool showProgress) {
    std::erase_if(items, [this](const DownloadItem& item) { return downloading_.count(item.key) > 0; });
    DownloadRun run{.items = std::move(items), .showProgress = showProgress};
    for (const DownloadItem& item : run.items) downloading_.insert(item.key);
    if (showProgress) {
        progress_ = DownloadProgress{0, static_cast<int>(run.items.size())};
        emit(Topic::Player);
    }
    std::vector<Task<void>> workers;
    for (std::size_t i = 0; i < std::min<std::size_t>(kDownloadsAtOnce, run.items.size()); ++i)
        workers.push_back(downloadWorker(run));
    co_await whenAll(std::move(workers));
    if (showProgress) {
        log::info(kScope, fmt::format("Downloaded {} unique tracks", run.arrived));
        progress_.reset();
        emit(Topic::Player);
    }
    co_return run.reached;
}

Task<void> PlayerEngine::downloadWorker(DownloadRun& run) {
    while (run.next < run.items.size()) {
        const DownloadItem& item = run.items[run.next++];
        co_await downloadOne(item, run);
        downloading_.erase(item.key);
        ++run.done;
        if (run.showProgress) {
            progress_ = DownloadProgress{run.done, static_cast<int>(run.items.size())};
            emit(Topic::Player);
        }
    }
}

// A file on disk is taken as it is, unless its content changed.
Task<void> PlayerEngine::downloadOne(const DownloadItem& item, DownloadRun& run) {
    try {
        std::optional<std::string> path;
        if (!item.refresh) path = co_await backend_.storedTrack(item.id, item.folder);
        if (!path) {
            const std::string url = co_await backend_.downloadUrl(item.id);
            if (url.empty()) co_return;
            if (item.refresh)
                path = co_await backend_.refreshTrack(url, item.id, item.folder);
            else
                path = co_await backend_.downloadTrack(url, item.id, item.folder);
        }
        ++run.arrived;
        arrived(item.key, *path);
    } catch (const service::ApiError& e) {
        if (e.unreachable()) run.reached = false;
    } catch (const std::exception&) {
        // No file: the player passes over this entry; a scheduled event without it is skipped.
    }
}

void PlayerEngine::arrived(const std::string& key, const std::string& path) {
    files_.insert_or_assign(key, path);
    countMissing();
    // Nothing could play so far: this file may.
    player_->retryStalled();
}

void PlayerEngine::countMissing() {
    const int missing = static_cast<int>(std::count_if(
        needed_.begin(), needed_.end(), [this](const DownloadItem& item) { return files_.count(item.key) == 0; }));
    if (std::exchange(missing_, missing) != missing) emit(Topic::Player);
}

bool PlayerEngine::held(const std::string& path) const {
    return interruptionWatch_->held() == path ||
           std::any_of(playerDecks_.begin(), playerDecks_.end(), [&](const WatchedDeck* deck) { return deck->held() == path; });
}

// Removes the files no longer needed that no deck holds; the others wait for a later change.
void PlayerEngine::sweepDeletions() {
    if (deletions_.empty()) return;
    std::unordered_set<std::string> inUse;
    for (const DownloadItem& item : needed_)
        if (const auto it = files_.find(item.key); it != files_.end()) inUse.insert(it->second);
    std::vector<DownloadItem> removable;
    std::erase_if(deletions_, [&](const std::pair<DownloadItem, std::string>& d) {
        if (inUse.count(d.second)) return true;  // needed again meanwhile
        if (held(d.second)) return false;
        std::erase_if(files_, [&](const auto& entry) { return entry.second == d.second; });
        removable.push_back(d.first);
        return true;
    });
    for (DownloadItem& item : removable) tasks_.spawn(deleteFile(std::move(item)));
}

Task<void> PlayerEngine::deleteFile(DownloadItem item) {
    try {
        co_await backend_.deleteTrack(item.id, item.folder);
    } catch (const std::exception& e) {
        log::warn(kScope, "Could not remove a file no longer needed", e.what());
    }
}

// ---- the rotation ----

Task<std::optional<std::string>> PlayerEngine::fileAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= rotation_.size()) co_return std::nullopt;
    const auto it = files_.find(downloadKeyOf(*rotation_[static_cast<std::size_t>(index)]));
    if (it == files_.end()) co_return std::nullopt;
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
    next_.reset();  // a rotation of its own replaces one still waiting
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
    std::optional<RestoredRotation> restored = restoreRotation(*saved, built, catalogue_.eventTracks);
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

// The waiting rotation goes after the entry that plays, which goes on
// untouched; the next entry is the new rotation's first. Where nothing plays it
// simply starts. During a crossfade or a switch it waits for the next change.
void PlayerEngine::installNext() {
    if (!next_) return;
    const int index = player_->outputs().currentIndex;
    if (rotation_.empty() || player_->stalled() || index < 0 || static_cast<std::size_t>(index) >= rotation_.size()) {
        NextRotation next = std::move(*next_);
        rotationOrder_ = std::move(next.order);
        installRotation(std::move(next.built));
        player_->jumpTo(0, /*fadeOutFirst=*/false);
        return;
    }
    const auto keep = static_cast<std::size_t>(index) + 1;
    if (!player_->replaceAfterCurrent(static_cast<int>(keep + next_->built.entries.size()))) return;
    NextRotation next = std::move(*next_);
    next_.reset();
    std::vector<PlaylistSegment> segments;
    for (PlaylistSegment segment : next.built.segments) {
        segment.startIndex += keep;
        segment.endIndex += keep;
        segments.push_back(std::move(segment));
    }
    // The playing entry keeps its playlist, after the new segments: the queue shows those.
    for (const PlaylistSegment& segment : segments_)
        if (segment.startIndex <= keep - 1 && keep - 1 < segment.endIndex) {
            segments.push_back({segment.playlistId, keep - 1, keep});
            break;
        }
    rotation_.resize(keep);
    rotation_.insert(rotation_.end(), next.built.entries.begin(), next.built.entries.end());
    segments_ = std::move(segments);
    rotationOrder_ = std::move(next.order);
    ++rotationGeneration_;
    current_.id.generation = rotationGeneration_;
    firstIndexOf_.clear();
    for (std::size_t i = 0; i < rotation_.size(); ++i) firstIndexOf_.try_emplace(rotation_[i].get(), i);
    emit(Topic::Player);
    emit(Topic::Queue);
}

void PlayerEngine::rebuildRotation(bool fadeOutFirst) {
    if (rotationOrder_.empty() || !preferences_) return;
    installRotation(build(rotationOrder_));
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
    installRotation(build(order));
    selectedPlaylistId_ = playlistId;
    player_->jumpTo(0);
    emit(Topic::Player);
    emit(Topic::Queue);
}

// ---- track changes ----

bool PlayerEngine::soundExpected() const {
    return state_ == EngineState::Ready && !rotation_.empty() && !batch_ && !pausedByOperator_ && !player_->stalled();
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
    // A changed catalogue's rotation follows the entry that has just become current.
    installNext();
    sweepDeletions();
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
        followInterruption(interruptionDeck_->playing());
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
    const auto it = files_.find("events:" + setting.event_id);
    if (it == files_.end()) {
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
    for (const Track& t : catalogue_.eventTracks)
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
    batch_ = std::move(batch);  // before the pause: its report must find the music held
    followInterruption(true);
    player_->pause();
    // Read after the pause: a crossfade under way has handed over to its incoming track.
    batch_->entry = current_.id;
    if (!fromStart && !current_.landing) batch_->from = player_->outputs().position;
    emit(Topic::Player);
}

// The interruption's position is polled only while it plays: paused, it
// cannot move, and the loop sleeps.
void PlayerEngine::followInterruption(bool follow) {
    batch_->position = interruptionDeck_->position();
    batch_->poll = follow ? loop_.every(kInterruptionPollMs, [this] {
        batch_->position = interruptionDeck_->position();
        emit(Topic::Position);
    }) : Timer{};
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
    sweepDeletions();  // the interruption deck may have held a file no longer needed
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
        callbacks.onStarted = [this] {
            followInterruption(true);
            emit(Topic::Player);
        };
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
    const auto file = files_.find(downloadKeyOf(*entry));
    current_.path = file == files_.end() ? "" : file->second;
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
