// The contract of every endpoint of the backend API over real HTTP, and the token.
#include "base/base64url.hpp"
#include "demo_fixture.hpp"
#include "jwt.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace lumora::demo;
using lumora::demo::test::DemoServiceTest;
using lumora::demo::test::kSecret;

namespace {

// Wall-clock Unix time in whole seconds, the clock that token expiries and verifyToken are checked
// against throughout these tests.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Parses a token's middle segment, everything between the first and the last dot, as
// base64url-encoded JSON, without checking the signature; callers only pass three-part tokens from
// login or signToken.
Json payloadOf(const std::string& token) {
    auto first = token.find('.'), second = token.rfind('.');
    return Json::parse(lumora::decodeBase64Url(token.substr(first + 1, second - first - 1)));
}

} // namespace

using DemoApi = DemoServiceTest;

// Login answers 200 with the token as a bare string under "data" and no "error" member. The checks
// then read the payload: the subject is the customer's id, the expiry lies more than an hour past
// the test's own clock, and the signature verifies against the fixture's shared secret.
TEST_F(DemoApi, LoginAnswersAnHs256TokenForTheCustomer) {
    auto res = post("/customer/login", R"({"email":"ana@example.com","password":"s3nha"})", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json body = Json::parse(res->body);
    ASSERT_TRUE(body["data"].is_string());
    EXPECT_FALSE(body.contains("error"));
    std::string token = body["data"];
    Json payload = payloadOf(token);
    EXPECT_EQ(payload["sub"], "c1");
    EXPECT_GT(payload["exp"].get<std::int64_t>(), now() + 3600);
    EXPECT_TRUE(verifyToken(kSecret, token, now()));

    // The e-mail's letter case does not matter; a numeric id becomes a text `sub`.
    EXPECT_EQ(payloadOf(login("bia@EXAMPLE.COM", "outra"))["sub"], "2");
}

// The three bodies fail in different ways: wrong password, unknown e-mail, and a password that
// differs only in letter case. Each must get the same 401 error text and no "data" member.
TEST_F(DemoApi, WrongCredentialsAnswer401WithAnError) {
    for (const char* body : {R"({"email":"ana@example.com","password":"wrong"})",
                             R"({"email":"nobody@example.com","password":"s3nha"})",
                             R"({"email":"ana@example.com","password":"S3NHA"})"}) {
        auto res = post("/customer/login", body, "");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << body;
        Json answer = Json::parse(res->body);
        EXPECT_EQ(answer["error"], "E-mail ou senha inválidos");
        EXPECT_FALSE(answer.contains("data"));
    }
}

// Bodies that are not a JSON object (plain text, an array, nothing at all) share one message. A
// missing field and fields of the wrong type each get a message of their own.
TEST_F(DemoApi, MalformedLoginBodiesAnswer400) {
    struct Case {
        const char* body;
        const char* error;
    };
    for (const Case& c : {Case{"not json", "Corpo da requisição inválido: JSON esperado"},
                          Case{"[1,2]", "Corpo da requisição inválido: JSON esperado"},
                          Case{"", "Corpo da requisição inválido: JSON esperado"},
                          Case{R"({"email":"ana@example.com"})", "Campos obrigatórios ausentes: email e password"},
                          Case{R"({"email":1,"password":2})", "Os campos email e password devem ser textos"}}) {
        auto res = post("/customer/login", c.body, "");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << c.body;
        EXPECT_EQ(Json::parse(res->body)["error"], c.error) << c.body;
    }
}

// Each token in the table is refused on every protected GET path and on the calling POST. The
// message names the failure: absent, unreadable or wrongly signed, expired, lacking "exp", naming
// no known customer, or altered.
TEST_F(DemoApi, EveryEndpointButLoginNeedsAValidToken) {
    std::string good = login();
    std::string header = good.substr(0, good.find('.'));
    Json claims = {{"sub", "c1"}, {"exp", now() + 600}};
    // The last entry keeps the issued token but replaces its final two signature characters,
    // picking "BB" or "AA" so that the result always differs from the original.
    const std::pair<std::string, std::string> tokens[] = {
        {"", "Token de acesso ausente"},
        {"garbage", "Token inválido"},
        {signToken("another-secret", claims), "Token inválido"},                             // wrong signature
        {signToken(kSecret, Json{{"sub", "c1"}, {"exp", now() - 1}}), "Token expirado"},      // expired
        {signToken(kSecret, Json{{"sub", "c1"}}), "Token inválido"},                          // no expiry
        {signToken(kSecret, Json{{"sub", "nobody"}, {"exp", now() + 600}}), "Token inválido"},  // unknown customer
        {good.substr(0, good.size() - 2) + (good.back() == 'A' ? "BB" : "AA"), "Token inválido"},
    };
    const char* paths[] = {"/customer/c1", "/customer-preferences/customer/c1", "/playlist-item/playlist/p1",
                           "/metadata?offset=1&limit=10", "/metadata/t1", "/metadata/download/t1"};
    for (const auto& [token, error] : tokens) {
        for (const char* path : paths) {
            // getJson is given 401 as the expected status; the "error" text must match for every
            // path.
            Json body = getJson(path, token, 401);
            EXPECT_EQ(body["error"], error) << path << " with " << token;
        }
        auto res = post("/metadata/calling", R"({"chunks":["Olá"]})", token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
    }
    // Other ways of sending it: the scheme is "Bearer" in any case, followed by one blank.
    auto res = client().Get("/customer/c1", {{"Authorization", "bearer " + good}});
    // Lowercase "bearer" is accepted.
    EXPECT_EQ(res->status, 200);
    // Any other scheme, or a bare token with no scheme, is refused.
    res = client().Get("/customer/c1", {{"Authorization", "Basic " + good}});
    EXPECT_EQ(res->status, 401);
    res = client().Get("/customer/c1", {{"Authorization", good}});
    EXPECT_EQ(res->status, 401);
    // A token signed here with the shared secret, never issued by login, is accepted. Only the
    // signature, the expiry and a known subject decide validity.
    EXPECT_EQ(get("/customer/c1", signToken(kSecret, claims))->status, 200);
}

// The customer answer is the catalogue record with the credentials taken out. The logo's
// "{api_url}" placeholder is filled with the running service's URL, and that file is served
// without a token as SVG.
TEST_F(DemoApi, CustomerIsTheRecordWithoutCredentials) {
    std::string token = login();
    Json body = getJson("/customer/c1", token);
    EXPECT_EQ(body, (Json{{"data",
                           {{"id", "c1"},
                            {"name", "Loja da Ana"},
                            {"logo", service->apiUrl() + "/files/logo.svg"},
                            {"plan", "gold"}}}}));
    auto logo = client().Get("/files/logo.svg");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->status, 200);
    EXPECT_EQ(logo->get_header_value("Content-Type"), "image/svg+xml");

    // An unknown id answers 404. An existing id belonging to another customer answers 403 for this
    // token.
    EXPECT_EQ(getJson("/customer/nobody", token, 404)["error"], "Cliente não encontrado");
    EXPECT_EQ(getJson("/customer/2", token, 403)["error"], "Acesso negado a este cliente");
}

// Preferences use their own envelope: "result" true beside "data", and on failure "result" false
// with a "message" in place of "error". The keys are compared as an ordered list, so their order
// in the answer matters.
TEST_F(DemoApi, PreferencesCarryResultAndEveryMemberAsSpelled) {
    std::string token = login();
    Json body = getJson("/customer-preferences/customer/c1", token);
    EXPECT_EQ(body["result"], true);
    const Json& prefs = body["data"];
    std::vector<std::string> keys;
    for (auto it = prefs.begin(); it != prefs.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"playlists", "events", "events_settings", "spots",
                                              "player_configurations"}));
    // Summaries pass through as written, including a numeric id and an entry without "updated_at".
    EXPECT_EQ(prefs["playlists"], Json::parse(R"([{"id":"p1","name":"Rock","updated_at":"u1"},{"id":2,"name":"Jazz"}])"));
    // An event that names no existing metadata is still listed unchanged.
    EXPECT_EQ(prefs["events"], Json::parse(R"([{"id":"ev1","updated_at":"e1"},{"id":"no-such-event"}])"));
    EXPECT_EQ(prefs["events_settings"][1]["valid_days"], Json::parse("[1,2,3]"));
    EXPECT_EQ(prefs["spots"][0]["steps"][0], Json::parse(R"({"position":2,"type":1})"));
    EXPECT_EQ(prefs["player_configurations"]["cross_fade"], 0);

    // A customer whose entry has no preference members gets none.
    std::string bia = login("bia@example.com", "outra");
    // The second customer logs in with its own token and gets an empty "data" object, not missing
    // members.
    EXPECT_EQ(getJson("/customer-preferences/customer/2", bia), (Json{{"data", Json::object()}, {"result", true}}));

    Json missing = getJson("/customer-preferences/customer/nobody", token, 404);
    EXPECT_EQ(missing["result"], false);
    EXPECT_EQ(missing["message"], "Cliente não encontrado");
    // The 403 for another customer's preferences also uses the "result" false envelope.
    EXPECT_EQ(getJson("/customer-preferences/customer/2", token, 403)["result"], false);
}

