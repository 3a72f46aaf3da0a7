#include "bridge/action_table.hpp"

#include "base/bounded_json.hpp"
#include "base/logger.hpp"

namespace lumora::bridge {

void ActionTable::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
    table_.add(std::move(name), std::move(args), std::move(handler));
}

const ActionTable::Handler& ActionTable::check(const std::string& name, const Json& args) const {
    return table_.check(name, args);
}

// A request holds a call name and a few short arguments; anything larger or
// deeper is refused unread, as a request that is no JSON object.
constexpr JsonLimits kRequestLimits{64 * 1024, 64};

Task<std::string> ActionTable::answer(std::string requestText) const {
    Json reply = Json::object();
    std::string name;
    std::string error;
    const Json request = parseBoundedJson<Json>(requestText, kRequestLimits);
    if (request.is_object()) reply["id"] = request.value("id", Json());
    try {
        if (!request.is_object()) throw CallRefused("a request must be a JSON object");
        const auto call = request.find("call");
        if (call == request.end() || !call->is_string()) throw CallRefused("a request needs a call name");
        name = call->get<std::string>();
        const Json args = request.value("args", Json::object());
        const Handler& handler = check(name, args);
        reply["ok"] = co_await handler(args);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        reply["error"] = error;
        // The view shows the few failures meant for the operator and drops the
        // rest: the log keeps every one. Arguments stay out of it (a password).
        log::warn("bridge", "The call " + (name.empty() ? std::string("without a name") : name) + " failed", error);
    }
    co_return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace lumora::bridge
