#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

using namespace lumora;

namespace {

std::string nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

} // namespace

TEST(BoundedJson, RefusesTextsTooDeepOrTooLargeBeforeParsing) {
    const JsonLimits limits{200, 4};
    const struct {
        std::string text;
        bool parsed;
        bool overLimit;
    } cases[] = {
        {nested(4), true, false},
        {nested(5), false, true},
        {R"({"a":{"b":[{"c":1}]}})", true, false},
        {R"({"a":{"b":[{"c":[]}]}})", false, true},
        {R"([[[],[],[[]]]])", true, false},                   // depth is nesting, not the count of brackets
        {R"(["[[[[[[", "{{{{{{"])", true, false},             // brackets inside strings do not count
        {R"(["\"[[[[[[\\", [[["\\\"{{{{{"]]]])", true, false},  // nor after escaped quotes and backslashes
        {R"(["\\"[[[[[1]]]]])", false, true},                   // the string ends at the second quote
        {"\"" + std::string(197, 'x') + "\"", true, false},    // 199 bytes
        {"\"" + std::string(199, 'x') + "\"", false, true},    // 201 bytes
        {"[1,", false, false},                                  // not JSON: refused by the parser
        {"]]]][[[[1]]]]", false, false},
        {"", false, false},
        {nested(20'000), false, true},
    };
    for (const auto& c : cases) {
        bool overLimit = !c.overLimit;
        const auto j = parseBoundedJson(c.text, c.text.size() > 1000 ? JsonLimits{100'000, 4} : limits, &overLimit);
        EXPECT_EQ(!j.is_discarded(), c.parsed) << c.text.substr(0, 60);
        EXPECT_EQ(overLimit, c.overLimit) << c.text.substr(0, 60);
    }
}

TEST(BoundedJson, ReadsBytesThatAreNotUtf8AsReplacementCharacters) {
    const auto j = parseBoundedJson<nlohmann::ordered_json>("{\"name\":\"M\xFAsica\",\"z\":1,\"a\":2}", JsonLimits{1000});
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["name"], "M\xEF\xBF\xBDsica");
    EXPECT_EQ(j.begin().key(), "name");  // member order kept by the ordered kind
    EXPECT_EQ(j.back(), 2);
}
