// Serve mode: the interface and the bridge over HTTP on 127.0.0.1, for a
// browser on this machine (end-to-end tests, watching the player remotely
// through a tunnel). Every request must carry the per-run secret: as ?key= in
// the printed URL once, then as an HttpOnly cookie.
#pragma once

#include "shell/core.hpp"

#include <memory>
#include <string>

namespace lumora::shell {

class ServeServer {
public:
    ServeServer(Core& core, std::string secret);
    ~ServeServer();
    ServeServer(const ServeServer&) = delete;
    ServeServer& operator=(const ServeServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free one); returns the port, or -1.
    int bind(int port);
    // Serves until stop(); returns false if serving failed.
    bool listen();
    void stop();  // thread-safe
    const std::string& secretForUrl() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A fresh random secret for one run.
std::string makeSecret();

} // namespace lumora::shell
