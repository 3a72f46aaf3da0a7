/*
 * Declares the service's CLI11 options and validates them into an Options. Whole-number options
 * parse through wholeNumber and --scale through scaleOf, each calling refuse with a message on bad
 * text. Checks that relate several options run in the final callback once all are read.
 * defaultDataDir chooses the audio folder from the environment when --data is not given.
 */
#include "options.hpp"

#include "base/command_line.hpp"

#include <cstdlib>
#include <sstream>

namespace lumora::demo {

namespace {

using command_line::refuse;

// Accepts only text that stoll parses completely. "12x" stops after 2 of 3 characters and an
// out-of-range number throws; both are refused like a value outside lo..hi, such as --port 70000.
long long wholeNumber(const std::string& option, const std::string& text, long long lo, long long hi) {
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || n < lo || n > hi)
        refuse(option + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" +
               text + "\"");
    return n;
}

// An option whose text becomes a whole number from lo to hi in `target`.
template <class T>
CLI::Option* addWholeNumber(CLI::App& app, const std::string& name, T& target, long long lo, long long hi,
                            const std::string& what) {
    // The callback copies name and bounds but holds target by reference, so `Options` must outlive
    // the parse.
    return app.add_option_function<std::string>(
        name, [=, &target](const std::string& text) { target = static_cast<T>(wholeNumber(name, text, lo, hi)); },
        what);
}

// Splits at commas and checks each part: "10,50" becomes {10, 50, 4}, and an empty part as in
// "10,,5" is refused by wholeNumber. The track count is multiplied in 64 bits because two parts of
// up to 100000 could overflow int.
std::vector<int> scaleOf(const std::string& text) {
    std::vector<int> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(int(wholeNumber("--scale", part, 0, 100000)));
    if (parts.size() < 2 || parts.size() > 3 || parts[0] < 1 || parts[1] < 1)
        refuse("--scale takes P,T or P,T,E: playlists and tracks from 1, spots from 0");
    if (parts.size() == 2) parts.push_back(4);
    if (std::int64_t(parts[0]) * parts[1] > 1000000) refuse("--scale: at most 1,000,000 tracks");
    return parts;
}

} // namespace

void defineOptions(CLI::App& app, Options& o) {
    app.description(
        "A demo backend for lumora-music on 127.0.0.1: the backend API with generated\n"
        "music, spots and spoken callings, and fault switches for tests. Prints\n"
        "\"api_url=URL\", then the credentials, and serves until SIGINT or SIGTERM.");
    command_line::setSynopsis(app, "[options]");
    addWholeNumber(app, "--port", o.port, 0, 65535, "port on 127.0.0.1; 0 picks a free one (default 0)")->type_name("PORT");
    app.add_option("--data", o.data,
                   "folder for the generated audio (default\n"
                   "$XDG_CACHE_HOME/lumora-demo-service or ~/.cache/...)")
        ->type_name("DIR");
    app.add_option("--catalogue", o.catalogue, "serve this catalogue (JSON) instead of the built-in one")
        ->type_name("FILE");
    app.add_option("--email", o.email, "e-mail of the built-in customer (default demo@lumora.example)")->type_name("EMAIL");
    app.add_option("--password", o.password,
                   "password of the built-in customer (default: generated\n"
                   "at start and printed as \"password=...\")")
        ->type_name("TEXT");
    app.add_option_function<std::string>(
           "--scale", [&o](const std::string& text) { o.scale = scaleOf(text); },
           "benchmark catalogue: P playlists of T tracks each and\n"
           "E spots (default 4); audio is made on first request")
        ->type_name("P,T[,E]");
    app.add_option("--jwt-secret", o.jwtSecret,
                   "secret of the tokens' HS256 signature (default: the\n"
                   "environment variable LUMORA_DEMO_JWT_SECRET, else a\n"
                   "random one at each start)")
        ->type_name("TEXT");
    // The upper bound is ten years in seconds, 315,360,000.
    addWholeNumber(app, "--token-ttl", o.tokenTtlSeconds, 1, 10LL * 365 * 24 * 3600,
                   "lifetime of a token (default 86400)")
        ->type_name("SECONDS");
    CLI::Option* pregenerate =
        app.add_flag_callback("--pregenerate", [&o] { o.pregenerate = true; },
                              "make every audio file before serving (default, except\nwith --scale)");
    // excludes makes --lazy together with --pregenerate a parse error; either alone sets
    // pregenerate explicitly.
    CLI::Option* lazy = app.add_flag_callback("--lazy", [&o] { o.pregenerate = false; },
                                              "make each audio file on its first request")
                              ->excludes(pregenerate);
    addWholeNumber(app, "--threads", o.threads, 4, 1024, "requests served at once (default 64)")->type_name("N");
    CLI::Option* log = app.add_flag("--log", o.log, "one line per request (method, path, status) on stderr");
    CLI::Option* dump = app.add_flag("--dump-catalogue", o.dumpCatalogue, "print the catalogue as JSON and exit");
    // With flag override disabled, these flags refuse a value such as --log=false.
    for (CLI::Option* flag : {pregenerate, lazy, log, dump}) flag->disable_flag_override();

    // Runs after every option is read, so checks that relate two options see final values whatever
    // order they were given in.
    app.final_callback([&o] {
        if (o.email && o.email->empty()) refuse("--email must not be empty");
        if (o.password && o.password->empty()) refuse("--password must not be empty");
        if (o.jwtSecret && o.jwtSecret->empty()) refuse("--jwt-secret must not be empty");
        if (o.catalogue && o.scale) refuse("--catalogue and --scale exclude each other");
        if (o.catalogue && (o.password || o.email))
            refuse("with --catalogue the credentials come from the catalogue (drop --email and --password)");
    });
}

std::filesystem::path defaultDataDir() {
    // Empty variables count as unset; with neither XDG_CACHE_HOME nor HOME the system's temporary
    // folder is used.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::filesystem::path(cache) / "lumora-demo-service";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache" / "lumora-demo-service";
    return std::filesystem::temp_directory_path() / "lumora-demo-service";
}

} // namespace lumora::demo
