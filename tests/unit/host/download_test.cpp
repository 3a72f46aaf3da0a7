#include "host_fixture.hpp"

#include "support/test_server.hpp"

#include <fstream>
#include <iterator>

using namespace lumora;
using lumora::test::listTree;
using lumora::test::readFile;

namespace {

std::string audioBytes(int seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
    for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

struct DownloadTrack : test::HostFixture {
    test::TestServer server;
    const std::string track = audioBytes(1, 300'000);

    DownloadTrack() {
        auto& http = server.http();
        http.Get(R"(/audio/(\d+)\.mp3)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(audioBytes(std::stoi(req.matches[1]), 200'000), "audio/mpeg");
        });
        http.Get("/track.mp3", [this](const httplib::Request&, httplib::Response& res) { res.set_content(track, "audio/mpeg"); });
        http.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            res.set_redirect(n == 0 ? server.url("/track.mp3") : server.url("/hop/" + std::to_string(n - 1)));
        });
        http.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            // A 204 has no body; sending one anyway would corrupt the reused connection.
            if (res.status != 204) res.set_content("<html>error page</html>", "text/html");
        });
        http.Get("/reset", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100'000, "audio/mpeg", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= 50'000) return false;  // the connection drops half-way
                const std::string chunk(10'000, 'r');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        http.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100'000, "audio/mpeg", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("ID3", 3);
                while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            });
        });
        // Ten bytes every 150 ms: slow, but something always arrives.
        http.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(200, "audio/mpeg", [this](size_t, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                return !server.stopping() && sink.write("0123456789", 10);
            });
        });
        server.start();
    }

    std::string url(const std::string& path) const { return server.url(path); }
};

} // namespace

