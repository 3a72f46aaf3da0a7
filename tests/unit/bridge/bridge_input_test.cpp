// Request texts from the view are read within limits: a request nested
// thousands of levels deep, or larger than any call needs, is refused as a
// request that is no JSON object before anything copies or prints it.
#include "bridge/action_table.hpp"

#include "base/run_sync.hpp"

#include <gtest/gtest.h>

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
