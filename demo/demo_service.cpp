#include "demo_service.hpp"

#include "byte_range.hpp"
#include "jwt.hpp"
#include "mp3_encoder.hpp"
#include "speech.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lumora::demo {

namespace {

using Clock = std::chrono::steady_clock;

// The largest "ms" accepted by the outage route: 24 × 3600 × 1000 = 86,400,000 ms, one day.
constexpr std::int64_t kLongestOutageMs = 24 * 3600 * 1000;

// Wall-clock seconds since the Unix epoch, used for the token's `iat` and `exp` claims and when
// tokens are verified.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An endpoint's answer before it is written. When `raw` is set it replaces the JSON body and is
// sent with `contentType`, which is otherwise JSON.
struct Answer {
    int status = 200;
    Json body = Json::object();
    std::optional<std::string> raw;  // a body that is not JSON (faults)
    std::string contentType = "application/json; charset=utf-8";
};

// Success shape: status 200 and {"data": data}. Other members such as `total` or `result` are
// added by the caller.
Answer ok(Json data) {
    Answer a;
    a.body["data"] = std::move(data);
    return a;
}

// Error shape: the given status and {"error": text}. Fault rules may still change both afterwards.
Answer failure(int status, const std::string& error) {
    Answer a;
    a.status = status;
    a.body["error"] = error;
    return a;
}

// The preferences answer carries its failure in `result` and `message`.
Answer preferencesFailure(int status, const std::string& text) {
    Answer a;
    a.status = status;
    a.body["result"] = false;
    a.body["message"] = text;
    a.body["error"] = text;
    return a;
}

// Percent-encodes every byte except ASCII letters, digits and "-_.~" (tested with isalnum), using
// uppercase hex. For example, "a b/ç" in UTF-8 becomes "a%20b%2F%C3%A7". This keeps an identifier
// as one path segment of a file URL.
std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High nibble, then low nibble: byte 0x2F gives "2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Reads a query parameter as a non-negative decimal integer. An absent parameter gives `fallback`;
// an empty value, a non-digit (a sign included) or more than 12 characters gives nullopt. With at
// most 12 digits, n stays below 10^12, well inside long long.
std::optional<long long> wholeParam(const httplib::Request& req, const char* key, long long fallback) {
    if (!req.has_param(key)) return fallback;
    std::string text = req.get_param_value(key);
    if (text.empty() || text.size() > 12) return std::nullopt;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// cpp-httplib parses the Range header into req.ranges and, after the handler,
// slices any answer by them without checking them against the body (0.11
// announces an end beyond the body in Content-Range). The service answers
// ranges itself (byte_range.cpp), so it empties that list before routing. The
// request object is not const where cpp-httplib creates it.
void dropLibraryRanges(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

// Served unchanged at /files/logo.svg.
const char* kLogo = R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
<rect width="256" height="256" rx="48" fill="#7C3AED"/>
<circle cx="128" cy="128" r="76" fill="none" stroke="#FFFFFF" stroke-width="14"/>
<path d="M112 88v66a18 18 0 1 1-12-17V96l56-12v52a18 18 0 1 1-12-17V100z" fill="#FFFFFF"/>
</svg>
)";

// A calling's metadata record and its MP3 bytes. The bytes are shared, so a stream in progress
// keeps them alive even after the calling is evicted from the map.
struct Calling {
    Json record;
    std::shared_ptr<const std::string> mp3;
};

} // namespace

bool isLoopbackAddress(const std::string& address) {
    std::string a = address;
    if (a.rfind("::ffff:", 0) == 0) a = a.substr(7);
    return a == "::1" || a.rfind("127.", 0) == 0;
}

struct DemoService::Impl {
    ServiceConfig config;
    httplib::Server server;
    // Recorded by the socket-options callback, so that start() and listenAgain() can call listen()
    // on it again with a larger backlog.
    socket_t listening = -1;  // the server's own socket, once bound
    std::thread thread;
    AudioStore audio;
    FaultBoard faults;
    // Zero until start() binds. listenAgain() binds this same port again after an outage.
    std::atomic<int> port{0};
    // Set once by stop(). It makes pause() give up, so delayed handlers and stalled streams return
    // instead of holding the server.
    std::atomic<bool> stopping{false};
    bool started = false;

    // The outage switch. One thread (the switcher) joins a listener that was
    // closed and listens again, so a request that begins an outage never waits
    // for its own connection to end. Guarded by switchMutex.
    mutable std::mutex switchMutex;
    std::condition_variable switchChanged;
    bool answering = true;         // the listener is open
    bool listenerRunning = false;  // `thread` still serves (or drains) connections
    std::optional<Clock::time_point> answerAt;  // when a closed listener opens again
    int reopenings = 0;            // attempts to listen again, made
    bool reopening = false;        // the switcher is binding again, with the mutex released
    bool closeAgain = false;       // asked to close meanwhile
    bool endSwitcher = false;
    std::thread switcher;
    std::atomic<bool> outage{false};  // stalls and delays give up, as a dead service's would

