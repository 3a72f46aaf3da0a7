// lumora-tool login --api-url URL --email EMAIL: runs the whole login (sync
// included) against the application-data directory, with the password read
// from standard input so that it never shows in the process list.
#include "base/run_sync.hpp"
#include "service/api_url.hpp"
#include "service/session_stack.hpp"
#include "tool/subcommand.hpp"

#include <iostream>

namespace lumora::tool {
namespace {

int runLoginTool(const std::vector<std::string>& args) {
    std::optional<std::string> apiUrl, email;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--api-url") apiUrl = args[i + 1];
        else if (args[i] == "--email") email = args[i + 1];
        else email.reset(), i = args.size();
    }
    if (!email || args.size() % 2 != 0) {
        std::cerr << "usage: lumora-tool login [--api-url URL] --email EMAIL   (password on standard input)\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();

    try {
        const std::string url = service::resolveApiUrl(apiUrl);
        RunLoop loop;
        service::SessionStack services(loop, url);
        service::Session& session = services.session;
        session.restore();
        const bool ok = runSync(loop, session.login(*email, std::move(password)));
        loop.runUntil([&] { return !session.saving(); });
        if (!ok) {
            std::cerr << session.loginFailure().value_or("Erro ao fazer login") << '\n';
            return 1;
        }
        const auto& prefs = *session.state().preferences;
        std::cout << "name: " << session.state().customer->name << '\n'
                  << "playlists: " << prefs.playlists.size() << '\n'
                  << "events: " << prefs.events.size() << '\n'
                  << "event settings: " << prefs.events_settings.size() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

} // namespace

LUMORA_SUBCOMMAND("login", "[--api-url URL] --email EMAIL   log in (password on standard input), sync the cache, "
                           "print the customer and the counts of playlists, events and event settings",
                  &runLoginTool);

} // namespace lumora::tool
