// A sync with no changes against a login, in-process against a running service:
// the objects of the program's core are made on a logic thread as the program
// makes them (the rotation on mixer decks, whose output nobody pulls). An
// unmeasured first login fills LUMORA_DATA_DIR. Then each round:
//  - a login with every file on disk: the login, then the engine's load until
//    the rotation is ready with no file missing and the preferences are saved;
//  - one sync with no changes, as the program's sync loop runs it: the
//    preferences fetched again and compared, then the engine's resync.
// Each is measured from its start until one second after its end, so the work
// it leaves behind (the decoder filling the new voices, saves) is counted; for
// each, the requests the service counted (its /_control/stats) and the CPU
// time of the whole process (every thread). Prints one line a round:
//   login_requests=N login_cpu_us=N sync_requests=N sync_cpu_us=N
//   bench-sync API-URL EMAIL ROUNDS   (password on standard input)
#include "audio/audio_engine.hpp"
#include "audio/offline_output.hpp"
#include "base/event_loop.hpp"
#include "base/task.hpp"
#include "playback/mixer_deck.hpp"
#include "playback/player_backend.hpp"
#include "playback/player_engine.hpp"
#include "service/session_stack.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace lumora;
using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr auto kTail = 1s;
constexpr auto kGiveUp = 120s;

// What the program's core holds while a customer plays, in its order; made and
// destroyed on the logic thread.
struct Core {
    Core(RunLoop& loop, const std::string& apiUrl)
        : audio(loop, kRate), output(audio), services(loop, apiUrl, 4), session(services.session),
          backend(services.api, services.host),
          engine(loop, backend, [this] { return std::make_unique<playback::MixerDeck>(audio); },
                 playback::freshRandom()) {}

    audio::AudioEngine audio;
    audio::OfflineOutput output;
    service::SessionStack services;
    service::Session& session;
    playback::ServiceBackend backend;
    playback::PlayerEngine engine;
    TaskScope tasks;  // last: what runs goes first
};

// Runs f on the logic thread and waits for its result.
template <class F> auto onLogic(RunLoop& loop, F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    loop.post([&task] { task(); });
    return result.get();
}

// Starts the task `start(done)` makes on the logic thread and waits for it to
// settle `done`; rethrows its failure.
template <class F> void await(RunLoop& loop, Core& core, F start) {
    std::promise<void> done;
    loop.post([&] { core.tasks.spawn(start(done), [&done](std::exception_ptr e) { done.set_exception(e); }); });
    done.get_future().get();
}

Task<void> loginAndLoad(Core& core, std::string email, std::string password, std::promise<void>& done) {
    const bool ok = co_await core.session.login(std::move(email), std::move(password));
    if (!ok) throw std::runtime_error("login failed: " + core.session.state().error.value_or("?"));
    core.engine.setPreferences(*core.session.state().preferences);
    done.set_value();
}

Task<void> syncOnce(Core& core, std::promise<void>& done) {
    const service::SyncOutcome outcome = co_await core.session.refreshPreferences();
    if (outcome != service::SyncOutcome::Unchanged) throw std::runtime_error("the sync found changes or failed");
    const bool reached = co_await core.engine.resync();
    if (!reached) throw std::runtime_error("the resync failed");
    done.set_value();
}

// Waits until the engine is ready with every file and the login's save is written.
void waitLoaded(RunLoop& loop, Core& core) {
    const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
    for (;;) {
        const bool loaded = onLogic(loop, [&] {
            if (core.engine.engineState() == playback::EngineState::Error)
                throw std::runtime_error("the engine did not load: " + core.engine.engineError().value_or("?"));
            return core.engine.engineState() == playback::EngineState::Ready && core.engine.missingFiles() == 0 &&
                   !core.session.saving();
        });
        if (loaded) return;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the engine did not load in time");
        std::this_thread::sleep_for(5ms);
    }
}

long long cpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1'000'000LL + t.tv_nsec / 1000;
}

class ServiceRequests {
public:
    explicit ServiceRequests(const std::string& apiUrl) : client_(apiUrl) {}
    long long total() {
        const auto res = client_.Get("/_control/stats");
        if (!res || res->status != 200) throw std::runtime_error("no answer from the service's /_control/stats");
        return nlohmann::json::parse(res->body).at("data").at("total").get<long long>();
    }

private:
    httplib::Client client_;
};

struct Cost {
    long long requests = 0, cpuUs = 0;
};

// The requests and CPU of `work` and the second after it.
template <class F> Cost measure(ServiceRequests& service, F work) {
    const long long requests = service.total();
    const long long cpu = cpuMicroseconds();
    work();
    std::this_thread::sleep_for(kTail);
    return {service.total() - requests, cpuMicroseconds() - cpu};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bench-sync API-URL EMAIL ROUNDS   (password on standard input)\n";
        return 2;
    }
    const std::string apiUrl = argv[1];
    const std::string email = argv[2];
    const int rounds = std::stoi(argv[3]);
    std::string password;
    std::getline(std::cin, password);

    RunLoop loop;
    std::thread logic([&loop] { loop.run(); });
    ServiceRequests service(apiUrl);
    int status = 0;
    std::unique_ptr<Core> core;
    try {
        for (int round = 0; round <= rounds; ++round) {  // round 0 fills the cache, unmeasured
            onLogic(loop, [&] { core = std::make_unique<Core>(loop, apiUrl); });
            const Cost login = measure(service, [&] {
                await(loop, *core, [&](std::promise<void>& done) { return loginAndLoad(*core, email, password, done); });
                waitLoaded(loop, *core);
            });
            const Cost synced = measure(service, [&] { await(loop, *core, [&](std::promise<void>& done) { return syncOnce(*core, done); }); });
            onLogic(loop, [&] { core.reset(); });
            if (round > 0)
                std::cout << "login_requests=" << login.requests << " login_cpu_us=" << login.cpuUs
                          << " sync_requests=" << synced.requests << " sync_cpu_us=" << synced.cpuUs << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "bench-sync: " << e.what() << '\n';
        status = 1;
    }
    onLogic(loop, [&] { core.reset(); });
    loop.quit();
    logic.join();
    return status;
}