    // The catalogue is replaced as a whole under this mutex. Readers take a shared_ptr copy
    // through snapshot(), so a request keeps the catalogue it started with even if the control
    // route swaps it.
    mutable std::mutex catalogueMutex;
    std::shared_ptr<const Catalogue> catalogue;

    mutable std::mutex statsMutex;
    // Request counts per path since the last reset; `total` is their sum. Both are guarded by
    // statsMutex.
    std::map<std::string, int> counts;
    int total = 0;

    std::mutex callingsMutex;
    // `callings` and `callingOrder` change together under callingsMutex. The deque holds creation
    // order for paging and for evicting the oldest.
    std::map<std::string, Calling> callings;
    std::deque<std::string> callingOrder;
    // Combined with `startMs` to form ids of the form "call-<startMs>-<n>", so ids from different
    // runs of the process differ.
    std::atomic<int> callingCounter{0};
    const std::int64_t startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();

    // `config` is declared before `audio` and `catalogue`, so these initialisers read the moved-in
    // member rather than the moved-from parameter. Audio files live in dataDir/audio.
    explicit Impl(ServiceConfig c) : config(std::move(c)), audio(config.dataDir / "audio"), catalogue(config.catalogue) {}

    std::shared_ptr<const Catalogue> snapshot() const {
        std::lock_guard lock(catalogueMutex);
        return catalogue;
    }

    // The base URL given to clients: the loopback address and the bound port. It replaces
    // "{api_url}" in records and begins file and redirect URLs.
    std::string apiUrl() const { return "http://127.0.0.1:" + std::to_string(port.load()); }

