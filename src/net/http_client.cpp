#include "net/http_client.hpp"

#include "net/url.hpp"
#include "base/file_access.hpp"
#include "base/thread_name.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace lumora::net {
namespace {

struct GlobalInit {
    GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Connections per host, and so transfers per host handed to libcurl: the rest
// wait in the client's queue for that host, where no time-out runs. Handing
// libcurl more would park them in its pending list, whose handling costs time
// quadratic in its length, with their whole-transfer time-outs running and
// about 12 kB each.
constexpr std::size_t kMaxHostConnections = 16;
// Transfers handed to libcurl at once over all hosts. Every one of them holds a
// connection, so this bounds sockets and buffers however many hosts the
// addresses name. Hosts waiting for a place take turns, one transfer each, so a
// request to another host never waits behind a busy host's queue; with the
// usual one or two busy hosts the limit is not reached at all.
constexpr std::size_t kMaxInCurl = 64;
// How long the network thread waits with no transfer at all: as good as for ever.
constexpr int kIdleWaitMs = 24 * 60 * 60 * 1000;

bool isSuccess(long status) { return status >= 200 && status <= 299; }

std::string statusError(long status) {
    // The same words libcurl uses when it fails a transfer on its status.
    return "The requested URL returned error: " + std::to_string(status);
}

// The scheme, host and port a URL names: what libcurl's per-host connection
// limit counts by.
std::string hostKey(const Url& url) { return url.scheme + "://" + url.host + ":" + url.port; }

} // namespace

// One request while it is on the network thread. The easy handle, headers and
// file exist only once it is handed to libcurl; while queued it is its request.
struct Transfer {
    std::uint64_t id = 0;
    HttpRequest request;
    Resolver<HttpResponse> done;
    // The host it queues and counts against, also after redirects to another:
    // its connection there may then wait inside libcurl, but the count stays
    // bounded and returns where it was taken.
    std::string host;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::FILE* file = nullptr;
    std::string body;
    std::string writeError;  // set when the write callback refused the data
    bool tooLarge = false;   // ... because the body passed maxBodyBytes
    char errorText[CURL_ERROR_SIZE] = {};

    Transfer(std::uint64_t id, HttpRequest r, Resolver<HttpResponse> d, std::string host)
        : id(id), request(std::move(r)), done(std::move(d)), host(std::move(host)) {}
    ~Transfer() {
        if (file) std::fclose(file);
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Only called with the body of the final answer: libcurl drops the bodies of
    // redirects it follows.
    std::size_t write(const char* data, std::size_t size) {
        if (request.requireSuccess && !isSuccess(status())) {
            writeError = statusError(status());
            return 0;  // aborts the transfer
        }
        if (!request.saveTo) {
            if (request.maxBodyBytes != 0 && body.size() + size > request.maxBodyBytes) {
                tooLarge = true;
                writeError = "answer larger than " + std::to_string(request.maxBodyBytes) + " bytes";
                return 0;  // aborts the transfer before it takes more memory
            }
            body.append(data, size);
            return size;
        }
        if (!file && !openFile()) return 0;
        if (std::fwrite(data, 1, size, file) != size) {
            writeError = std::strerror(errno);
            return 0;
        }
        return size;
    }

    bool openFile() {
        file = openStream(*request.saveTo, "wb");
        if (!file) {
            writeError = std::strerror(errno);
            return false;
        }
        std::setvbuf(file, nullptr, _IOFBF, 1 << 16);  // fewer, larger writes
        return true;
    }

    // Closes the file; returns an error text if the last writes failed.
    std::string closeFile() {
        if (!file) return {};
        const bool ok = std::fflush(file) == 0;
        const int err = errno;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        return ok && closed ? std::string() : std::string(std::strerror(ok ? errno : err));
    }

    void removeFile() {
        closeFile();
        if (request.saveTo) {
            std::error_code ec;
            std::filesystem::remove(*request.saveTo, ec);
        }
    }

    // Settles the awaiting coroutine with the outcome of a finished transfer.
    void finish(CURLcode code) {
        std::string error;
        if (code != CURLE_OK) {
            if (!writeError.empty())
                error = writeError;
            else
                error = errorText[0] ? errorText : curl_easy_strerror(code);
        } else if (request.requireSuccess && !isSuccess(status())) {
            error = statusError(status());
        }
        if (error.empty() && request.saveTo) {
            if (!file && !openFile()) error = writeError;  // an empty body still makes a file
            if (error.empty()) error = closeFile();
        }
        if (!error.empty()) {
            removeFile();
            done.reject(tooLarge ? std::make_exception_ptr(HttpBodyTooLarge(error))
                                 : std::make_exception_ptr(HttpError(error)));
            return;
        }
        HttpResponse response;
        response.status = status();
        response.body = std::move(body);
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url) response.finalUrl = url;
        done.resolve(std::move(response));
    }
};

namespace {

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->write(data, size * count);
}

} // namespace

struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;  // guards the three fields below
    std::deque<std::unique_ptr<Transfer>> incoming;
    std::vector<std::uint64_t> cancelled;
    bool stopping = false;

    std::atomic<std::uint64_t> nextId{1};

    // Requests to one host: the ids of those not yet handed to libcurl, oldest
    // first (a cancelled one leaves its id behind, skipped when it comes up).
    struct Host {
        std::deque<std::uint64_t> queue;
        std::size_t inCurl = 0;
        bool waitingTurn = false;  // listed in `turns`
    };

    // Network thread only. `transfers` holds every request, queued or in libcurl;
    // `hosts` every host with either; `turns` the hosts that have queued requests
    // and a free connection, next to be served first.
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    std::unordered_map<std::string, Host> hosts;
    std::deque<std::string> turns;
    std::size_t inCurl = 0;

    Impl() {
        static GlobalInit init;
        multi = curl_multi_init();
        // admit() hands no host more transfers than it has connections, so a
        // load of hundreds of files reuses a few connections instead of opening
        // one each; only a transfer redirected to another host may wait here.
        // The cache keeps as many idle connections as may run at once.
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxHostConnections));
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxInCurl));
        thread = std::thread([this] {
            nameThisThread("lumora-net");
            run();
        });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        for (auto& [id, t] : transfers) {
            if (!t->easy) continue;
            curl_multi_remove_handle(multi, t->easy);
            t->removeFile();
        }
        transfers.clear();
        curl_multi_cleanup(multi);
    }

    void submit(std::unique_ptr<Transfer> t) {
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(t));
        }
        curl_multi_wakeup(multi);
    }

    void cancel(std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            cancelled.push_back(id);
        }
        curl_multi_wakeup(multi);
    }

    // Hands queued transfers to libcurl while it has room: the hosts with a
    // free connection take turns, each giving its oldest request.
    void admit() {
        while (inCurl < kMaxInCurl && !turns.empty()) {
            const std::string key = std::move(turns.front());
            turns.pop_front();
            Host& host = hosts.at(key);
            host.waitingTurn = false;
            while (!host.queue.empty()) {
                const auto it = transfers.find(host.queue.front());
                host.queue.pop_front();
                if (it == transfers.end()) continue;
                begin(it->second.get());
                ++host.inCurl;
                break;
            }
            review(key);
        }
    }

    // Lists a host for a turn if it has work and room, or forgets it once idle.
    void review(const std::string& key) {
        Host& host = hosts.at(key);
        if (host.waitingTurn) return;
        if (!host.queue.empty() && host.inCurl < kMaxHostConnections) {
            host.waitingTurn = true;
            turns.push_back(key);
        } else if (host.queue.empty() && host.inCurl == 0) {
            hosts.erase(key);
        }
    }

    void begin(Transfer* t) {
        CURL* e = curl_easy_init();
        t->easy = e;
        const HttpRequest& r = t->request;
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.maxRedirects > 0 ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.maxRedirects);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, r.connectTimeoutMs);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.timeoutMs);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.lowSpeedBytes);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.lowSpeedSeconds);
        if (r.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (r.body) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
        }
        for (const auto& h : r.headers) t->headers = curl_slist_append(t->headers, h.c_str());
        if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        curl_easy_setopt(e, CURLOPT_PRIVATE, t);
        curl_multi_add_handle(multi, e);
        ++inCurl;
    }

    void end(std::uint64_t id, bool abort, CURLcode code = CURLE_OK) {
        auto it = transfers.find(id);
        if (it == transfers.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers.erase(it);
        if (!t->easy) return;  // still queued: nothing was sent or written
        curl_multi_remove_handle(multi, t->easy);
        --inCurl;
        --hosts.at(t->host).inCurl;
        review(t->host);
        if (abort)
            t->removeFile();
        else
            t->finish(code);
    }

    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> arriving;
            std::vector<std::uint64_t> aborting;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                arriving.swap(incoming);
                aborting.swap(cancelled);
            }
            for (auto& t : arriving) {
                hosts[t->host].queue.push_back(t->id);
                review(t->host);
                transfers.emplace(t->id, std::move(t));
            }
            for (auto id : aborting) end(id, true);

            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Transfer* t = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
                end(t->id, false, msg->data.result);
            }
            // After new requests, aborts and completions alike. libcurl starts the
            // admitted transfers at once: a new handle cuts the poll below short.
            admit();
            // With nothing in libcurl's hands the thread sleeps until a request
            // or a cancel wakes it; libcurl shortens the wait for its own timers.
            curl_multi_poll(multi, nullptr, 0, inCurl == 0 ? kIdleWaitMs : 1000, nullptr);
        }
    }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

Async<HttpResponse> HttpClient::fetch(Executor& loop, HttpRequest request) {
    return Async<HttpResponse>(
        loop, [impl = impl_.get(), request = std::move(request)](Resolver<HttpResponse> done) mutable {
            // Text that is no address fails here, before libcurl could guess a scheme for it.
            std::string host;
            try {
                host = hostKey(parseUrl(request.url));
            } catch (const HttpError&) {
                done.reject(std::current_exception());
                return std::function<void()>();
            }
            const std::uint64_t id = impl->nextId++;
            impl->submit(std::make_unique<Transfer>(id, std::move(request), std::move(done), std::move(host)));
            return std::function<void()>([impl, id] { impl->cancel(id); });
        });
}

} // namespace lumora::net
