#include "options.hpp"

#include <cstdlib>
#include <sstream>

namespace lumora::demo {

namespace {

long long wholeNumber(const std::string& option, const std::string& text, long long lo, long long hi) {
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || n < lo || n > hi)
        throw OptionError(option + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                          ", not \"" + text + "\"");
    return n;
}

} // namespace

const char* usageText() {
    return R"(Usage: lumora-demo-service [options]

A demo backend for lumora-music on 127.0.0.1: the backend API with generated
music, spots and spoken callings, and fault switches for tests. Prints
"api_url=URL", then the credentials, and serves until SIGINT or SIGTERM.

  --port PORT          port on 127.0.0.1; 0 picks a free one (default 0)
  --data DIR           folder for the generated audio (default
                       $XDG_CACHE_HOME/lumora-demo-service or ~/.cache/...)
  --catalogue FILE     serve this catalogue (JSON) instead of the built-in one
  --email EMAIL        e-mail of the built-in customer (default demo@lumora.example)
  --password TEXT      password of the built-in customer (default: generated
                       at start and printed as "password=...")
  --scale P,T[,E]      benchmark catalogue: P playlists of T tracks each and
                       E spots (default 4); audio is made on first request
  --jwt-secret TEXT    secret of the tokens' HS256 signature (default: the
                       environment variable LUMORA_DEMO_JWT_SECRET, else a
                       random one at each start)
  --token-ttl SECONDS  lifetime of a token (default 86400)
  --pregenerate        make every audio file before serving (default, except
                       with --scale)
  --lazy               make each audio file on its first request
  --threads N          requests served at once (default 64)
  --log                one line per request (method, path, status) on stderr
  --dump-catalogue     print the catalogue as JSON and exit
  --help               this text
)";
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            auto eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw OptionError(arg + " needs a value");
            return args[++i];
        };
        auto flag = [&] {
            if (inlineValue) throw OptionError(arg + " takes no value");
        };
        if (arg == "--port") o.port = int(wholeNumber(arg, value(), 0, 65535));
        else if (arg == "--data") o.data = value();
        else if (arg == "--catalogue") o.catalogue = value();
        else if (arg == "--email") o.email = value();
        else if (arg == "--password") o.password = value();
        else if (arg == "--jwt-secret") o.jwtSecret = value();
        else if (arg == "--token-ttl") o.tokenTtlSeconds = wholeNumber(arg, value(), 1, 10LL * 365 * 24 * 3600);
        else if (arg == "--threads") o.threads = int(wholeNumber(arg, value(), 4, 1024));
        else if (arg == "--scale") {
            std::string text = value();
            std::vector<int> parts;
            std::stringstream in(text);
            std::string part;
            while (std::getline(in, part, ',')) parts.push_back(int(wholeNumber(arg, part, 0, 100000)));
            if (parts.size() < 2 || parts.size() > 3 || parts[0] < 1 || parts[1] < 1)
                throw OptionError("--scale takes P,T or P,T,E: playlists and tracks from 1, spots from 0");
            if (parts.size() == 2) parts.push_back(4);
            if (std::int64_t(parts[0]) * parts[1] > 1000000) throw OptionError("--scale: at most 1,000,000 tracks");
            o.scale = parts;
        }
        else if (arg == "--pregenerate") { flag(); o.pregenerate = true; }
        else if (arg == "--lazy") { flag(); o.pregenerate = false; }
        else if (arg == "--log") { flag(); o.log = true; }
        else if (arg == "--dump-catalogue") { flag(); o.dumpCatalogue = true; }
        else if (arg == "--help" || arg == "-h") { flag(); o.help = true; }
        else throw OptionError("unknown option \"" + arg + "\"");
    }
    if (o.email && o.email->empty()) throw OptionError("--email must not be empty");
    if (o.password && o.password->empty()) throw OptionError("--password must not be empty");
    if (o.jwtSecret && o.jwtSecret->empty()) throw OptionError("--jwt-secret must not be empty");
    if (o.catalogue && o.scale) throw OptionError("--catalogue and --scale exclude each other");
    if (o.catalogue && (o.password || o.email))
        throw OptionError("with --catalogue the credentials come from the catalogue (drop --email and --password)");
    return o;
}

std::filesystem::path defaultDataDir() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::filesystem::path(cache) / "lumora-demo-service";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache" / "lumora-demo-service";
    return std::filesystem::temp_directory_path() / "lumora-demo-service";
}

} // namespace lumora::demo
