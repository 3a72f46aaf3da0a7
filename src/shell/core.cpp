#include "shell/core.hpp"

#include "base/event_loop.hpp"
#include "base/worker_pool.hpp"
#include "bridge/view_bridge.hpp"
#include "host/app_data_dir.hpp"
#include "net/http_client.hpp"
#include "service/session.hpp"

namespace lumora::shell {
namespace {

Task<void> answerCall(bridge::ViewBridge& bridge, std::string request, Core::Reply reply) {
    reply(co_await bridge.answer(std::move(request)));
}

} // namespace

struct Core::Objects {
    RunLoop loop;
    // Everything below is created and destroyed on the logic thread.
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<net::HttpClient> http;
    std::unique_ptr<host::HostCommands> host;
    std::unique_ptr<service::LocalStore> store;
    std::unique_ptr<service::ApiClient> api;
    std::unique_ptr<service::Session> session;
    std::unique_ptr<bridge::ViewBridge> bridge;
    std::unique_ptr<TaskScope> calls;

    void build(const Options& options) {
        pool = std::make_unique<WorkerPool>(4);
        http = std::make_unique<net::HttpClient>();
        host = std::make_unique<host::HostCommands>(loop, *pool, *http, &host::applicationDataDir);
        store = std::make_unique<service::LocalStore>(host::applicationDataDir() / "local_store.json");
        api = std::make_unique<service::ApiClient>(loop, *http, options.apiUrl, *store);
        session = std::make_unique<service::Session>(*api, *store, *host);
        bridge = std::make_unique<bridge::ViewBridge>(*session, *store);
        calls = std::make_unique<TaskScope>();
    }
    void tearDown() {
        calls.reset();  // unfinished calls go first: they hold references to the rest
        bridge.reset();
        session.reset();
        api.reset();
        store.reset();
        host.reset();
        http.reset();
        pool.reset();
    }
};

// Runs f on the logic thread and waits for its result.
template <class F> auto Core::onLogic(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    objects_->loop.post([&task] { task(); });
    return result.get();
}

Core::Core(Options options) : objects_(std::make_unique<Objects>()) {
    thread_ = std::thread([this] { objects_->loop.run(); });
    onLogic([&] { objects_->build(options); });
}

Core::~Core() {
    onLogic([this] { objects_->tearDown(); });
    objects_->loop.quit();
    thread_.join();
}

Executor& Core::loop() { return objects_->loop; }

void Core::call(std::string request, Reply reply) {
    objects_->loop.post([this, request = std::move(request), reply = std::move(reply)]() mutable {
        objects_->calls->spawn(answerCall(*objects_->bridge, std::move(request), std::move(reply)));
    });
}

int Core::attach(PushSink sink) {
    return onLogic([&] { return objects_->bridge->attach(std::move(sink)); });
}

void Core::detach(int view) {
    objects_->loop.post([this, view] {
        if (objects_->bridge) objects_->bridge->detach(view);
    });
}

void Core::addAction(std::string name, std::vector<bridge::ArgSpec> args, bridge::ActionTable::Handler handler) {
    onLogic([&] { objects_->bridge->actions().add(std::move(name), std::move(args), std::move(handler)); });
}

} // namespace lumora::shell
