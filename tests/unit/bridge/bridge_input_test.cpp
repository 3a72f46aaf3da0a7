// Request texts from the view are read within limits: a request nested
// thousands of levels deep, or larger than any call needs, is refused as a
// request that is no JSON object before anything copies or prints it. Every
// failed call is logged.
#include "bridge/action_table.hpp"

#include "base/logger.hpp"
#include "base/run_sync.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::bridge;

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(BridgeInput, RequestsTooDeepOrTooLargeAreRefusedAndTheTableGoesOn) {
    RunLoop loop;
    ActionTable table;
    int handled = 0;
    table.add("calling.announce", {{"text", ArgType::String}}, [&](const Json& args) -> Task<Json> {
        ++handled;
        co_return args["text"].get<std::string>().size();
    });
    const std::string refused = R"({"error":"a request must be a JSON object"})";
    const struct {
        std::string request;
        std::string answer;
    } cases[] = {
        {R"({"id":1,"call":"calling.announce","args":{"text":")" + std::string(60'000, 'a') + R"("}})",
         R"({"id":1,"ok":60000})"},
        {R"({"id":2,"call":"calling.announce","args":{"text":")" + std::string(70'000, 'a') + R"("}})", refused},
        {nested(20'000), refused},  // 40 KB
        {R"({"id":3,"call":"calling.announce","args":{"text":"x","extra":)" + nested(20'000) + "}}", refused},
        {R"({"id":4,"call":"calling.announce","args":{"text":")" + std::string(100, '[') + R"("}})",
         R"({"id":4,"ok":100})"},  // brackets in a text are only characters
        {R"({"id":5,"call":"calling.announce","args":{"text":"ok"}})", R"({"id":5,"ok":2})"},
    };
    for (const auto& c : cases) EXPECT_EQ(runSync(loop, table.answer(c.request), 5000), c.answer) << c.request.substr(0, 80);
    EXPECT_EQ(handled, 3);
}

// The view drops most failed calls: the log keeps each one, by name and
// error, and never the arguments.
TEST(BridgeInput, EveryFailedCallIsLoggedWithoutItsArguments) {
    std::vector<std::string> lines;
    log::setDevelopment(true);
    log::setSink([&](log::Level, const std::string& line) { lines.push_back(line); });
    RunLoop loop;
    ActionTable table;
    table.add("session.login", {{"email", ArgType::String}, {"password", ArgType::String}},
              [](const Json&) -> Task<Json> {
                  throw std::runtime_error("Network Error");
                  co_return nullptr;
              });
    table.add("player.skip", {}, [](const Json&) -> Task<Json> { co_return nullptr; });
    for (const char* request : {
             R"({"id":1,"call":"session.login","args":{"email":"a@b.c","password":"secret-pass"}})",
             R"({"id":2,"call":"player.skip","args":[]})",
             R"({"id":3,"call":"player.fly"})",
             R"({"id":4})",
             R"({"id":5,"call":"player.skip"})",
         })
        runSync(loop, table.answer(request), 5000);
    log::setSink({});
    log::setDevelopment(false);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[WARN] [bridge] The call session.login failed Network Error",
                         "[WARN] [bridge] The call player.skip failed args must be an object",
                         "[WARN] [bridge] The call player.fly failed unknown call player.fly",
                         "[WARN] [bridge] The call without a name failed a request needs a call name",
                     }));
}
