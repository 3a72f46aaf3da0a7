// lumora-music: the player. Opens window "main" with the interface, or with
// --serve serves the same interface to a browser on this machine.
#include "base/command_line.hpp"
#include "base/instance_lock.hpp"
#include "base/logger.hpp"
#include "host/app_data_dir.hpp"
#include "service/api_url.hpp"
#include "settings/settings.hpp"
#include "shell/app_config.hpp"
#include "shell/core.hpp"
#include "shell/desktop_window.hpp"
#include "shell/serve_server.hpp"
#include "shell/stop_signals.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace {

using namespace lumora;

struct Options {
    std::optional<std::string> apiUrl;
    std::optional<int> servePort;
    std::int64_t syncIntervalSeconds = 900;
    bool automation = false;
    std::optional<bool> autostart;  // --autostart: only that, then end
};

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(101);
}

// Nothing when the program goes on with `o`; otherwise the status it ends with.
std::optional<int> parse(int argc, char** argv, Options& o) {
    CLI::App app("The player: window \"main\" with the interface, or with --serve the same interface for a browser\n"
                 "on this machine.",
                 "lumora-music");
    command_line::setSynopsis(app, "[options]");
    app.add_option("--api-url", o.apiUrl,
                   "the backend service (default: LUMORA_API_URL, else the built-in address);\n"
                   "https, or http on a loopback host")
        ->type_name("URL")
        ->check(CLI::Validator(
            [](const std::string& url) -> std::string {
                try {
                    service::checkApiUrl(url);
                    return "";
                } catch (const std::invalid_argument& e) {
                    return e.what();
                }
            },
            ""));
    app.add_option_function<std::string>(
           "--serve",
           [&o](const std::string& port) {
               const auto number = command_line::parseWholeNumber(port);
               if (!port.empty() && (!number || *number > 65535)) command_line::refuse("--serve: takes a port from 0 to 65535");
               o.servePort = static_cast<int>(number.value_or(0));
           },
           "serve the interface on http://127.0.0.1:PORT instead of opening the window\n"
           "(0 or none: a free port); prints url=... with the secret key to open")
        ->expected(0, 1)
        ->type_name("[PORT]");
    app.add_option_function<std::string>(
           "--sync-interval",
           [&o](const std::string& text) {
               const auto number = command_line::parseWholeNumber(text);
               if (!number || *number < 1 || *number > 86400)
                   command_line::refuse("--sync-interval: takes whole seconds from 1 to 86400");
               o.syncIntervalSeconds = static_cast<std::int64_t>(*number);
           },
           "while playing, fetch the customer's preferences again every SECONDS (default 900)")
        ->type_name("SECONDS");
    app.add_flag("--debug")->description("development mode: log to standard error (also LUMORA_DEBUG=1)");  // the logger reads it
    app.add_flag("--automation", o.automation, "let WebKitWebDriver take control of the window's web view");
    app.add_option_function<std::string>(
           "--autostart",
           [&o](const std::string& value) {
               if (value != "on" && value != "off") command_line::refuse("--autostart: takes on or off");
               o.autostart = value == "on";
           },
           "start this program with the desktop session, or no longer; prints what it did and ends")
        ->type_name("on|off");
    app.footer("\nLUMORA_DATA_DIR overrides the application-data directory.");
    return command_line::parse(app, argc, argv);
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
shell::AppConfig buildConfigOnLargeStack() {
    struct Job {
        shell::AppConfig config;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->config = shell::buildAppConfig();
            } catch (const std::exception& e) {
                j->error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.error.empty()) fatal("failed to build the application configuration: " + job.error);
    return job.config;
}

// Holds the data directory for the life of the process, before anything is
// fetched or played. A second start there never plays: the desktop program
// brings the first one's window to the front and answers null (the program
// ends with 0); otherwise it ends with the message.
std::unique_ptr<InstanceLock> holdDataDir(bool desktop) {
    std::filesystem::path dir;
    try {
        dir = host::applicationDataDir();
        auto lock = std::make_unique<InstanceLock>(dir);
        if (desktop) lock->answerPresentRequests(&shell::presentWindow);
        return lock;
    } catch (const InstanceLock::Taken& e) {
        if (desktop && askToPresent(dir)) return nullptr;
        fatal(std::string("error while running the application: ") + e.what());
    } catch (const std::exception& e) {
        fatal(std::string("error while running the application: ") + e.what());
    }
}

// Writes or removes the autostart entry as the settings dialog does. One line
// on standard output says what was done; a failure ends with status 1.
int setAutostart(bool on) {
    try {
        settings::Settings kept(settings::settingsFile(), settings::playerAutostart(), runningProgram());
        kept.setAutostart(on);
        if (on)
            std::cout << "autostart on: " << kept.autostartLocation().string() << std::endl;
        else
            std::cout << "autostart off" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumora-music: cannot turn autostart " << (on ? "on" : "off") << ": " << e.what() << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    log::configureFromEnvironment(argc, argv);
    Options options;
    if (const auto status = parse(argc, argv, options)) return *status;
    if (options.autostart) return setAutostart(*options.autostart);
    std::string apiUrl;
    try {
        apiUrl = service::resolveApiUrl(options.apiUrl);  // only LUMORA_API_URL can be wrong here
    } catch (const std::exception& e) {
        fatal(std::string("LUMORA_API_URL: ") + e.what());
    }

    const auto lock = holdDataDir(!options.servePort);
    if (!lock) return 0;
    const shell::AppConfig config = buildConfigOnLargeStack();
    try {
        shell::Core core({apiUrl, options.syncIntervalSeconds});
        if (options.servePort) {
            shell::ServeServer server(core, shell::makeSecret());
            const int port = server.bind(*options.servePort);
            if (port < 0) throw std::runtime_error("cannot listen on port " + std::to_string(*options.servePort));
            const shell::StopSignals stopOnSignal([&server] { server.stop(); });
            // The secret goes to standard output only, for the one who started the program.
            std::cout << "url=http://127.0.0.1:" << port << "/?key=" << server.secretForUrl() << std::endl;
            const bool ok = server.listen();
            if (!ok) fatal("error while running the application");
            return 0;
        }
        if (!shell::runDesktop(config, core, {options.automation}, argc, argv)) throw std::runtime_error("cannot open a display");
    } catch (const std::exception& e) {
        // Failures with the core up come here as exceptions, so it has ended before the program does.
        fatal(std::string("error while running the application: ") + e.what());
    }
    return 0;
}
