#include "net/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace lumora::net {
namespace {

struct GlobalInit {
    GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

constexpr long kMaxHostConnections = 16;

bool isSuccess(long status) { return status >= 200 && status <= 299; }

std::string statusError(long status) {
    // The same words libcurl uses when it fails a transfer on its status.
    return "The requested URL returned error: " + std::to_string(status);
}

} // namespace

// One request while it is on the network thread.
struct Transfer {
    std::uint64_t id = 0;
    HttpRequest request;
    Resolver<HttpResponse> done;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::FILE* file = nullptr;
    std::string body;
    std::string writeError;  // set when the write callback refused the data
    char errorText[CURL_ERROR_SIZE] = {};

    Transfer(std::uint64_t id, HttpRequest r, Resolver<HttpResponse> d)
        : id(id), request(std::move(r)), done(std::move(d)) {}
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
        file = std::fopen(request.saveTo->c_str(), "wb");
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
            done.reject(std::make_exception_ptr(HttpError(error)));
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
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active;  // network thread only

    Impl() {
        static GlobalInit init;
        multi = curl_multi_init();
        // Transfers beyond this many per host wait for a free connection (without
        // their time-outs running), so a load of hundreds of files reuses a few
        // connections instead of opening one each.
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4 * kMaxHostConnections);
        thread = std::thread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        for (auto& [id, t] : active) {
            curl_multi_remove_handle(multi, t->easy);
            t->removeFile();
        }
        active.clear();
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

    void begin(std::unique_ptr<Transfer> t) {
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
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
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
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_multi_add_handle(multi, e);
        active.emplace(t->id, std::move(t));
    }

    void end(std::uint64_t id, bool abort, CURLcode code = CURLE_OK) {
        auto it = active.find(id);
        if (it == active.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        if (abort)
            t->removeFile();
        else
            t->finish(code);
    }

    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> starting;
            std::vector<std::uint64_t> aborting;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                starting.swap(incoming);
                aborting.swap(cancelled);
            }
            for (auto& t : starting) begin(std::move(t));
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
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

Async<HttpResponse> HttpClient::fetch(Executor& loop, HttpRequest request) {
    return Async<HttpResponse>(
        loop, [impl = impl_.get(), request = std::move(request)](Resolver<HttpResponse> done) mutable {
            const std::uint64_t id = impl->nextId++;
            impl->submit(std::make_unique<Transfer>(id, std::move(request), std::move(done)));
            return std::function<void()>([impl, id] { impl->cancel(id); });
        });
}

} // namespace lumora::net