// Each item is the catalogue item with title, artist and duration filled from its metadata and the
// playlist id added. Collections list their members under "collection_items", filled the same way.
TEST_F(DemoApi, PlaylistItemsAreTheCatalogueItemsWithPlaylistIds) {
    std::string token = login();
    Json items = getJson("/playlist-item/playlist/p1", token)["data"];
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], Json::parse(R"({"type":1,"item_id":"t1","playlist_id":"p1","title":"Um","artist":"A",
                                        "duration":1.5,"media_type":0})"));
    // A "media_type" written as the string "1" stays a string.
    EXPECT_EQ(items[1]["media_type"], "1");
    EXPECT_EQ(items[2]["collection_items"],
              Json::parse(R"([{"metadata_id":"t3","title":"Três","artist":"C","duration":2},
                              {"metadata_id":"t1","title":"Um","artist":"A","duration":1.5}])"));
    EXPECT_FALSE(items[3].contains("collection_items"));
    EXPECT_EQ(items[4]["type"], 2);
    // A playlist with no items answers an empty array, and an unknown playlist answers 404.
    EXPECT_EQ(getJson("/playlist-item/playlist/2", token)["data"], Json::array());
    EXPECT_EQ(getJson("/playlist-item/playlist/p9", token, 404)["error"], "Playlist não encontrada");
}

