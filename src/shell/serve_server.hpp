// Serve mode: the interface and the bridge over HTTP on 127.0.0.1, for a
// browser on this machine (end-to-end tests, watching the player through a
// tunnel that keeps the port number). Every request must name this server as
// its host and come from no other origin, and must carry the per-run secret:
// as ?key= in the printed URL once, then as a session cookie of this port.
#pragma once

#include "shell/core.hpp"

#include <memory>
#include <string>

namespace lumora::shell {

class ServeServer {
public:
    // Adds the window calls, which answer null here: there is no window.
    ServeServer(Core& core, std::string secret);
    ~ServeServer();
    ServeServer(const ServeServer&) = delete;
    ServeServer& operator=(const ServeServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free one); returns the port, or -1.
    int bind(int port);
    // Serves until stop(); returns false if serving failed.
    bool listen();
    // Thread-safe; a listen() that has not begun yet returns at once.
    void stop();
    const std::string& secretForUrl() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A fresh random secret for one run.
std::string makeSecret();

} // namespace lumora::shell
