// lumora-tool login --api-url URL --email EMAIL: runs the whole login (sync
// included) against the application-data directory, with the password read
// from standard input so that it never shows in the process list.
#include "base/instance_lock.hpp"
#include "base/run_sync.hpp"
#include "host/app_data_dir.hpp"
#include "service/api_url.hpp"
#include "service/session_stack.hpp"
#include "tool/subcommand.hpp"

#include <iostream>
#include <memory>
#include <optional>

namespace lumora::tool {
namespace {

struct LoginArgs {
    std::optional<std::string> apiUrl;
    std::string email;
};

int runLoginTool(const LoginArgs& args) {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();

    try {
        const std::string url = service::resolveApiUrl(args.apiUrl);
        // Its sync deletes stale folders, which a running player may be playing from.
        const InstanceLock lock(host::applicationDataDir());
        RunLoop loop;
        service::SessionStack services(loop, url);
        service::Session& session = services.session;
        session.restore();
        const bool ok = runSync(loop, session.login(args.email, std::move(password)));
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

std::function<int()> defineLoginTool(CLI::App& app) {
    auto args = std::make_shared<LoginArgs>();
    app.add_option("--api-url", args->apiUrl, "the backend service (default: LUMORA_API_URL, else the built-in one)")
        ->type_name("URL");
    app.add_option("--email", args->email, "the customer's e-mail")->type_name("EMAIL")->required();
    return [args] { return runLoginTool(*args); };
}

} // namespace

LUMORA_SUBCOMMAND("login", "[--api-url URL] --email EMAIL   (password on standard input)",
                  "log in, sync the cache, print the customer and the counts of playlists, events and event settings",
                  &defineLoginTool);

} // namespace lumora::tool