// "offset" counts pages of "limit" entries from 1, not entries. With six entries, offset 1 and
// limit 10 gives all six. Offset 2 and limit 4 gives the fifth and sixth, the first being
// "silent". Offset 3 and limit 4 starts past the end and gives an empty array.
TEST_F(DemoApi, MetadataPagesByOffsetAndLimit) {
    std::string token = login();
    Json page = getJson("/metadata?offset=1&limit=10", token);
    EXPECT_EQ(page["total"], 6);
    EXPECT_EQ(page["offset"], 1);
    EXPECT_EQ(page["limit"], 10);
    ASSERT_EQ(page["data"].size(), 6u);
    EXPECT_EQ(page["data"][0]["id"], "t1");
    EXPECT_FALSE(page["data"][4].contains("audio"));  // the service's own members stay inside

    page = getJson("/metadata?offset=2&limit=4", token);
    ASSERT_EQ(page["data"].size(), 2u);
    EXPECT_EQ(page["data"][0]["id"], "silent");
    EXPECT_EQ(getJson("/metadata?offset=3&limit=4", token)["data"], Json::array());
    EXPECT_EQ(getJson("/metadata", token)["data"].size(), 6u);  // defaults: offset 1, limit 10
    // Zero, negative, non-numeric or empty offsets and limits outside 1 to 100 all answer 400 with
    // one shared message.
    for (const char* bad : {"/metadata?offset=0", "/metadata?offset=x", "/metadata?limit=0", "/metadata?limit=101",
                            "/metadata?offset=-1", "/metadata?offset="})
        EXPECT_EQ(getJson(bad, token, 400)["error"],
                  "offset deve ser um inteiro a partir de 1 e limit um inteiro de 1 a 100") << bad;
}

// The record comes back with its catalogue members. Event entries such as ev1 are metadata too,
// and an event id with no metadata entry answers 404.
TEST_F(DemoApi, MetadataById) {
    std::string token = login();
    EXPECT_EQ(getJson("/metadata/t1", token)["data"],
              Json::parse(R"({"id":"t1","title":"Um","artist":"A","duration":1.5,"media_type":0,"updated_at":"m1"})"));
    EXPECT_EQ(getJson("/metadata/ev1", token)["data"]["title"], "Spot");
    EXPECT_EQ(getJson("/metadata/no-such-event", token, 404)["error"], "Metadata não encontrada");
}

// The download answer is a URL on the service's own /files route. That file needs no token, is
// served as audio/mpeg, and decodes to the entry's 1.5-second duration.
TEST_F(DemoApi, DownloadAnswersTheServicesOwnFileUrl) {
    std::string token = login();
    Json data = getJson("/metadata/download/t1", token)["data"];
    EXPECT_EQ(data, (Json{{"url", service->apiUrl() + "/files/t1.mp3"}}));
    auto file = client().Get("/files/t1.mp3");  // files need no token (downloads send none)
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->get_header_value("Content-Type"), "audio/mpeg");
    auto decoded = lumora::demo::test::decodeMp3(file->body);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_NEAR(decoded.seconds(), 1.5, 0.001);

    EXPECT_EQ(getJson("/metadata/download/silent", token)["data"], Json::object());  // cannot be downloaded
    // The ext entry's download URL points at t1.mp3, so two metadata ids can lead to one file.
    EXPECT_EQ(getJson("/metadata/download/ext", token)["data"]["url"], service->apiUrl() + "/files/t1.mp3");
    EXPECT_EQ(getJson("/metadata/download/nothing", token, 404)["error"], "Metadata não encontrada");
    // Files answer 404 both for a name with no entry and for silent, whose entry has no audio.
    EXPECT_EQ(client().Get("/files/nothing.mp3")->status, 404);
    EXPECT_EQ(client().Get("/files/silent.mp3")->status, 404);
}

