// The one client for the backend service: joins paths to the base URL, sends
// the bearer token read from the local store at each request, applies each
// operation's success test and turns failures into ApiError messages that the
// screens show unchanged. An answer with status 401 is signalled as
// `unauthorized`; the session decides what it ends.
#pragma once

#include "base/signal.hpp"
#include "base/task.hpp"
#include "net/http_transport.hpp"
#include "service/local_store.hpp"
#include "service/records.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::service {

class ApiError : public std::runtime_error {
public:
    enum class Reach { Answered, Unreachable };
    ApiError(const std::string& message, std::optional<long> status = std::nullopt, Reach reach = Reach::Answered)
        : std::runtime_error(message), status_(status), reach_(reach) {}
    // The HTTP status when the failure was a status outside 200..299.
    std::optional<long> status() const { return status_; }
    // The service could not be reached or could not answer: no connection, no
    // route, no name, a timeout, or a 5xx. Worth trying again later, unlike an
    // answer that refused or made no sense.
    bool unreachable() const { return reach_ == Reach::Unreachable || (status_ && *status_ >= 500 && *status_ <= 599); }

private:
    std::optional<long> status_;
    Reach reach_;
};

// A service that never answers must not leave a spinner for ever: 15 s to
// connect and 60 s for a whole answer (the answers are small JSON documents).
struct ApiLimits {
    long connectTimeoutMs = 15'000;
    long timeoutMs = 60'000;
};

class ApiClient {
public:
    ApiClient(Executor& loop, net::HttpTransport& http, std::string apiUrl, LocalStore& store, ApiLimits limits = {});

    // Emitted for a 401 answer to any request but the login, before the
    // failure reaches the caller.
    Signal<>& unauthorized() { return unauthorized_; }

    struct CustomerApi {
        ApiClient& api;
        Task<Json> login(std::string email, std::string password);  // the token: the body's data, any type
        Task<Json> getById(std::string id);                          // the Customer
    } customerApi{*this};

    struct CustomerPreferencesApi {
        ApiClient& api;
        Task<Json> getByCustomerId(std::string id);
    } customerPreferencesApi{*this};

    struct PlaylistItemApi {
        ApiClient& api;
        Task<Json> getItemsByPlaylistId(std::string id);
    } playlistItemApi{*this};

    struct MetadataApi {
        ApiClient& api;
        Task<Json> getAll(long long offset = 1);  // the whole body
        Task<Json> getById(std::string id);
        Task<Json> getDownloadById(std::string id);
        Task<Json> createCalling(std::vector<std::string> chunks);
    } metadataApi{*this};

    // base + "/" + path, with the base's trailing and the path's leading slashes dropped.
    static std::string joinUrl(const std::string& base, const std::string& path);
    // An identifier as one path segment: anything that could change the path is percent-encoded.
    static std::string pathSegment(const std::string& id);

private:
    enum class Success { Status200, ResultFlag };
    enum class Payload { Data, DataOrBody, Body };
    struct Operation {
        std::string method;
        std::string path;
        std::optional<Json> body;
        Success success;
        Payload payload;
        const char* fallback;  // message when the success test fails and the body has none
        bool isLogin = false;
    };
    Task<Json> send(Operation op);

    Executor& loop_;
    net::HttpTransport& http_;
    std::string apiUrl_;
    LocalStore& store_;
    ApiLimits limits_;
    Signal<> unauthorized_;
};

} // namespace lumora::service
