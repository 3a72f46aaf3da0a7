/*
 * Wraps CLI11 so every program prints usage and ends the same way. A formatter puts the usage line
 * first, and parse() turns help requests and parse errors into exit statuses. refuse() raises a
 * validation error that parse() reports like any other.
 */
#include "base/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>

namespace lumora::command_line {
namespace {

class SynopsisFormatter : public CLI::Formatter {
public:
    explicit SynopsisFormatter(std::string synopsis) : synopsis_(std::move(synopsis)) {}

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        // An empty synopsis leaves just "usage: NAME", with no trailing space.
        std::string out = "usage: " + name + (synopsis_.empty() ? "" : " " + synopsis_) + "\n";
        if (!app->get_description().empty()) out += app->get_description() + "\n";
        return out + make_positionals(app) + make_groups(app, mode) + make_subcommands(app, mode) + make_footer(app);
    }

private:
    std::string synopsis_;
};

// "lumora-tool play" when the refusal came from within the subcommand play.
std::string commandName(const CLI::App& app) {
    std::string name = app.get_name();
    // Follows the first parsed subcommand at each level, so the name reaches the deepest command
    // the arguments chose.
    for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        name += " " + at->get_name();
    }
    return name;
}

} // namespace

void setSynopsis(CLI::App& app, std::string synopsis) {
    app.formatter(std::make_shared<SynopsisFormatter>(std::move(synopsis)));
}

std::optional<int> parse(CLI::App& app, std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << commandName(app) << ": " << e.what() << '\n' << app.help();
        return 2;
    }
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv) {
    // std::min(argc, 1) skips the program's name, and an argc of 0 gives an empty list instead of
    // a range before argv.
    return parse(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

void refuse(const std::string& message) { throw CLI::ValidationError(message); }

std::optional<std::uint64_t> parseWholeNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars refuses a sign or a leading blank, leaves end short on a trailing character or
    // fraction, and reports result_out_of_range above 2^64 - 1. The empty check makes "" fail
    // explicitly.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace lumora::command_line