TEST_F(DownloadTrack, WritesTheFileAndAnswersItsPathThenServesItFromDisk) {
    const std::string path = run(host.download_track(url("/track.mp3"), "42", "Rock"));
    EXPECT_EQ(path, at("musicas/Rock/42.mp3").string());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    EXPECT_EQ(readFile(path), track);
    EXPECT_EQ(server.requestCount(), 1);

    EXPECT_EQ(run(host.download_track(url("/track.mp3"), "42", "Rock")), path);
    EXPECT_EQ(server.requestCount(), 1);  // no second request
    // Whatever is at the path counts, even with another address.
    EXPECT_EQ(run(host.download_track(url("/status/500"), "42", " Rock ")), path);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(DownloadTrack, ChoosesTheFolderFromTheCleanedName) {
    const struct {
        std::string folderName, file;
    } cases[] = {
        {"events", "events/1.mp3"},     {" events ", "events/1.mp3"}, {"Events", "musicas/Events/1.mp3"},
        {"calls", "musicas/calls/1.mp3"}, {"   ", "musicas/tracks/1.mp3"}, {"", "musicas/tracks/1.mp3"},
        {"AC/DC", "musicas/AC_DC/1.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(host.download_track(url("/track.mp3"), "1", c.folderName)), at(c.file).string()) << c.folderName;
        EXPECT_EQ(readFile(at(c.file)), track);
    }
}

TEST_F(DownloadTrack, FollowsRedirectsUpToTen) {
    run(host.download_track(url("/hop/1"), "2", "Rock"));  // two redirects, then the file
    EXPECT_EQ(readFile(at("musicas/Rock/2.mp3")), track);
    run(host.download_track(url("/hop/9"), "10", "Rock"));
    EXPECT_EQ(readFile(at("musicas/Rock/10.mp3")), track);
    EXPECT_EQ(failure(host.download_track(url("/hop/10"), "11", "Rock")), "Maximum (10) redirects followed");
    EXPECT_FALSE(std::filesystem::exists(at("musicas/Rock/11.mp3")));
}

TEST_F(DownloadTrack, FailedTransfersLeaveOnlyTheFolder) {
    const struct {
        std::string path, error;
    } cases[] = {
        {"/status/404", "The requested URL returned error: 404"},
        {"/status/500", "The requested URL returned error: 500"},
        {"/status/204", ""},  // a 2xx without a body is a (empty) file
        {"/reset", "transfer closed with 50000 bytes remaining to read"},
        {"/stall", "Operation too slow"},
    };
    for (const auto& c : cases) {
        const std::string error = failure(host.download_track(url(c.path), "7", "Faults"));
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.path;
            std::filesystem::remove(at("musicas/Faults/7.mp3"));
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
        }
        EXPECT_EQ(listTree(at("musicas/Faults")), std::vector<std::string>{}) << c.path;
    }
    // A later call fetches again instead of answering a broken file.
    const int before = server.requestCount();
    EXPECT_EQ(failure(host.download_track(url("/status/404"), "7", "Faults")), "The requested URL returned error: 404");
    EXPECT_EQ(server.requestCount(), before + 1);
}

// Only a transfer that receives nothing for the stall period is abandoned (see
// FailedTransfersLeaveOnlyTheFolder); a slow one that keeps receiving completes.
TEST_F(DownloadTrack, ASlowTransferThatKeepsReceivingCompletes) {
    const std::string path = run(host.download_track(url("/trickle"), "slow", "Slow"));
    EXPECT_EQ(readFile(path).size(), 200u);
}

// A refresh fetches over a file that is there. Whoever holds the old file open
// goes on reading it whole, and a refresh that fails leaves it as it was.
TEST_F(DownloadTrack, ARefreshReplacesTheFileWithoutDisturbingAReaderOfTheOldOne) {
    test::writeFile(at("musicas/Rock/42.mp3"), "old bytes");
    std::ifstream held(at("musicas/Rock/42.mp3"), std::ios::binary);
    ASSERT_TRUE(held);

    EXPECT_NE(failure(host.refresh_track(url("/status/404"), "42", "Rock")), "");
    EXPECT_EQ(readFile(at("musicas/Rock/42.mp3")), "old bytes");
    EXPECT_EQ(run(host.refresh_track(url("/track.mp3"), "42", "Rock")), at("musicas/Rock/42.mp3").string());
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(readFile(at("musicas/Rock/42.mp3")) == track);
    const std::string stillHeld((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stillHeld, "old bytes");
    EXPECT_EQ(listTree(at("musicas/Rock")), std::vector<std::string>{"42.mp3"});
}

// What is stored is answered without a request; deleting one file leaves the rest.
TEST_F(DownloadTrack, StoredFilesAreFoundAndDeletedOneByOne) {
    EXPECT_EQ(run(host.stored_track("42", "Rock")), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(at("musicas/Rock")));  // looking creates nothing
    const std::string path = run(host.download_track(url("/track.mp3"), "42", "Rock"));
    run(host.download_track(url("/audio/1.mp3"), "1", "events"));
    EXPECT_EQ(run(host.stored_track("42", " Rock ")), path);
    EXPECT_EQ(run(host.stored_track("1", "events")), at("events/1.mp3").string());
    EXPECT_EQ(server.requestCount(), 2);

    run(host.delete_track("42", "Rock"));
    run(host.delete_track("42", "Rock"));  // gone already: no failure
    EXPECT_EQ(run(host.stored_track("42", "Rock")), std::nullopt);
    EXPECT_EQ(listTree(data.path()), (std::vector<std::string>{"events", "events/1.mp3", "musicas", "musicas/Rock"}));
    for (const auto& [id, folder] : {std::pair{"../1", "events"}, std::pair{"1", ".."}}) {
        EXPECT_NE(failure(host.stored_track(id, folder)), "") << id << " in " << folder;
        EXPECT_NE(failure(host.delete_track(id, folder)), "") << id << " in " << folder;
    }
    EXPECT_TRUE(std::filesystem::exists(at("events/1.mp3")));
}

TEST_F(DownloadTrack, AddressesThatAreNotHttpAreRefused) {
    for (const std::string address : {"file:///etc/hostname", "ftp://127.0.0.1/x.mp3", "gopher://127.0.0.1/", "just text", ""})
        EXPECT_NE(failure(host.download_track(address, "5", "Rock")), "") << address;
    EXPECT_EQ(listTree(data.path()), (std::vector<std::string>{"musicas", "musicas/Rock"}));
}

TEST_F(DownloadTrack, TextThatIsNoAddressIsNotGuessedIntoOne) {
    const std::string port = std::to_string(server.port());
    const struct {
        std::string address, error;
    } cases[] = {
        // With a scheme guessed, the first two would fetch the track from the server.
        {"127.0.0.1:" + port + "/track.mp3", "Unsupported number of slashes following scheme"},
        {"localhost:" + port + "/track.mp3", "Unsupported number of slashes following scheme"},
        {"http://", "No host part in the URL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(host.download_track(c.address, "5", "Rock")), c.error) << c.address;
        EXPECT_EQ(listTree(at("musicas/Rock")), std::vector<std::string>{}) << c.address;
    }
    EXPECT_EQ(server.requestCount(), 0);
    // The same address written out in full is fetched.
    EXPECT_EQ(run(host.download_track("HTTP://127.0.0.1:" + port + "/track.mp3", "5", "Rock")), at("musicas/Rock/5.mp3").string());
}

TEST_F(DownloadTrack, NamesThatWouldLeaveTheirFolderAreRefusedBeforeAnythingHappens) {
    const struct {
        std::string trackId, folderName;
    } cases[] = {
        {"../x", "Rock"}, {"C:x", "Rock"}, {"a\\b", "Rock"}, {"/etc/passwd", "Rock"}, {std::string("a\0b", 3), "Rock"},
        {"1", ".."},      {"1", "."},      {"1", " ... "},
    };
    for (const auto& c : cases) EXPECT_NE(failure(host.download_track(url("/track.mp3"), c.trackId, c.folderName)), "");
    EXPECT_TRUE(listTree(data.path()).empty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(DownloadTrack, FiftyDownloadsAtOnceAllComplete) {
    std::vector<Task<std::string>> all;
    for (int i = 0; i < 50; ++i)
        all.push_back(host.download_track(url("/audio/" + std::to_string(i) + ".mp3"), std::to_string(i), "Many"));
    const auto paths = run(whenAll(std::move(all)));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(paths[i], at("musicas/Many/" + std::to_string(i) + ".mp3").string());
        EXPECT_TRUE(readFile(paths[i]) == audioBytes(i, 200'000)) << i;
    }
    EXPECT_EQ(listTree(at("musicas/Many")).size(), 50u);  // no temporary files left
}

TEST_F(DownloadTrack, OverlappingCallsForOneTrackBothAnswerOneWholeFile) {
    std::vector<Task<std::string>> both;
    both.push_back(host.download_track(url("/track.mp3"), "9", "Same"));
    both.push_back(host.download_track(url("/hop/2"), "9", " Same"));
    const auto paths = run(whenAll(std::move(both)));
    EXPECT_EQ(paths[0], paths[1]);
    EXPECT_EQ(readFile(paths[0]), track);
    EXPECT_EQ(listTree(at("musicas/Same")), std::vector<std::string>{"9.mp3"});
}

// A run stopped during downloads leaves its partial files behind. The next
// run's first download removes them, and later sweeps (the core's at start)
// remove what another run left, but never a partial file of a download under
// way here, nor anything not named like one or outside the cache folders.
TEST_F(DownloadTrack, PartialFilesOfAStoppedRunGoBeforeDownloadingButNotThoseUnderWay) {
    const std::vector<std::string> stale{"musicas/Rock/42.mp3.0123456789ab.part", "musicas/calls/7.mp3.ffffffff0001.part",
                                         "events/3.mp3.00000000abcd.part"};
    const std::vector<std::string> kept{
        "musicas/Rock/42.mp3",                             // a whole track
        "musicas/Rock/notes.part",                         // not named like a partial download
        "musicas/Rock/42.mp3.0123.part",                   // the suffix is 12 hex digits
        "musicas/Rock/42.mp3.0123456789AB.part",           // in lower case
        "musicas/Rock/cover.jpg.0123456789ab.part",        // of a track only
        "musicas/3.mp3.0123456789ab.part",                 // in a playlist's folder only
        "configuracoes/preferences.json.0123456789ab.part",  // outside the cache folders
        "other/3.mp3.0123456789ab.part",
    };
    const auto make = [this](const std::vector<std::string>& files) {
        for (const auto& file : files) test::writeFile(at(file), "partial");
    };
    const auto present = [this](const std::vector<std::string>& files) {
        std::vector<std::string> found;
        for (const auto& file : files)
            if (std::filesystem::exists(at(file))) found.push_back(file);
        return found;
    };
    make(stale);
    make(kept);

    // The first download sweeps; this one stalls, its partial file on disk.
    const auto partialOfFive = [this] {
        std::vector<std::string> found;
        for (const auto& name : listTree(at("musicas/Rock")))
            if (name.rfind("5.mp3.", 0) == 0) found.push_back(name);
        return found;
    };
    TaskScope downloads;
    bool ended = false;
    auto download = [](host::HostCommands& host, std::string url, bool& ended) -> Task<void> {
        try {
            co_await host.download_track(std::move(url), "5", "Rock");
        } catch (const std::exception&) {
        }
        ended = true;
    };
    downloads.spawn(download(host, url("/stall"), ended));
    for (int i = 0; i < 200 && partialOfFive().empty(); ++i) loop.runUntil([] { return false; }, 20);
    ASSERT_EQ(partialOfFive().size(), 1u);
    EXPECT_EQ(present(stale), std::vector<std::string>{});
    EXPECT_EQ(present(kept), kept);

    // What another run left meanwhile goes at the next sweep; the download under way keeps its file.
    make(stale);
    run(host.removeStalePartialFiles());
    EXPECT_EQ(present(stale), std::vector<std::string>{});
    EXPECT_EQ(present(kept), kept);
    EXPECT_EQ(partialOfFive().size(), 1u);
    EXPECT_FALSE(ended);
    downloads.cancelAll();
}
