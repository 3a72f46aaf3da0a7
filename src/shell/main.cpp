// lumora-music: the player. Opens window "main" with the interface, or with
// --serve serves the same interface to a browser on this machine.
#include "base/logger.hpp"
#include "service/api_url.hpp"
#include "shell/app_config.hpp"
#include "shell/core.hpp"
#include "shell/desktop_window.hpp"
#include "shell/serve_server.hpp"
#include "shell/stop_signals.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace {

using namespace lumora;

struct Options {
    std::optional<std::string> apiUrl;
    std::optional<int> servePort;
    bool automation = false;
    bool help = false;
};

const char* kUsage =
    "usage: lumora-music [options]\n"
    "  --api-url URL   the backend service (default: LUMORA_API_URL, else the built-in address);\n"
    "                  https, or http on a loopback host\n"
    "  --serve [PORT]  serve the interface on http://127.0.0.1:PORT instead of opening the window\n"
    "                  (0 or none: a free port); prints url=... with the secret key to open\n"
    "  --debug         development mode: log to standard error (also LUMORA_DEBUG=1)\n"
    "  --automation    let WebKitWebDriver take control of the window's web view\n"
    "  --help          this text\n"
    "LUMORA_DATA_DIR overrides the application-data directory.\n";

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(101);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--api-url" && i + 1 < argc) {
            o.apiUrl = argv[++i];
        } else if (a == "--serve") {
            o.servePort = 0;
            if (i + 1 < argc && std::strspn(argv[i + 1], "0123456789") == std::strlen(argv[i + 1]) && *argv[i + 1])
                o.servePort = std::atoi(argv[++i]);
        } else if (a == "--automation") {
            o.automation = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a != "--debug") {
            std::cerr << "lumora-music: unknown option " << a << "\n" << kUsage;
            std::exit(2);
        }
    }
    return o;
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

} // namespace

int main(int argc, char** argv) {
    log::configureFromEnvironment(argc, argv);
    const Options options = parse(argc, argv);
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    std::string apiUrl;
    try {
        apiUrl = service::resolveApiUrl(options.apiUrl);
    } catch (const std::exception& e) {
        std::cerr << "lumora-music: " << e.what() << '\n';
        return 2;
    }

    const shell::AppConfig config = buildConfigOnLargeStack();
    try {
        shell::Core core({apiUrl});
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
