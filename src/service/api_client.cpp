/*
 * Sends the service's JSON operations over HTTP and turns each answer into a Json value or an
 * ApiError. Each endpoint wrapper builds an Operation and awaits send(). send() attaches the
 * stored token, maps transport failures, checks the status and the success rule, then returns the
 * body, its data member, or either one. Identifiers placed into paths go through pathSegment so
 * that each stays one segment. A 401 on any request other than the login also emits unauthorized_.
 */
#include "service/api_client.hpp"

#include "base/utf8.hpp"

#include <cctype>

namespace lumora::service {
namespace {

// Used for the "result" flag. false, 0, NaN, an empty string and null are false; any object or
// array is true, even an empty one.
bool isTruthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        const double d = v.get<double>();
        return d == d && d != 0;  // NaN and 0 are false
    }
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return v.is_object() || v.is_array();
}

// The service's own failure text under `key`, if it sent a non-empty one.
std::optional<std::string> serviceText(const Json& body, std::string_view key) {
    const Json* m = member(body, key);
    // A missing, non-string or empty member yields nothing, so the caller's fallback text is used.
    if (!m || !m->is_string() || m->get_ref<const std::string&>().empty()) return std::nullopt;
    return m->get<std::string>();
}

} // namespace

ApiClient::ApiClient(Executor& loop, net::HttpTransport& http, std::string apiUrl, LocalStore& store, ApiLimits limits)
    : loop_(loop), http_(http), apiUrl_(std::move(apiUrl)), store_(store), limits_(limits) {}

std::string ApiClient::joinUrl(const std::string& base, const std::string& path) {
    std::string_view b = base, p = path;
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return std::string(b) + "/" + std::string(p);
}

