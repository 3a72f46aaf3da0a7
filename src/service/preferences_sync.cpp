/*
 * Compares the stamps just received in the customer preferences with those saved last time, which
 * are read through the host from the saved preferences' last_updates. Changed playlists have their
 * folders deleted one at a time. Any changed event deletes the events folder once. Changed
 * settings are written back whole. With StaleFolders::Keep, only the settings are saved. Each host
 * call's exception is caught into an exception_ptr and logged after the catch, because co_await
 * cannot appear inside a handler. The returned stamps list every item that has one.
 */
#include "service/preferences_sync.hpp"

#include "base/logger.hpp"

namespace lumora::service {
namespace {

constexpr const char* kScope = "validatePreferences";

// Rethrows only to read the message; a non-std exception becomes "unknown error".
std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

// Enters the stamp (when there is one) and tells whether it differs from the saved one.
bool noteStamp(Json& fresh, const Json& saved, const std::string& id, const std::string& stamp) {
    // An item with no stamp is left out of the new stamps and never counts as changed.
    if (stamp.empty()) return false;
    fresh[id] = stamp;
    const Json* old = member(saved, id);
    // Saved "a" against received "b" is a change. So is an id missing from the saved stamps, or
    // one saved as a non-string.
    return !old || !old->is_string() || old->get_ref<const std::string&>() != stamp;
}

Task<LastUpdates> readSavedStamps(host::Host& host) {
    std::exception_ptr failure;
    std::string text;
    try {
        text = co_await host.get_saved_preferences();
    } catch (...) {
        failure = std::current_exception();
    }
    const Json saved = failure ? Json(nullptr) : parseBoundedJson<Json>(text, kSavedFileLimits);
    // A host failure, a text that did not parse, or null gives empty stamps, so every stamped item
    // then counts as changed.
    if (failure || saved.is_discarded() || saved.is_null()) {
        log::warn(kScope, "Não foi possível ler preferences salvo, assumindo tudo como novo");
        co_return LastUpdates{};
    }
    const Json* last = member(saved, "last_updates");
    co_return last ? LastUpdates::read(*last) : LastUpdates{};
}

} // namespace

Task<LastUpdates> validatePreferences(host::Host& host, const CustomerPreferences& preferences, StaleFolders stale) {
    const LastUpdates saved = co_await readSavedStamps(host);
    LastUpdates fresh;

    const bool deleting = stale == StaleFolders::Delete;
    for (const PlaylistSummary& playlist : preferences.playlists) {
        // The stamp is recorded whether or not the folder is deleted, so a failed delete still
        // leaves the new stamp in the result.
        if (!noteStamp(fresh.playlists, saved.playlists, playlist.id, playlist.updated_at)) continue;
        if (!deleting) {
            log::info(kScope, "Playlist \"" + playlist.name + "\" changed; its files are refilled in place");
            continue;
        }
        log::info(kScope, "Playlist \"" + playlist.name + "\" desatualizada, apagando pasta local");
        std::exception_ptr failure;
        try {
            co_await host.delete_playlist_folder(playlist.name);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) log::warn(kScope, "Erro ao apagar pasta da playlist \"" + playlist.name + "\"", describe(failure));
    }

    bool eventsChanged = false;
    for (const EventSummary& event : preferences.events)
        eventsChanged |= noteStamp(fresh.events, saved.events, event.id, event.updated_at);
    if (eventsChanged && !deleting) log::info(kScope, "Events changed; their files are refilled in place");
    if (eventsChanged && deleting) {
        log::info(kScope, "Events desatualizados, apagando pasta events local");
        std::exception_ptr failure;
        try {
            co_await host.delete_events_folder();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) log::warn(kScope, "Erro ao apagar pasta events", describe(failure));
    }

    bool settingsChanged = false;
    for (const EventSetting& setting : preferences.events_settings)
        settingsChanged |= noteStamp(fresh.events_settings, saved.events_settings, setting.id, setting.updated_at);
    if (settingsChanged) {
        log::info(kScope, "Event settings desatualizados, salvando novos dados");
        // The events_settings list is saved as received, not as the parsed records, and "[]" is
        // saved when it is absent.
        const Json* list = member(preferences.raw, "events_settings");
        std::string content = list ? list->dump() : "[]";
        std::exception_ptr failure;
        try {
            co_await host.save_event_settings(std::move(content));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) log::warn(kScope, "Erro ao salvar events_settings", describe(failure));
    }
    co_return fresh;
}

} // namespace lumora::service