    // Waits up to `ms`, giving up early when the service stops or `giveUp` says so.
    // False when the service is stopping.
    bool pause(int ms, const std::function<bool()>& giveUp = {}) {
        // Polls every 5 ms. It returns false as soon as the service stops or an outage begins, and
        // true when `giveUp` fires or the time runs out. With ms <= 0 there is no deadline, and
        // the loop ends only on stop, outage or `giveUp`.
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (ms <= 0 || Clock::now() < until) {
            if (stopping || outage) return false;
            if (giveUp && giveUp()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !stopping && !outage;
    }

    // ---- answers -------------------------------------------------------------

    static void write(httplib::Response& res, const Answer& a) {
        // The JSON body is serialised only here, so a fault rule applied earlier can still change
        // any member.
        res.status = a.status;
        if (a.raw) res.set_content(*a.raw, a.contentType.c_str());
        else res.set_content(a.body.dump(), a.contentType.c_str());
    }

    // A rule is applied in this order: status, where a status of 400 or more without `data` first
    // replaces the body with a generic error; then the data, error, result and message overrides;
    // then removal of the `omit` keys; then `unwrapData`, which lifts the members of an object
    // `data` to the top level, e.g. {"data":{"a":1}} becomes {"a":1}; finally a raw body, which
    // replaces everything with `contentType`.
    static void applyFault(const FaultRule& rule, Answer& a) {
        if (rule.status) {
            // An error status gets an error body of its own; other statuses keep the answer.
            if (*rule.status >= 400 && !rule.data) {
                a.body = Json::object();
                a.body["error"] = "Falha simulada (status " + std::to_string(*rule.status) + ")";
            }
            a.status = *rule.status;
        }
        if (rule.data) a.body["data"] = *rule.data;
        if (rule.error) a.body["error"] = *rule.error;
        if (rule.result) a.body["result"] = *rule.result;
        if (rule.message) a.body["message"] = *rule.message;
        for (const auto& key : rule.omit) a.body.erase(key);
        if (rule.unwrapData && a.body.contains("data") && a.body["data"].is_object()) {
            Json data = a.body["data"];
            a.body.erase("data");
            for (auto it = data.begin(); it != data.end(); ++it) a.body[it.key()] = it.value();
        }
        if (rule.body) {
            a.raw = *rule.body;
            a.contentType = rule.contentType;
        }
    }

    // The subject (customer identifier) of a valid bearer token, or a 401 answer.
    bool authorise(const httplib::Request& req, const Catalogue& cat, std::string& subject, Answer& refusal) {
        // A missing header reads as an empty string. The "Bearer " prefix is matched without
        // regard to letter case, and the token is everything after its seven characters.
        std::string header = req.get_header_value("Authorization");
        if (header.size() < 7 || strncasecmp(header.c_str(), "Bearer ", 7) != 0) {
            refusal = failure(401, "Token de acesso ausente");
            return false;
        }
        std::string reason;
        auto payload = verifyToken(config.jwtSecret, std::string_view(header).substr(7), nowSeconds(), &reason);
        if (!payload) {
            // Only the reason "expired" gets its own message; every other verification failure is
            // reported as an invalid token.
            refusal = failure(401, reason == "expired" ? "Token expirado" : "Token inválido");
            return false;
        }
        auto sub = payload->find("sub");
        // The subject must still name a customer in the current catalogue, so after a catalogue
        // swap, tokens issued for customers that are no longer listed are refused.
        if (sub == payload->end() || !sub->is_string() || !cat.customerById(sub->get<std::string>())) {
            refusal = failure(401, "Token inválido");
            return false;
        }
        subject = sub->get<std::string>();
        return true;
    }

    using ApiHandler = std::function<Answer(const httplib::Request&, const Catalogue&, const std::string& subject)>;

    httplib::Server::Handler api(bool needsToken, ApiHandler handler) {
        // The fault rule is taken before authorisation, so it applies to 401 answers too. If the
        // delay is cut short by stop or an outage, the handler returns without writing an answer.
        // The catalogue snapshot is taken once, and any exception from the endpoint becomes a 500
        // answer, which the rule may then rewrite.
        return [this, needsToken, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            auto rule = faults.take(req.method, req.path);
            if (rule && rule->delayMs > 0 && !pause(rule->delayMs)) return;
            auto cat = snapshot();
            Answer a;
            try {
                std::string subject;
                if (!needsToken || authorise(req, *cat, subject, a)) a = handler(req, *cat, subject);
            } catch (const std::exception&) {
                a = failure(500, "Erro interno do serviço de demonstração");
            }
            if (rule) applyFault(*rule, a);
            write(res, a);
        };
    }

    // ---- endpoints -----------------------------------------------------------

    Answer login(const httplib::Request& req, const Catalogue& cat) {
        // Parsing without exceptions marks bad JSON as discarded, so malformed input gets a 400
        // instead of reaching the exception handler.
        Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return failure(400, "Corpo da requisição inválido: JSON esperado");
        auto email = body.find("email");
        auto password = body.find("password");
        if (email == body.end() || password == body.end())
            return failure(400, "Campos obrigatórios ausentes: email e password");
        if (!email->is_string() || !password->is_string())
            return failure(400, "Os campos email e password devem ser textos");
        // The e-mail lookup ignores letter case. The password is compared with CRYPTO_memcmp only
        // after the lengths match, so the comparison time does not depend on where the bytes
        // differ. An unknown e-mail and a wrong password give the same 401.
        const CustomerEntry* customer = cat.customerByEmail(email->get<std::string>());
        const std::string& given = password->get_ref<const std::string&>();
        bool match = customer && customer->password.size() == given.size() &&
                     CRYPTO_memcmp(customer->password.data(), given.data(), given.size()) == 0;
        if (!match) return failure(401, "E-mail ou senha inválidos");
        Json claims = Json::object();
        std::int64_t now = nowSeconds();
        claims["sub"] = customer->id;
        claims["iat"] = now;
        // The expiry is counted from the same `now` as `iat`: with now = 1000 and a TTL of 3600,
        // exp = 4600.
        claims["exp"] = now + config.tokenTtlSeconds;
        return ok(signToken(config.jwtSecret, claims));
    }

    Answer customer(const httplib::Request& req, const Catalogue& cat, const std::string& subject) {
        // The id comes from the path. An unknown id gives 404 before the ownership check, which
        // gives 403 when the customer is not the token's subject.
        const CustomerEntry* c = cat.customerById(req.matches[1].str());
        if (!c) return failure(404, "Cliente não encontrado");
        if (c->id != subject) return failure(403, "Acesso negado a este cliente");
        return ok(withApiUrl(c->record, apiUrl()));
    }

    Answer preferences(const httplib::Request& req, const Catalogue& cat, const std::string& subject) {
        const CustomerEntry* c = cat.customerById(req.matches[1].str());
        if (!c) return preferencesFailure(404, "Cliente não encontrado");
        if (c->id != subject) return preferencesFailure(403, "Acesso negado a este cliente");
        // Adds `result: true` beside `data`, matching the `result`/`message` shape of
        // preferencesFailure.
        Answer a = ok(withApiUrl(c->preferences, apiUrl()));
        a.body["result"] = true;
        return a;
    }

    Answer playlistItems(const httplib::Request& req, const Catalogue& cat) {
        // Unlike the customer routes, this handler does not compare the playlist with the token's
        // subject; any valid token can read any playlist's items.
        const PlaylistEntry* p = cat.playlistById(req.matches[1].str());
        if (!p) return failure(404, "Playlist não encontrada");
        return ok(p->items);
    }

    std::optional<Json> callingRecord(const std::string& id) {
        std::lock_guard lock(callingsMutex);
        auto it = callings.find(id);
        if (it == callings.end()) return std::nullopt;
        return it->second.record;
    }

    Answer metadataPage(const httplib::Request& req, const Catalogue& cat) {
        // Callings are listed after the catalogue records, in creation order, and `total` counts
        // both. For offset 3 and limit 10, records 20 to 29 are returned; a page past the end is
        // empty but still carries `total`.
        auto offset = wholeParam(req, "offset", 1);
        auto limit = wholeParam(req, "limit", 10);
        if (!offset || !limit || *offset < 1 || *limit < 1 || *limit > 100)
            return failure(400, "offset deve ser um inteiro a partir de 1 e limit um inteiro de 1 a 100");
        std::vector<const Json*> records;
        for (const auto& m : cat.metadata()) records.push_back(&m.record);
        std::vector<Json> callingRecords;
        {
            std::lock_guard lock(callingsMutex);
            // Records are copied so the lock is held only briefly. `callingRecords` is filled
            // completely before any pointer to its elements is taken, so the pointers stay valid.
            // Every id in `callingOrder` is present in `callings`, because both are updated
            // together.
            for (const auto& id : callingOrder) callingRecords.push_back(callings[id].record);
        }
        for (const auto& r : callingRecords) records.push_back(&r);
        Json page = Json::array();
        // offset is the page number, from 1, of pages of `limit` records.
        long long first = (*offset - 1) * *limit;
        for (long long i = first; i < first + *limit && i < (long long)records.size(); ++i) page.push_back(*records[std::size_t(i)]);
        Answer a = ok(std::move(page));
        a.body["total"] = records.size();
        a.body["offset"] = *offset;
        a.body["limit"] = *limit;
        return a;
    }

    Answer metadata(const httplib::Request& req, const Catalogue& cat) {
        std::string id = req.matches[1].str();
        // The catalogue is searched first, so a catalogue entry hides a calling with the same id.
        if (const MetadataEntry* m = cat.metadataById(id)) return ok(m->record);
        if (auto record = callingRecord(id)) return ok(*record);
        return failure(404, "Metadata não encontrada");
    }

    std::string fileUrl(const std::string& id) const { return apiUrl() + "/files/" + percentEncode(id) + ".mp3"; }

    Answer download(const httplib::Request& req, const Catalogue& cat) {
        std::string id = req.matches[1].str();
        Json data = Json::object();
        if (const MetadataEntry* m = cat.metadataById(id)) {
            // URL precedence: the entry's own `downloadUrl` with "{api_url}" replaced; otherwise
            // the service's file URL when the entry has audio; otherwise `data` has no `url`.
            // Callings always get the file URL.
            if (m->downloadUrl) data["url"] = withApiUrl(*m->downloadUrl, apiUrl());
            else if (m->audio.kind != AudioKind::None) data["url"] = fileUrl(id);
            return ok(std::move(data));  // no url: the item cannot be downloaded
        }
        if (callingRecord(id)) {
            data["url"] = fileUrl(id);
            return ok(std::move(data));
        }
        return failure(404, "Metadata não encontrada");
    }

    Answer createCalling(const httplib::Request& req) {
        Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return failure(400, "Corpo da requisição inválido: JSON esperado");
        auto chunks = body.find("chunks");
        if (chunks == body.end()) return failure(400, "Campo obrigatório ausente: chunks");
        if (!chunks->is_array() || chunks->empty()) return failure(400, "chunks deve ser uma lista de textos não vazia");
        std::vector<std::string> texts;
        std::size_t length = 0;
        // `length` sums the byte sizes of all chunks, blank ones included, while only chunks with
        // a non-whitespace character are spoken. A request whose chunks are all blank is refused
        // before the 4000-byte limit is checked.
        for (const auto& c : *chunks) {
            if (!c.is_string()) return failure(400, "chunks deve ser uma lista de textos não vazia");
            const std::string& t = c.get_ref<const std::string&>();
            length += t.size();
            if (t.find_first_not_of(" \t\r\n") != std::string::npos) texts.push_back(t);
        }
        if (texts.empty()) return failure(400, "O texto da chamada está vazio");
        if (length > 4000) return failure(400, "O texto da chamada é longo demais (máximo de 4000 caracteres)");

        // Speech and encoding happen before callingsMutex is taken, so slow synthesis does not
        // block other lookups of callings.
        Pcm speech = speakPortuguese(texts);
        auto mp3 = std::make_shared<const std::string>(encodeMp3(speech, 64));
        std::string id = "call-" + std::to_string(startMs) + "-" + std::to_string(++callingCounter);
        Json record = Json::object();
        record["id"] = id;
        record["title"] = "Chamada";
        record["artist"] = "";
        // Rounded to hundredths of a second: 3.14159 s becomes 3.14.
        record["duration"] = std::round(speech.seconds() * 100.0) / 100.0;
        record["media_type"] = 1;
        {
            std::lock_guard lock(callingsMutex);
            callings[id] = Calling{record, mp3};
            callingOrder.push_back(id);
            // Callings live in memory; the oldest go when there are many.
            while (callingOrder.size() > 500) {
                callings.erase(callingOrder.front());
                callingOrder.pop_front();
            }
        }
        return ok(std::move(record));
    }

    // ---- audio files ---------------------------------------------------------

    void serveAudio(const httplib::Request& req, httplib::Response& res, const std::string& id,
                    const std::optional<FaultRule>& rule) {
        // A calling's in-memory MP3 is tried first. Otherwise the catalogue's audio file is
        // produced on demand by audio.ensure. An entry with no audio gives 404, and a generation
        // failure gives 500.
        std::shared_ptr<const std::string> memory;
        std::filesystem::path file;
        {
            std::lock_guard lock(callingsMutex);
            auto it = callings.find(id);
            if (it != callings.end()) memory = it->second.mp3;
        }
        if (!memory) {
            auto cat = snapshot();
            const MetadataEntry* m = cat->metadataById(id);
            if (!m || m->audio.kind == AudioKind::None) return write(res, failure(404, "Arquivo não encontrado"));
            try {
                file = audio.ensure(m->audio);
            } catch (const std::exception&) {
                return write(res, failure(500, "Não foi possível gerar o áudio"));
            }
        }
        std::uint64_t size = memory ? memory->size() : std::filesystem::file_size(file);

        res.set_header("Accept-Ranges", "bytes");
        ByteRange range = parseByteRange(req.get_header_value("Range"), size);
        if (range.kind == ByteRange::Kind::Unsatisfiable) {
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return write(res, failure(416, "Intervalo de bytes fora do arquivo"));
        }
        std::uint64_t first = 0, length = size;
        if (range.kind == ByteRange::Kind::Part) {
            first = range.first;
            length = range.last - range.first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                                "/" + std::to_string(size));
        } else {
            res.status = 200;
        }

        // State carried across the provider's repeated calls. It is held by shared_ptr because the
        // lambda is copied into the response, and it keeps the calling's bytes or the open file
        // alive until the body has been sent.
        struct Stream {
            std::shared_ptr<const std::string> memory;
            std::ifstream file;
            std::uint64_t first;
            std::optional<std::uint64_t> resetAfter, stallAfter;
            int stallMs = 0;
            bool stalled = false;
            std::vector<char> buffer;
        };
        auto s = std::make_shared<Stream>();
        s->memory = memory;
        if (!memory) s->file.open(file, std::ios::binary);
        s->first = first;
        if (rule) {
            s->resetAfter = rule->resetAfterBytes;
            s->stallAfter = rule->stallAfterBytes;
            s->stallMs = rule->stallMs;
        }
        s->buffer.resize(64 * 1024);
        res.set_content_provider(std::size_t(length), "audio/mpeg",
                                 [this, s](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
            // `offset` counts the bytes of this answer's body sent so far.
            if (s->resetAfter && offset >= *s->resetAfter) return false;  // closes the connection
            // The stall happens at most once per answer. It waits `stallMs` and ends early when
            // the client is no longer writable or the fault board's generation changes, as it does
            // when rules are added or cleared. A gone client, a stop or an outage ends the
            // connection.
            if (s->stallAfter && !s->stalled && offset >= *s->stallAfter) {
                s->stalled = true;
                auto generation = faults.generation();
                bool gone = false;
                if (!pause(s->stallMs, [&] {
                        gone = !sink.is_writable();
                        return gone || faults.generation() != generation;
                    }) || gone)
                    return false;
            }
            // Chunks are clipped so that the reset and stall points fall exactly on a chunk
            // boundary. For example, with stallAfter 100000 and offset 65536, n = min(65536,
            // 34464) = 34464.
            std::size_t n = std::min(left, s->buffer.size());
            if (s->resetAfter) n = std::min<std::size_t>(n, std::size_t(*s->resetAfter - offset));
            if (s->stallAfter && !s->stalled) n = std::min<std::size_t>(n, std::size_t(*s->stallAfter - offset));
            if (s->memory) {
                return sink.write(s->memory->data() + s->first + offset, n);
            }
            // Reads are positioned at the range start plus `offset`. A short read returns false,
            // which ends the answer early.
            s->file.seekg(std::streamoff(s->first + offset));
            s->file.read(s->buffer.data(), std::streamsize(n));
            if (std::size_t(s->file.gcount()) != n) return false;
            return sink.write(s->buffer.data(), n);
        });
    }

    void audioRoute(const httplib::Request& req, httplib::Response& res) {
        // A rule with `redirects` N sends the client to /redirect/N-1/..., and each hop lowers the
        // count until 0 serves the file: N = 3 gives three redirects. A rule with a status, body
        // or answer member replaces the audio with an answer built from an empty 200 {}. Any other
        // rule is passed on to serveAudio for its reset and stall points.
        auto rule = faults.take(req.method, req.path);
        if (rule && rule->delayMs > 0 && !pause(rule->delayMs)) return;
        std::string id = req.matches[1].str();
        if (rule && rule->redirects > 0) {
            res.set_redirect(apiUrl() + "/redirect/" + std::to_string(rule->redirects - 1) + "/files/" +
                                 percentEncode(id) + ".mp3",
                             302);
            return;
        }
        if (rule && (rule->status || rule->body || rule->data || rule->error || rule->message || rule->result)) {
            Answer a;
            applyFault(*rule, a);
            return write(res, a);
        }
        serveAudio(req, res, id, rule);
    }

    void redirectRoute(const httplib::Request& req, httplib::Response& res) {
        // The route's pattern allows one or two digits, so stoi receives a value from 0 to 99.
        int left = std::stoi(req.matches[1].str());
        std::string id = req.matches[2].str();
        if (left > 0) {
            res.set_redirect(apiUrl() + "/redirect/" + std::to_string(left - 1) + "/files/" + percentEncode(id) + ".mp3",
                             302);
            return;
        }
        // Served without a fault rule: the rule for this request was taken at the /files route,
        // before the first redirect.
        serveAudio(req, res, id, std::nullopt);
    }

    // ---- control -------------------------------------------------------------

    static Json parseBody(const httplib::Request& req) { return Json::parse(req.body, nullptr, false); }

    void registerControl() {
        // New rules are added to those already present. A FaultError becomes a 400 carrying its
        // message. Each fault route answers with the full current rule list.
        server.Post("/_control/faults", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = parseBody(req);
            if (body.is_discarded()) return write(res, failure(400, "JSON inválido"));
            try {
                faults.add(parseFaultRules(body));
            } catch (const FaultError& e) {
                return write(res, failure(400, e.what()));
            }
            write(res, ok(faults.list()));
        });
        server.Get("/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
            write(res, ok(faults.list()));
        });
        server.Delete("/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
            faults.clear();
            write(res, ok(faults.list()));
        });
        server.Get("/_control/stats", [this](const httplib::Request&, httplib::Response& res) {
            write(res, ok(stats()));
        });
        server.Delete("/_control/stats", [this](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard lock(statsMutex);
                counts.clear();
                total = 0;
            }
            write(res, ok(stats()));
        });
        server.Post("/_control/outage", [this](const httplib::Request& req, httplib::Response& res) {
            const Json body = parseBody(req);
            // A body that is not an object, or an "ms" that is missing, not an integer or outside
            // 1 to one day, gives 400 before anything is closed.
            const Json ms = body.is_object() ? body.value("ms", Json()) : Json();
            if (!ms.is_number_integer() || ms.get<std::int64_t>() < 1 || ms.get<std::int64_t>() > kLongestOutageMs)
                return write(res, failure(400, "\"ms\" deve ser um número inteiro de 1 a " + std::to_string(kLongestOutageMs)));
            // Answered on this connection; from now on connections are refused.
            closeListener(Clock::now() + std::chrono::milliseconds(ms.get<std::int64_t>()));
            write(res, ok(Json{{"ms", ms}}));
        });
        server.Post("/_control/catalogue", [this](const httplib::Request& req, httplib::Response& res) {
            Json body = parseBody(req);
            if (body.is_discarded()) return write(res, failure(400, "JSON inválido"));
            try {
                // The new catalogue is fully built and checked before the lock is taken, so a
                // CatalogueError leaves the current catalogue in place. The summary reports the
                // sizes of the new one.
                auto next = std::make_shared<const Catalogue>(Catalogue::fromJson(body));
                Json summary = Json::object();
                summary["customers"] = next->customers().size();
                summary["playlists"] = next->playlists().size();
                summary["metadata"] = next->metadata().size();
                std::lock_guard lock(catalogueMutex);
                catalogue = std::move(next);
                write(res, ok(std::move(summary)));
            } catch (const CatalogueError& e) {
                write(res, failure(400, e.what()));
            }
        });
    }

    // ---- the outage switch ------------------------------------------------------

    // Closes the listener at once (new connections are refused); it opens again
    // at `until`, or never if none. Nothing when it is closed already, except a
    // new time to open.
    void closeListener(std::optional<Clock::time_point> until) {
        // There are three cases. An open listener is closed now. One being reopened by the
        // switcher is flagged so the switcher closes it right after. One already closed only gets
        // the new time to open. The notify wakes the switcher so it can recompute its wait.
        std::lock_guard lock(switchMutex);
        answerAt = until;
        if (answering) close();
        else if (reopening) closeAgain = true;
        switchChanged.notify_all();
    }

    void close() {
        // Called with switchMutex held. `outage` makes the pre-routing handler answer 503 on kept
        // connections and makes pause() give up. server.stop() ends the listening loop, and the
        // switcher later joins `thread`.
        answering = false;
        outage = true;
        server.stop();
    }

    // Binds the same port again and serves; false when the port was taken meanwhile.
    bool listenAgain() {
        // Binds the loopback address on the port used before. Failure means another process took
        // the port while it was closed.
        if (!server.bind_to_port("127.0.0.1", port)) return false;
        ::listen(listening, SOMAXCONN);
        // Cleared before the listener thread starts, so the first requests on the new listener are
        // not refused as outage leftovers.
        outage = false;
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    void switchLoop() {
        // Cases are checked in this order. A closed listener whose thread still runs is joined
        // first; this must happen before reopening, because assigning a new std::thread to a
        // joinable `thread` would terminate the process. A due reopening is done next. Otherwise
        // the loop waits until the reopening time or until it is notified.
        std::unique_lock lock(switchMutex);
        while (!endSwitcher) {
            if (!answering && listenerRunning) {
                lock.unlock();
                thread.join();  // every connection has ended
                lock.lock();
                listenerRunning = false;
                switchChanged.notify_all();
            } else if (!answering && answerAt && Clock::now() >= *answerAt) {
                answerAt.reset();
                reopening = true;
                lock.unlock();
                const bool ok = listenAgain();
                lock.lock();
                reopening = false;
                // `reopenings` is raised whether or not the bind succeeded, so answerAgain() wakes
                // either way and reads `answering` for the result.
                answering = listenerRunning = ok;
                ++reopenings;
                if (!ok) std::fprintf(stderr, "lumora-demo-service: port %d taken during the outage; not answering\n", port.load());
                // Applies a close that was asked for while the mutex was released during
                // listenAgain().
                if (std::exchange(closeAgain, false) && ok) close();
                switchChanged.notify_all();
            } else if (!answering && answerAt) {
                switchChanged.wait_until(lock, *answerAt);
            } else {
                switchChanged.wait(lock);
            }
        }
    }

    // Shape: {"total": n, "paths": {path: count}}. The map is copied under statsMutex.
    Json stats() const {
        std::lock_guard lock(statsMutex);
        Json paths = Json::object();
        for (const auto& [path, n] : counts) paths[path] = n;
        Json out = Json::object();
        out["total"] = total;
        out["paths"] = std::move(paths);
        return out;
    }

    void registerRoutes() {
        // The library calls this to create its task queue; the pool has `httpThreads` workers.
        server.new_task_queue = [n = config.httpThreads] { return new httplib::ThreadPool(std::size_t(n)); };
        server.set_payload_max_length(16 * 1024 * 1024);
        server.set_tcp_nodelay(true);
        server.set_keep_alive_timeout(1);  // idle connections hold stop() for at most this long
        // Keeps the library's default options and records the socket, so listen() can be called on
        // it again.
        server.set_socket_options([this](socket_t socket) {
            httplib::default_socket_options(socket);
            listening = socket;
        });

        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            dropLibraryRanges(req);
            // Control paths skip both the outage refusal and the request counts, so they answer
            // even on kept connections during an outage and do not appear in stats. Other requests
            // are counted before routing, unknown routes included.
            if (req.path == "/_control" || req.path.rfind("/_control/", 0) == 0) {
                if (!isLoopbackAddress(req.remote_addr)) {
                    write(res, failure(403, "O controle só atende a endereços locais"));
                    return httplib::Server::HandlerResponse::Handled;
                }
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (outage) {
                // A connection kept from before the outage, while it drains.
                write(res, failure(503, "Serviço fora do ar (simulado)"));
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            std::lock_guard lock(statsMutex);
            ++counts[req.path];
            ++total;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // A body already written, such as the audio route's 416, is kept. Otherwise a JSON
            // error is filled in, with a route-not-found text for 404.
            if (!res.body.empty()) return;
            write(res, failure(res.status, res.status == 404 ? "Rota não encontrada"
                                                             : "Requisição recusada (status " + std::to_string(res.status) + ")"));
        });
        // Exceptions raised outside the `api` wrapper, such as in audio routes, end here as a JSON
        // 500.
        server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            write(res, failure(500, "Erro interno do serviço de demonstração"));
        });
        if (config.requestLog) {
            server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
                config.requestLog(req.method + " " + req.path + " " + std::to_string(res.status));
            });
        }

        // Login is the only API route that needs no token.
        server.Post("/customer/login", api(false, [this](const httplib::Request& req, const Catalogue& cat,
                                                         const std::string&) { return login(req, cat); }));
        server.Get(R"(/customer/([^/]+))", api(true, [this](const httplib::Request& req, const Catalogue& cat,
                                                            const std::string& sub) { return customer(req, cat, sub); }));
        server.Get(R"(/customer-preferences/customer/([^/]+))",
                   api(true, [this](const httplib::Request& req, const Catalogue& cat, const std::string& sub) {
                       return preferences(req, cat, sub);
                   }));
        server.Get(R"(/playlist-item/playlist/([^/]+))",
                   api(true, [this](const httplib::Request& req, const Catalogue& cat, const std::string&) {
                       return playlistItems(req, cat);
                   }));
        server.Get("/metadata", api(true, [this](const httplib::Request& req, const Catalogue& cat,
                                                 const std::string&) { return metadataPage(req, cat); }));
        // Registered under GET, so it does not clash with POST /metadata/calling. `[^/]+` cannot
        // match "download/x", so the order of these two GET routes does not matter.
        server.Get(R"(/metadata/download/([^/]+))",
                   api(true, [this](const httplib::Request& req, const Catalogue& cat, const std::string&) {
                       return download(req, cat);
                   }));
        server.Get(R"(/metadata/([^/]+))", api(true, [this](const httplib::Request& req, const Catalogue& cat,
                                                            const std::string&) { return metadata(req, cat); }));
        server.Post("/metadata/calling", api(true, [this](const httplib::Request& req, const Catalogue&,
                                                          const std::string&) { return createCalling(req); }));

        server.Get("/files/logo.svg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kLogo, "image/svg+xml");
        });
        // `(.+)` allows slashes inside the id, matching the percent-decoded path the library
        // routes on.
        server.Get(R"(/files/(.+)\.mp3)",
                   [this](const httplib::Request& req, httplib::Response& res) { audioRoute(req, res); });
        server.Get(R"(/redirect/(\d{1,2})/files/(.+)\.mp3)",
                   [this](const httplib::Request& req, httplib::Response& res) { redirectRoute(req, res); });
        registerControl();
    }
};

