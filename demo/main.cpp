// lumora-demo-service: the demo backend on 127.0.0.1 (see demo/README.md).
#include "demo_service.hpp"
#include "jwt.hpp"
#include "options.hpp"

#include "base/command_line.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

using namespace lumora::demo;

namespace {

// Each of the twelve random bytes picks a character by its value modulo 32. The alphabet has
// exactly 32 characters, so each is equally likely; a byte of 200 gives 200 % 32 = 8, the 'i'.
std::string generatedPassword() {
    // Twelve letters and digits: easy to type into the login screen.
    static const char* alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string random = randomBytes(12), out;
    for (unsigned char c : random) out += alphabet[c % 32];
    return out;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    {
        CLI::App app("", "lumora-demo-service");
        defineOptions(app, options);
        // A status from the parser means help was shown or the command line was refused. The
        // program exits with it before any signal or file is touched.
        if (const auto status = lumora::command_line::parse(app, argc, argv)) return *status;
    }

    // SIGINT and SIGTERM (stop), SIGUSR1 (stop answering) and SIGUSR2 (answer
    // again) are taken by sigwait below; every thread started from here on
    // inherits the blocked mask.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&handled, s);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // Ignoring SIGPIPE makes a write to a closed connection fail with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    std::optional<std::string> generated;
    std::shared_ptr<const Catalogue> catalogue;
    try {
        Json document;
        if (options.catalogue) {
            document = Catalogue::load(*options.catalogue).document();
        } else {
            // The made-up password is kept in `generated` only on this path, so it is set just
            // when neither --catalogue nor --password was given.
            std::string password = options.password ? *options.password : *(generated = generatedPassword());
            std::string email = options.email.value_or(kDefaultEmail);
            document = options.scale ? scaledCatalogue((*options.scale)[0], (*options.scale)[1], (*options.scale)[2],
                                                       email, password)
                                     : defaultCatalogue(email, password);
        }
        // The dump exits before Catalogue::fromJson runs and before the service or its data folder
        // exist.
        if (options.dumpCatalogue) {
            std::cout << document.dump(2) << "\n";
            return 0;
        }
        catalogue = std::make_shared<const Catalogue>(Catalogue::fromJson(document));
    } catch (const CatalogueError& e) {
        std::cerr << "lumora-demo-service: " << e.what() << "\n";
        return 2;
    }

    ServiceConfig config;
    config.catalogue = catalogue;
    config.dataDir = options.data.empty() ? defaultDataDir() : options.data;
    config.port = options.port;
    config.tokenTtlSeconds = options.tokenTtlSeconds;
    // Audio is made ahead of serving unless --scale asked for a benchmark catalogue, where --lazy
    // is the default.
    config.pregenerate = options.pregenerate.value_or(!options.scale);
    config.httpThreads = options.threads;
    // The secret comes from --jwt-secret, then a non-empty LUMORA_DEMO_JWT_SECRET, then 32 random
    // bytes. With the random secret, tokens signed before a restart no longer verify after it.
    if (options.jwtSecret) config.jwtSecret = *options.jwtSecret;
    else if (const char* env = std::getenv("LUMORA_DEMO_JWT_SECRET"); env && *env) config.jwtSecret = env;
    else config.jwtSecret = randomText(32);
    if (options.log) {
        config.requestLog = [](const std::string& line) {
            // One mutex serves every call of this lambda, so lines from concurrent request threads
            // never interleave.
            static std::mutex mutex;
            std::lock_guard lock(mutex);
            std::cerr << line << std::endl;
        };
    }

    try {
        DemoService service(config);
        if (config.pregenerate) {
            std::size_t missing = 0;
            // Only counts the files not yet on disk, to announce the wait; creating them is left
            // to the service.
            for (const auto& recipe : catalogue->audioRecipes())
                if (!std::filesystem::exists(service.audio().pathFor(recipe))) ++missing;
            if (missing > 0)
                std::cerr << "lumora-demo-service: making " << missing << " audio files in "
                          << service.audio().folder().string() << std::endl;
        }
        service.start();

        std::cout << "api_url=" << service.apiUrl() << "\n";
        for (const auto& customer : catalogue->customers()) std::cout << "email=" << customer.email << "\n";
        // A password is printed only when the service made it up: one given on
        // the command line or in a catalogue is already known to its owner.
        if (generated) std::cout << "password=" << *generated << "\n";
        // When stdout is a pipe it is fully buffered, and a reader would otherwise not see these
        // lines until the buffer fills or the process exits.
        std::cout.flush();

        // Loops until SIGINT, SIGTERM or a sigwait failure. Any other signal in the set is SIGUSR1
        // or SIGUSR2, which toggle whether the service answers.
        for (int signal = 0; sigwait(&handled, &signal) == 0 && signal != SIGINT && signal != SIGTERM;) {
            if (signal == SIGUSR1) {
                service.stopAnswering();
                std::cerr << "lumora-demo-service: not answering" << std::endl;
            } else {
                service.answerAgain();
                std::cerr << "lumora-demo-service: answering again" << std::endl;
            }
        }
        service.stop();
    } catch (const std::exception& e) {
        // Errors from building, starting or stopping the service exit with 1, while catalogue
        // errors above exit with 2.
        std::cerr << "lumora-demo-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