std::string ApiClient::pathSegment(const std::string& id) {
    // An id made only of dots, such as "." or "..", is fully percent-encoded so that it cannot act
    // as a relative path step. Dots inside other ids are kept.
    const bool onlyDots = !id.empty() && id.find_first_not_of('.') == std::string::npos;
    std::string out;
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !onlyDots)) {
            out += static_cast<char>(c);
        } else {
            // Every other byte, UTF-8 bytes included, becomes %XX in uppercase hex: a space gives
            // %20 and "/" gives %2F.
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Task<Json> ApiClient::send(Operation op) {
    net::HttpRequest request;
    request.method = op.method;
    request.url = joinUrl(apiUrl_, op.path);
    request.headers.push_back("Accept: application/json, text/plain, */*");
    // Content-Type is sent only when there is a body.
    if (op.body) {
        request.headers.push_back("Content-Type: application/json");
        request.body = op.body->dump();
    }
    // Read now: a token stored by the login is used by the very next request.
    if (const auto token = store_.get(kTokenKey); token && !token->empty())
        request.headers.push_back("Authorization: Bearer " + *token);
    request.connectTimeoutMs = limits_.connectTimeoutMs;
    request.timeoutMs = limits_.timeoutMs;
    // The body limit is the same kServiceAnswerLimits that the JSON parse below enforces.
    request.maxBodyBytes = kServiceAnswerLimits.maxBytes;

    net::HttpResponse response;
    try {
        response = co_await http_.fetch(loop_, std::move(request));
    } catch (const net::HttpBodyTooLarge&) {
        throw ApiError(op.fallback);  // as an answer too large to read
    } catch (const net::HttpError&) {
        // Every other transport failure becomes one Unreachable error with no status.
        throw ApiError("Network Error", std::nullopt, ApiError::Reach::Unreachable);
    }

    // The service refused the token; what that ends is the session's affair.
    if (response.status == 401 && !op.isLogin) unauthorized_.emit();
    // Any status outside 2xx, 401 included, throws here without the body being read.
    if (response.status < 200 || response.status > 299)
        throw ApiError("Request failed with status code " + std::to_string(response.status), response.status);

    // A body that is not JSON stays text, where no member is found; one too
    // large or too deep to read fails the request.
    bool overLimit = false;
    // A body that is not JSON comes back discarded rather than throwing, so the steps below fall
    // back to the fallback text or the raw body.
    const Json body = parseBoundedJson<Json>(response.body, kServiceAnswerLimits, &overLimit);
    if (overLimit) throw ApiError(op.fallback);
    // Status200 operations need exactly 200, so 201 or 204 fail. Other operations need a truthy
    // "result" member in an object body.
    const bool ok = op.success == Success::Status200 ? response.status == 200 : isTruthy(body.is_object() ? body.value("result", Json()) : Json());
    if (!ok) {
        // ResultFlag answers carry their failure text in "message"; the others carry it in
        // "error".
        const auto text = serviceText(body, op.success == Success::ResultFlag ? "message" : "error");
        throw ApiError(text.value_or(op.fallback));
    }
    switch (op.payload) {
    // A body that is not JSON is returned as a JSON string of its text after toValidUtf8.
    case Payload::Body: co_return body.is_discarded() ? Json(toValidUtf8(response.body)) : body;
    case Payload::Data: {
        const Json* data = member(body, "data");
        // A missing data member yields a null Json, not an error.
        co_return data ? *data : Json();
    }
    case Payload::DataOrBody: {
        const Json* data = member(body, "data");
        // A data member that is null counts as absent, so the whole body is returned instead.
        if (data && !data->is_null()) co_return *data;
        co_return body.is_discarded() ? Json(toValidUtf8(response.body)) : body;
    }
    }
    co_return Json();
}

Task<Json> ApiClient::CustomerApi::login(std::string email, std::string password) {
    Json body = Json::object();
    body["email"] = std::move(email);
    body["password"] = std::move(password);
    ApiClient::Operation op{"POST", "customer/login", std::move(body), Success::Status200, Payload::Data,
                                 "Erro ao fazer login", true};
    co_return co_await api.send(std::move(op));
}

Task<Json> ApiClient::CustomerApi::getById(std::string id) {
    ApiClient::Operation op{"GET", "customer/" + pathSegment(id), std::nullopt, Success::Status200, Payload::Data,
                                 "Erro ao buscar cliente"};
    co_return co_await api.send(std::move(op));
}

Task<Json> ApiClient::CustomerPreferencesApi::getByCustomerId(std::string id) {
    ApiClient::Operation op{"GET", "customer-preferences/customer/" + pathSegment(id), std::nullopt,
                                 Success::ResultFlag, Payload::Data, "Erro ao buscar preferências do cliente"};
    co_return co_await api.send(std::move(op));
}

Task<Json> ApiClient::PlaylistItemApi::getItemsByPlaylistId(std::string id) {
    ApiClient::Operation op{"GET", "playlist-item/playlist/" + pathSegment(id), std::nullopt, Success::Status200,
                                 Payload::Data, "Erro ao buscar itens da playlist"};
    co_return co_await api.send(std::move(op));
}

Task<Json> ApiClient::MetadataApi::getAll(long long offset) {
    // Each page holds 10 entries. Payload::Body returns the whole answer, so members other than
    // data also reach the caller.
    ApiClient::Operation op{"GET", "metadata?offset=" + std::to_string(offset) + "&limit=10", std::nullopt,
                                 Success::Status200, Payload::Body, "Erro ao buscar metadata"};
    co_return co_await api.send(std::move(op));
}

Task<Json> ApiClient::MetadataApi::getById(std::string id) {
    ApiClient::Operation op{"GET", "metadata/" + pathSegment(id), std::nullopt, Success::Status200,
                                 Payload::DataOrBody, "Erro ao buscar metadata"};
    co_return co_await api.send(std::move(op));
}

Task<Json> ApiClient::MetadataApi::getDownloadById(std::string id) {
    ApiClient::Operation op{"GET", "metadata/download/" + pathSegment(id), std::nullopt, Success::Status200,
                                 Payload::DataOrBody, "Erro ao buscar metadata"};
    co_return co_await api.send(std::move(op));
}

Task<Json> ApiClient::MetadataApi::createCalling(std::vector<std::string> chunks) {
    Json body = Json::object();
    // The chunks become a JSON array of strings under "chunks".
    body["chunks"] = std::move(chunks);
    ApiClient::Operation op{"POST", "metadata/calling", std::move(body), Success::Status200, Payload::DataOrBody,
                                 "Erro ao criar chamada"};
    co_return co_await api.send(std::move(op));
}

} // namespace lumora::service
