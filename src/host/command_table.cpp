#include "host/command_table.hpp"

#include <algorithm>
#include <string>

namespace lumora::host {

const std::vector<CommandInfo>& commandTable() {
    static const std::vector<CommandInfo> table = {
        {"get_saved_preferences", {}},
        {"save_preferences", {"content"}},
        {"save_event_settings", {"content"}},
        {"delete_playlist_folder", {"folderName"}},
        {"delete_events_folder", {}},
        {"download_track", {"url", "trackId", "folderName"}},
    };
    return table;
}

const CommandInfo& checkCommand(std::string_view name, const nlohmann::json& args) {
    const auto& table = commandTable();
    const auto it = std::find_if(table.begin(), table.end(), [&](const CommandInfo& c) { return c.name == name; });
    if (it == table.end()) throw CommandRefused("command " + std::string(name) + " not found");
    if (!args.is_object()) throw CommandRefused("invalid args for command " + std::string(name) + ": expected an object");
    for (std::string_view arg : it->arguments) {
        const auto member = args.find(arg);
        if (member == args.end())
            throw CommandRefused("invalid args for command " + std::string(name) + ": missing required key " +
                                 std::string(arg));
        if (!member->is_string())
            throw CommandRefused("invalid args for command " + std::string(name) + ": " + std::string(arg) +
                                 " must be a string");
    }
    return *it;
}

Task<nlohmann::json> runCommand(Host& host, std::string name, nlohmann::json args) {
    checkCommand(name, args);
    auto arg = [&](const char* key) { return args.at(key).get<std::string>(); };
    if (name == "get_saved_preferences") co_return co_await host.get_saved_preferences();
    if (name == "save_preferences") co_await host.save_preferences(arg("content"));
    else if (name == "save_event_settings") co_await host.save_event_settings(arg("content"));
    else if (name == "delete_playlist_folder") co_await host.delete_playlist_folder(arg("folderName"));
    else if (name == "delete_events_folder") co_await host.delete_events_folder();
    else if (name == "download_track") co_return co_await host.download_track(arg("url"), arg("trackId"), arg("folderName"));
    co_return nullptr;
}

} // namespace lumora::host
