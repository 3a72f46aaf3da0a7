/*
 * Builds the command table once, on first use, mapping each name to its argument types and a
 * lambda that calls the Host method. checkCommand and runCommand share this table, so a name that
 * passes the check runs the same entry. The wrappers none and text give every command the
 * Task<Json> shape: null after a void command, and the string otherwise.
 */
#include "host/command_table.hpp"

#include <functional>

namespace lumora::host {
namespace {

using Json = nlohmann::json;
using Command = std::function<Task<Json>(Host& host, const Json& args)>;

// This runs only after the table's check has required the key, so at() finds it and get yields a
// string.
std::string arg(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

Task<Json> none(Task<void> command) {
    co_await command;
    co_return nullptr;
}

Task<Json> text(Task<std::string> command) { co_return co_await command; }

const CallTable<Command>& commands() {
    // The lambda runs once; as a function-local static, the table is initialised a single time
    // even under concurrent first calls.
    static const CallTable<Command> table = [] {
        CallTable<Command> t;
        t.add("get_saved_preferences", {}, [](Host& h, const Json&) { return text(h.get_saved_preferences()); });
        t.add("save_preferences", {{"content", ArgType::String}},
              [](Host& h, const Json& a) { return none(h.save_preferences(arg(a, "content"))); });
        t.add("save_event_settings", {{"content", ArgType::String}},
              [](Host& h, const Json& a) { return none(h.save_event_settings(arg(a, "content"))); });
        t.add("delete_playlist_folder", {{"folderName", ArgType::String}},
              [](Host& h, const Json& a) { return none(h.delete_playlist_folder(arg(a, "folderName"))); });
        t.add("delete_events_folder", {}, [](Host& h, const Json&) { return none(h.delete_events_folder()); });
        t.add("download_track", {{"url", ArgType::String}, {"trackId", ArgType::String}, {"folderName", ArgType::String}},
              [](Host& h, const Json& a) {
                  return text(h.download_track(arg(a, "url"), arg(a, "trackId"), arg(a, "folderName")));
              });
        return t;
    }();
    return table;
}

} // namespace

void checkCommand(std::string_view name, const Json& args) { commands().check(name, args); }

Task<Json> runCommand(Host& host, std::string name, Json args) {
    // check both validates the arguments and returns the entry to run, so a refused request throws
    // before any host code starts.
    const Command& command = commands().check(name, args);
    co_return co_await command(host, args);
}

} // namespace lumora::host