DemoService::DemoService(ServiceConfig config) {
    // All three are checked before Impl is built, so a service never exists without a catalogue, a
    // secret or a data folder.
    if (!config.catalogue) throw std::invalid_argument("the demo service needs a catalogue");
    if (config.jwtSecret.empty()) throw std::invalid_argument("the demo service needs a JWT secret");
    if (config.dataDir.empty()) throw std::invalid_argument("the demo service needs a data folder");
    impl_ = std::make_unique<Impl>(std::move(config));
    // Routes are registered once here; nothing is bound until start().
    impl_->registerRoutes();
}

// Stops the threads before Impl is destroyed; stop() tolerates being called again after an
// explicit stop.
DemoService::~DemoService() { stop(); }

void DemoService::start() {
    Impl& d = *impl_;
    if (d.started) throw std::logic_error("the demo service is already started");
    // With port 0, bind_to_any_port picks a free port and returns it, or -1 on failure.
    int port = d.config.port == 0 ? d.server.bind_to_any_port("127.0.0.1")
                                  : (d.server.bind_to_port("127.0.0.1", d.config.port) ? d.config.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(d.config.port) +
                                 " (is the port in use?)");
    // The library listens with a backlog of 5: a client opening a dozen
    // connections at once would see some dropped, each then retried a second later.
    ::listen(d.listening, SOMAXCONN);
    d.port = port;
    // `started` stays true even if pregeneration then throws, so a service cannot be started
    // twice.
    d.started = true;
    if (d.config.pregenerate) {
        try {
            d.audio.pregenerate(d.snapshot()->audioRecipes(), d.config.encodeThreads);
        } catch (...) {
            // The listener thread has not started yet; the bound server is stopped before the
            // error is passed on.
            d.server.stop();
            throw;
        }
    }
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    // cpp-httplib's stop() does nothing until the listening loop runs; wait for
    // it, so that a stop() right after start() cannot be lost.
    while (!d.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d.listenerRunning = true;
    // The switcher starts only once the listener runs, so its first check sees `listenerRunning`
    // set.
    d.switcher = std::thread([&d] { d.switchLoop(); });
}

void DemoService::stop() {
    Impl& d = *impl_;
    // Set first, so that delayed handlers and stalled streams give up before the joins below.
    d.stopping = true;
    if (d.switcher.joinable()) {
        {
            std::lock_guard lock(d.switchMutex);
            d.endSwitcher = true;
            d.switchChanged.notify_all();
        }
        // The switcher is ended before server.stop(), so it cannot reopen a listener while the
        // service is stopping.
        d.switcher.join();
    }
    d.server.stop();
    // The joinable checks let stop() run more than once, and before start().
    if (d.thread.joinable()) d.thread.join();
}

void DemoService::stopAnswering() {
    Impl& d = *impl_;
    // Closes with no time to reopen, then waits until the switcher has joined the listener thread,
    // so every connection has ended on return, or until stop() ends the switcher.
    d.closeListener(std::nullopt);
    std::unique_lock lock(d.switchMutex);
    d.switchChanged.wait(lock, [&d] { return !d.listenerRunning || d.endSwitcher; });
}

void DemoService::answerAgain() {
    Impl& d = *impl_;
    std::unique_lock lock(d.switchMutex);
    // Does nothing when already answering. Otherwise it makes the reopening due now and waits for
    // one more attempt to be counted.
    if (d.answering) return;
    d.answerAt = Clock::now();
    d.switchChanged.notify_all();
    const int before = d.reopenings;
    d.switchChanged.wait(lock, [&d, before] { return d.reopenings != before || d.endSwitcher; });
    // The attempt failed because the port was taken during the outage; the service stays closed.
    if (!d.answering) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(d.port) + " again");
}

bool DemoService::answering() const {
    std::lock_guard lock(impl_->switchMutex);
    return impl_->answering;
}

int DemoService::port() const { return impl_->port; }
std::string DemoService::apiUrl() const { return impl_->apiUrl(); }
AudioStore& DemoService::audio() { return impl_->audio; }
FaultBoard& DemoService::faults() { return impl_->faults; }
Json DemoService::stats() const { return impl_->stats(); }
// Returns the same snapshot handlers use, so a caller keeps its catalogue even if it is replaced
// later.
std::shared_ptr<const Catalogue> DemoService::catalogue() const { return impl_->snapshot(); }

void DemoService::setCatalogue(std::shared_ptr<const Catalogue> catalogue) {
    // A null catalogue is refused, because every handler dereferences the snapshot. Requests
    // already running keep the previous catalogue.
    if (!catalogue) throw std::invalid_argument("no catalogue");
    std::lock_guard lock(impl_->catalogueMutex);
    impl_->catalogue = std::move(catalogue);
}

} // namespace lumora::demo
