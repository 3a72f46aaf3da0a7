// The demo backend service: the backend API on
// 127.0.0.1, with generated audio files, spoken callings, injected faults and
// request counts. Runs in-process (tests) or as lumora-demo-service.
#pragma once

#include "audio_store.hpp"
#include "catalogue.hpp"
#include "fault_board.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lumora::demo {

struct ServiceConfig {
    std::shared_ptr<const Catalogue> catalogue;
    std::filesystem::path dataDir;     // generated audio lives in its "audio" folder
    std::string jwtSecret;             // required: there is no built-in secret
    int port = 0;                      // 0 picks a free port
    std::int64_t tokenTtlSeconds = 24 * 3600;
    bool pregenerate = true;           // make every audio file before serving; else on first request
    unsigned encodeThreads = 0;        // for pregeneration; 0: one per core
    int httpThreads = 64;              // requests served at once (stalled ones included)
    // Receives one line per request (method, path, status); never
    // headers, bodies or query texts. Empty: no request log.
    std::function<void(const std::string&)> requestLog;
};

class DemoService {
public:
    // Throws std::invalid_argument without a catalogue or a secret.
    explicit DemoService(ServiceConfig config);
    ~DemoService();  // stops
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    // Binds 127.0.0.1, makes the audio files (when pregenerating) and serves
    // on a thread of its own. Throws std::runtime_error when it cannot bind.
    void start();
    // Ends stalls and delays, closes the listener and joins the threads. Idempotent.
    void stop();

    // The outage switch: the service stops answering (connections to its port
    // are refused; transfers under way are cut) and answers again on the same
    // port. stopAnswering returns once every connection has ended; answerAgain
    // once it listens, and throws std::runtime_error if the port was taken
    // meanwhile. `POST /_control/outage {"ms": N}` is the same switch for N ms.
    void stopAnswering();
    void answerAgain();
    bool answering() const;

    int port() const;
    std::string apiUrl() const;  // "http://127.0.0.1:PORT"

    AudioStore& audio();
    FaultBoard& faults();
    // {"total": n, "paths": {path: n}} for every request outside /_control/.
    Json stats() const;
    std::shared_ptr<const Catalogue> catalogue() const;
    void setCatalogue(std::shared_ptr<const Catalogue> catalogue);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for 127.0.0.0/8 and ::1, also in their IPv4-mapped form.
bool isLoopbackAddress(const std::string& address);

} // namespace lumora::demo