// Posting chunks creates a metadata entry titled "Chamada" with a string id that holds no slash,
// backslash or colon. The entry is then found by id, and its download decodes as mono MP3 within
// 10 ms of the reported duration.
TEST_F(DemoApi, CallingSpeaksTheChunksAndItsDownloadDecodes) {
    std::string token = login();
    auto res = post("/metadata/calling", R"({"chunks":["Atenção, clientes: a loja fecha em dez minutos."]})", token);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Json calling = Json::parse(res->body)["data"];
    ASSERT_TRUE(calling["id"].is_string());
    std::string id = calling["id"];
    EXPECT_EQ(id.find_first_of("/\\:"), std::string::npos);  // usable as a file name
    EXPECT_EQ(calling["title"], "Chamada");
    EXPECT_GT(calling["duration"].get<double>(), 1.0);

    EXPECT_EQ(getJson("/metadata/" + id, token)["data"], calling);
    std::string url = getJson("/metadata/download/" + id, token)["data"]["url"];
    ASSERT_EQ(url, service->apiUrl() + "/files/" + id + ".mp3");
    auto file = client().Get(url.substr(service->apiUrl().size()).c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    auto decoded = lumora::demo::test::decodeMp3(file->body);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_NEAR(decoded.seconds(), calling["duration"].get<double>(), 0.01);

    // A second calling gets a fresh id and shows in the metadata list.
    std::string second = Json::parse(post("/metadata/calling", R"({"chunks":["Outra","chamada"]})", token)->body)["data"]["id"];
    EXPECT_NE(second, id);
    // The catalogue's six entries plus the two callings made here give a total of 8.
    EXPECT_EQ(getJson("/metadata?offset=1&limit=100", token)["total"], 8);
}

// One case per rule. Whitespace-only and empty chunks count as empty text. The last case builds a
// single chunk of 4001 characters, one over the limit named in the message.
TEST_F(DemoApi, MalformedCallingsAnswer400) {
    std::string token = login();
    struct Case {
        std::string body;
        const char* error;
    };
    for (const Case& c : {Case{"{", "Corpo da requisição inválido: JSON esperado"},
                          Case{"{}", "Campo obrigatório ausente: chunks"},
                          Case{R"({"chunks":"texto"})", "chunks deve ser uma lista de textos não vazia"},
                          Case{R"({"chunks":[]})", "chunks deve ser uma lista de textos não vazia"},
                          Case{R"({"chunks":[1]})", "chunks deve ser uma lista de textos não vazia"},
                          Case{R"({"chunks":["  ", ""]})", "O texto da chamada está vazio"},
                          Case{R"({"chunks":[")" + std::string(4001, 'a') + "\"]}",
                               "O texto da chamada é longo demais (máximo de 4000 caracteres)"}}) {
        auto res = post("/metadata/calling", c.body, token);
        ASSERT_TRUE(res);
        // Only the first 40 characters of a body go into a failure message, to keep the long case
        // readable.
        EXPECT_EQ(res->status, 400) << c.body.substr(0, 40);
        EXPECT_EQ(Json::parse(res->body)["error"], c.error) << c.body.substr(0, 40);
    }
}

// An unknown path, a prefix with no id, and a known path under another method (PUT on login) each
// answer 404.
TEST_F(DemoApi, UnknownRoutesAnswer404WithAnError) {
    std::string token = login();
    EXPECT_EQ(getJson("/nothing/here", token, 404)["error"], "Rota não encontrada");
    EXPECT_EQ(getJson("/customer", token, 404)["error"], "Rota não encontrada");
    auto res = client().Put("/customer/login", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

// POSTing a catalogue to /_control/catalogue replaces it while requests go on. The token issued
// before stays valid, and the changed "updated_at" shows at once. The answer counts the new
// catalogue's customers, playlists and metadata.
TEST_F(DemoApi, ACatalogueCanBeReplacedWhileRunning) {
    std::string token = login();
    Json next = lumora::demo::test::tinyCatalogue();
    next["playlists"][0]["updated_at"] = "u2";
    Json answer = control("POST", "/_control/catalogue", next);
    EXPECT_EQ(answer["data"], Json::parse(R"({"customers":2,"playlists":2,"metadata":6})"));
    EXPECT_EQ(getJson("/customer-preferences/customer/c1", token)["data"]["playlists"][0]["updated_at"], "u2");

    // Posted through the plain client: a faulty catalogue is refused with 400 and a message naming
    // the entry and the field.
    auto bad = client().Post("/_control/catalogue", R"({"customers":[{"id":"x"}]})", "application/json");
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["error"], "customers[0] (x): \"email\" must be a non-empty string");
}
