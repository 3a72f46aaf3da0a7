// Everything a login needs, built in order on one logic loop: the worker pool
// and the network thread, the host commands on the application-data directory,
// the local store, the kept login, the API client and the session. Members go in the reverse
// order, so nothing outlives what it uses.
#pragma once

#include "base/event_loop.hpp"
#include "base/worker_pool.hpp"
#include "host/app_data_dir.hpp"
#include "host/host_commands.hpp"
#include "net/http_client.hpp"
#include "service/api_client.hpp"
#include "service/kept_login.hpp"
#include "service/local_store.hpp"
#include "service/session.hpp"

#include <string>

namespace lumora::service {

struct SessionStack {
    SessionStack(EventLoop& loop, const std::string& apiUrl, unsigned workers = 2)
        : pool(workers),
          host(loop, pool, http, &host::applicationDataDir),
          store(host::applicationDataDir() / "local_store.json"),
          kept(host::applicationDataDir() / "kept-login"),
          api(loop, http, apiUrl, store),
          session(loop, api, store, host, kept) {}
    SessionStack(const SessionStack&) = delete;
    SessionStack& operator=(const SessionStack&) = delete;

    WorkerPool pool;
    net::HttpClient http;
    host::HostCommands host;
    LocalStore store;
    KeptLogin kept;
    ApiClient api;
    Session session;
};

} // namespace lumora::service
