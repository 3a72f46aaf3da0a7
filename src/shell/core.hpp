// The core as the shell sees it: the logic thread with every core object on
// it, reached from the window's or the server's threads only through
// thread-safe calls that post to the logic loop.
#pragma once

#include "bridge/action_table.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace lumora::shell {

class Core {
public:
    struct Options {
        std::string apiUrl;
        std::int64_t syncIntervalSeconds = 900;  // between syncs of a playing engine with the service
    };
    // Answers on the logic thread; the transport posts it on to its own thread.
    using Reply = std::function<void(const std::string& answer)>;
    using PushSink = std::function<void(const std::string& message)>;

    // Throws what stopped the core from starting, with its thread ended.
    explicit Core(Options options);
    ~Core();  // destroys every core object on the logic thread, then stops it
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Thread-safe: answers one bridge request.
    void call(std::string request, Reply reply);
    // Thread-safe: the view gets every push from now on, until detach.
    int attach(PushSink sink);
    void detach(int view);
    // Thread-safe: whether the window that shows the views can be seen (the
    // desktop window tells; in a browser the page's own visibility serves).
    void setWindowVisible(bool visible);
    // The window operations the view may call, answered by the shell: by the
    // desktop window, or by nothing in a browser. Each gets its checked arguments.
    struct WindowCalls {
        bridge::ActionTable::Handler setMinSize;    // {width, height}
        bridge::ActionTable::Handler setSize;       // {width, height}
        bridge::ActionTable::Handler setResizable;  // {resizable}
        bridge::ActionTable::Handler center;        // {}
    };
    // Before any view attaches.
    void addWindowCalls(WindowCalls calls);
    // The logic loop, for handlers that await the shell's own thread.
    Executor& loop();

private:
    struct Objects;
    template <class F> auto onLogic(F f) -> decltype(f());
    void stop();

    std::unique_ptr<Objects> objects_;
    std::thread thread_;
};

} // namespace lumora::shell
