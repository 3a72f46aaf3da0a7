// What the service sends and what the core reads back from its own files,
// when it is not what a well-behaved service or an intact disk gives: answers
// nested thousands of levels deep or larger than any answer needs fail as the
// service's failure, files as unreadable files, without bringing the process
// down; a byte that is not UTF-8 reads as U+FFFD instead of losing the answer.
#include "api_run.hpp"
#include "fake_backend.hpp"
#include "net/http_client.hpp"
#include "service/api_client.hpp"
#include "service/preferences_sync.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

#include <functional>

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::service;

namespace {

// Builds depth opening brackets followed by as many closing ones: valid JSON nested depth levels
// deep. For example, nested(2) gives "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// Embedded anywhere in an answer or a saved file, these 20,000 levels must make that read fail
// while the process carries on.
const std::string kDeep = nested(20'000);  // 40 KB
// The UTF-8 bytes of U+FFFD, expected wherever an invalid byte stood.
const std::string kReplacement = "\xEF\xBF\xBD";

// {"sub":"c1"}
const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjMSJ9.c2ln";

// Members are built in declaration order, so backend and data exist before api, store and kept
// take their URL and paths from them. One rig serves several calls in turn.
struct Rig {
    test::FakeBackend backend;
    test::TempDir data;
    RunLoop loop;
    net::HttpClient http;
    WorkerPool pool{1};
    // The host finds its data directory through this callback, which returns the rig's temporary
    // directory.
    host::HostCommands host{loop, pool, http, [this] { return data.path(); }};
    LocalStore store{data.path() / "local_store.json"};
    ApiClient api{loop, http, backend.url(), store};
    KeptLogin kept{data.path() / "kept-login"};

    // Both drive the task on the rig's loop. failure's text is compared with the operation's own
    // error message.
    Json run(Task<Json> t) { return test::runApi(loop, std::move(t)); }
    std::string failure(Task<Json> t) { return test::apiFailure(loop, std::move(t)); }
};

// A host whose saved preferences are the given text; every other command does nothing.
class SavedTextHost final : public host::Host {
public:
    explicit SavedTextHost(std::string saved) : saved_(std::move(saved)) {}
    std::vector<std::string> deleted;

    Task<std::string> get_saved_preferences() override { co_return saved_; }
    Task<void> save_preferences(std::string) override { co_return; }
    Task<void> save_event_settings(std::string) override { co_return; }
    Task<void> delete_events_folder() override { co_return; }
    // Only folder deletions are kept, which is what the saved-preferences case checks.
    Task<void> delete_playlist_folder(std::string folderName) override {
        deleted.push_back(folderName);
        co_return;
    }
    Task<std::string> download_track(std::string, std::string, std::string) override { co_return ""; }
    Task<std::string> refresh_track(std::string, std::string, std::string) override { co_return ""; }
    Task<std::optional<std::string>> stored_track(std::string, std::string) override { co_return std::nullopt; }
    Task<void> delete_track(std::string, std::string) override { co_return; }
    Task<std::string> get_saved_load() override { co_return ""; }
    Task<void> save_load(std::string) override { co_return; }

private:
    std::string saved_;
};

} // namespace

TEST(OutsideInput, AnswersTooDeepOrTooLargeFailAsTheOperationsFailure) {
    using Call = std::function<Task<Json>(ApiClient&)>;
    // About 17 MiB of 'x' as one name inside an otherwise ordinary customer answer. It must fail
    // with the same message as a deep one.
    const std::string large = R"({"data":{"name":")" + std::string(17 * 1024 * 1024, 'x') + R"("}})";
    // Every case answers status 200, so only the body's depth or size can make the call fail. The
    // failure must carry that operation's own message, not a generic one.
    const struct {
        std::string route;
        std::string body;
        Call call;
        std::string message;
    } cases[] = {
        {"POST /customer/login", R"({"data":)" + kDeep + "}", [](ApiClient& a) { return a.customerApi.login("e", "p"); },
         "Erro ao fazer login"},
        {"GET /customer/c1", R"({"data":{"id":"c1","x":)" + kDeep + "}}", [](ApiClient& a) { return a.customerApi.getById("c1"); },
         "Erro ao buscar cliente"},
        {"GET /customer/c1", large, [](ApiClient& a) { return a.customerApi.getById("c1"); }, "Erro ao buscar cliente"},
        {"GET /customer-preferences/customer/c1", R"({"result":true,"data":{"playlists":)" + kDeep + "}}",
         [](ApiClient& a) { return a.customerPreferencesApi.getByCustomerId("c1"); }, "Erro ao buscar preferências do cliente"},
        {"GET /playlist-item/playlist/p1", R"({"data":[{"item_id":"t","x":)" + kDeep + "}]}",
         [](ApiClient& a) { return a.playlistItemApi.getItemsByPlaylistId("p1"); }, "Erro ao buscar itens da playlist"},
        {"GET /metadata", kDeep, [](ApiClient& a) { return a.metadataApi.getAll(1); }, "Erro ao buscar metadata"},
        {"GET /metadata/download/m1", R"({"url":"http://x/", "x":)" + kDeep + "}",
         [](ApiClient& a) { return a.metadataApi.getDownloadById("m1"); }, "Erro ao buscar metadata"},
    };
    // A single rig for every case, so the final call also shows the client still works after all
    // the failures.
    Rig rig;
    for (const auto& c : cases) {
        // Rescripting replaces the previous answer, so the two /customer/c1 cases run one after
        // the other on the same route.
        rig.backend.on(c.route, 200, c.body);
        EXPECT_EQ(rig.failure(c.call(rig.api)), c.message) << c.route;
    }
    // The client goes on serving ordinary answers.
    rig.backend.on("GET /customer/c1", 200, R"({"data":{"id":"c1","name":"Loja"}})");
    EXPECT_EQ(rig.run(rig.api.customerApi.getById("c1"))["name"], "Loja");
}

TEST(OutsideInput, AByteThatIsNotUtf8ReadsAsAReplacementCharacter) {
    Rig rig;
    rig.backend.on("GET /customer/c1", 200, "{\"data\":{\"id\":\"c1\",\"name\":\"M\xFAsica Boa\"}}");  // Latin-1
    // A body that is not JSON comes back as a JSON string, with only the invalid byte replaced and
    // the rest of the text kept.
    rig.backend.on("GET /metadata", 200, "not json \xFF");
    EXPECT_EQ(rig.run(rig.api.customerApi.getById("c1"))["name"], "M" + kReplacement + "sica Boa");
    EXPECT_EQ(rig.run(rig.api.metadataApi.getAll(1)), Json("not json " + kReplacement));

    // A whole login with that customer, as the screen runs it.
    rig.backend.on("POST /customer/login", 200, R"({"data":")" + kToken + R"("})");
    rig.backend.on("GET /customer-preferences/customer/c1", 200,
                   "{\"result\":true,\"data\":{\"playlists\":[{\"id\":\"p1\",\"name\":\"Forr\xF3\"}]}}");
    // The login reads the token, then the customer and its preferences from the routes scripted
    // above. So the same invalid bytes pass through the whole screen flow, not just one call.
    Session session{rig.loop, rig.api, rig.store, rig.host, rig.kept};
    ASSERT_TRUE(runSync(rig.loop, session.login("loja@example.com", "pw"), 20000)) << session.state().error.value_or("");
    // Waits up to 10 s for the session's saving to finish before its state is read.
    rig.loop.runUntil([&] { return !session.saving(); }, 10000);
    EXPECT_EQ(session.state().customer->name, "M" + kReplacement + "sica Boa");
    EXPECT_EQ(session.state().preferences->playlists.at(0).name, "Forr" + kReplacement);
}

TEST(OutsideInput, SavedFilesTooDeepReadAsUnreadable) {
    Rig rig;
    const auto storeFile = rig.data.path() / "local_store.json";

    // The store file itself.
    test::writeFile(storeFile, R"({"lumora_customer":"{}","x":)" + kDeep + "}");
    // A deep member elsewhere in the store file makes the whole file unreadable, so even the
    // shallow customer key beside it is not returned.
    EXPECT_FALSE(LocalStore(storeFile).get(kCustomerKey));

    // A stored customer: the session is not restored from it.
    test::writeFile(storeFile, Json{{"lumora_customer", R"({"id":"c1","name":"Loja","x":)" + kDeep + "}"}}.dump());
    LocalStore store(storeFile);
    ASSERT_TRUE(store.get(kCustomerKey));
    // With a token set as well, only the unreadable customer keeps the session from being
    // restored.
    store.set(kTokenKey, kToken);
    ApiClient api{rig.loop, rig.http, rig.backend.url(), store};
    Session session{rig.loop, api, store, rig.host, rig.kept};
    session.restore();
    EXPECT_FALSE(session.state().isAuthenticated());
    EXPECT_FALSE(session.state().customer);

    // The saved preferences: every playlist counts as changed.
    SavedTextHost host(R"({"last_updates":{"playlists":{"p1":"s1","x":)" + kDeep + "}}}");
    const auto preferences = CustomerPreferences::read(Json::parse(R"({"playlists":[{"id":"p1","name":"Rock","updated_at":"s1"}]})"));
    runSync(rig.loop, validatePreferences(host, preferences), 5000);
    EXPECT_EQ(host.deleted, std::vector<std::string>{"Rock"});
}
