// Window "main" as the program opens it, in this process on an Xvfb screen of
// 1920 × 1080: where it opens, the sizes the view may ask for, and which links
// go to the system. Clicks are real input on the X server (XTest), so the web
// view sees them as the user's, with the modifier keys held.
#include "shell/app_config.hpp"
#include "shell/core.hpp"
#include "shell/desktop_window.hpp"
#include "support/instance_probe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would spoil the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

// Under the sanitizers (the asan preset), leak checking is off for this
// process: GTK, WebKit and fontconfig keep allocations to the end by design,
// and their stacks, which end in code without frame pointers, cannot be told
// from the program's. Memory errors are still caught.
extern "C" int __lsan_is_turned_off() { return 1; }

using namespace lumora;
using Json = nlohmann::json;

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// An X server of this process's own, on a display number it picks itself, so
// suites running side by side never meet. Every window test shares it: GTK
// keeps its first display for the life of the process.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // -displayfd 3: where the number goes
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) throw std::runtime_error("cannot start Xvfb");
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb gave no display");
        display_ = ":" + number;
    }
    ~Xvfb() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// The environment of every window test: the screen, a fresh data directory,
// the web view's own folders beside it, and no sound card.
void prepareScreen() {
    static Xvfb xvfb;
    static test::TempDir home;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("LUMORA_DATA_DIR", (home.path() / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// Turns the GTK main loop until `done` holds; false after `ms` milliseconds.
bool pumpUntil(const std::function<bool()>& done, int ms = 20000) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

// Turns the main loop for `ms` milliseconds.
void pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

struct MainWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    shell::Core* core = nullptr;

    // The page's answer to a script, as JSON ("error: …" if it threw).
    std::string evaluate(const std::string& script) {
        struct Result {
            bool done = false;
            std::string json;
        } result;
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* async, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* error = nullptr;
                if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), async, &error)) {
                    gchar* json = jsc_value_to_json(value, 0);
                    r->json = json ? json : "null";
                    g_free(json);
                    g_object_unref(value);
                } else {
                    r->json = std::string("error: ") + error->message;
                    g_error_free(error);
                }
                r->done = true;
            },
            &result);
        EXPECT_TRUE(pumpUntil([&] { return result.done; })) << script;
        return result.json;
    }

    // Where the X server has the window: origin on the root window and size.
    GdkRectangle frame() const {
        GdkRectangle r{};
        if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window)); w && gdk_window_is_viewable(w)) {
            gdk_window_get_origin(w, &r.x, &r.y);
            r.width = gdk_window_get_width(w);
            r.height = gdk_window_get_height(w);
        }
        return r;
    }

    // Bridge calls as the page makes them; answers in order.
    std::vector<Json> call(const std::vector<std::string>& requests) {
        std::mutex mutex;
        std::map<std::size_t, Json> answers;
        for (std::size_t i = 0; i < requests.size(); ++i)
            core->call(requests[i], [&, i](const std::string& answer) {
                std::lock_guard lock(mutex);
                answers[i] = Json::parse(answer);
            });
        EXPECT_TRUE(pumpUntil([&] {
            std::lock_guard lock(mutex);
            return answers.size() == requests.size();
        }));
        std::lock_guard lock(mutex);
        std::vector<Json> out;
        for (auto& [i, answer] : answers) out.push_back(answer);
        return out;
    }
};

// Opens window "main" as the program does, with its core, runs `drive` on the
// window's main loop once it is built, then closes the window.
void runWindow(const std::function<void(MainWindow&)>& drive, shell::DesktopOptions options = {}) {
    prepareScreen();
    shell::Core core({"http://127.0.0.1:9"});
    const shell::AppConfig config = shell::buildAppConfig();
    struct Context {
        const std::function<void(MainWindow&)>& drive;
        shell::Core& core;
    } context{drive, core};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            MainWindow w;
            w.core = &c->core;
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next)
                if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "lumora-music") == 0)
                    w.window = GTK_WINDOW(l->data);
            g_list_free(all);
            if (w.window) {
                w.view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w.window)));
                c->drive(w);
                gtk_widget_destroy(GTK_WIDGET(w.window));
            } else {
                ADD_FAILURE() << "no window named lumora-music";
                gtk_main_quit();
            }
            return G_SOURCE_REMOVE;
        },
        &context);
    char name[] = "desktop_tests";
    char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    ASSERT_TRUE(shell::runDesktop(config, core, options, argc, argv));
}

// Clicks with the left button at a point of the screen, with a modifier key
// held (XK_Control_L, XK_Shift_L) or none (0), as the user would.
class Pointer {
public:
    Pointer() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("cannot open the display for XTest");
    }
    ~Pointer() { XCloseDisplay(display_); }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    void click(int x, int y, KeySym modifier = 0) {
        const KeyCode key = modifier ? XKeysymToKeycode(display_, modifier) : 0;
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        if (key) XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        if (key) XTestFakeKeyEvent(display_, key, False, CurrentTime);
        XFlush(display_);
    }

private:
    Display* display_;
};

} // namespace

TEST(DesktopWindow, OpensCentredOnItsScreenAtTheSizeItOpensWith) {
    runWindow([](MainWindow& w) {
        // 1300 wide as made; 760 high, the minimum, above the 700 it is made with.
        GdkRectangle frame{};
        ASSERT_TRUE(pumpUntil([&] {
            frame = w.frame();
            return frame.width == 1300 && frame.height == 760;
        })) << frame.width << "x" << frame.height;
        pumpFor(300);  // nothing moves it afterwards
        frame = w.frame();
        EXPECT_EQ(frame.x, (kScreenWidth - 1300) / 2);
        EXPECT_EQ(frame.y, (kScreenHeight - 760) / 2);
    });
}

TEST(DesktopWindow, SizesFromTheViewOutsideWhatAWindowCanBeAreRefused) {
    runWindow([](MainWindow& w) {
        ASSERT_TRUE(pumpUntil([&] { return w.frame().height == 760; }));
        const std::string width = "argument width must be a number from 1 to 32767";
        const std::string height = "argument height must be a number from 1 to 32767";
        const std::vector<std::pair<std::string, std::string>> cases = {
            {R"({"width": 1e300, "height": 760})", width},
            {R"({"width": 400, "height": -1e300})", height},
            {R"({"width": 2147483648, "height": 760})", width},
            {R"({"width": 32768, "height": 760})", width},
            {R"({"width": 400, "height": 0})", height},
            {R"({"width": 0.4, "height": 760})", width},
            {R"({"width": -400, "height": -760})", width},
        };
        std::vector<std::string> requests;
        for (const char* call : {"window.setSize", "window.setMinSize"})
            for (const auto& [args, error] : cases)
                requests.push_back(R"({"id": 1, "call": ")" + std::string(call) + R"(", "args": )" + args + "}");
        const std::vector<Json> answers = w.call(requests);
        for (std::size_t i = 0; i < answers.size(); ++i)
            EXPECT_EQ(answers[i].value("error", "(no error)"), cases[i % cases.size()].second) << requests[i];

        // The window kept its shape, and takes a size inside the range.
        pumpFor(200);
        EXPECT_EQ(w.frame().width, 1300);
        EXPECT_EQ(w.frame().height, 760);
        const auto fine = w.call({R"({"id": 2, "call": "window.setSize", "args": {"width": 900.4, "height": 800}})"});
        EXPECT_EQ(fine[0], Json::parse(R"({"id": 2, "ok": null})"));
        EXPECT_TRUE(pumpUntil([&] { return w.frame().width == 900 && w.frame().height == 800; }));
    });
}

TEST(DesktopWindow, OnlyLinksTheUserClicksToANewWindowOrWithCtrlOrShiftGoToTheSystem) {
    std::vector<std::string> opened;
    shell::DesktopOptions options;
    options.openLink = [&](const std::string& address) { opened.push_back(address); };
    runWindow(
        [&](MainWindow& w) {
            // Every link is a box of its own; navigations that no one clicked
            // start as the page loads.
            const char* page = R"html(<!doctype html>
<style>body { margin: 0 } a, iframe { position: absolute; left: 20px; width: 300px; height: 30px; display: block; border: 0 }</style>
<a id="plain" href="https://127.0.0.1:65530/plain" style="top: 10px">plain</a>
<a id="blank" href="https://127.0.0.1:65530/blank" target="_blank" style="top: 50px">blank</a>
<a id="ctrl" href="https://127.0.0.1:65530/ctrl" style="top: 90px">ctrl</a>
<a id="shift" href="mailto:someone@example.invalid" style="top: 130px">shift</a>
<a id="file" href="file:///tmp/lumora-never-opened" target="_blank" style="top: 170px">file</a>
<a id="scripted" href="https://127.0.0.1:65530/scripted" target="_blank" style="top: 210px">scripted</a>
<iframe id="frame" style="top: 250px; height: 60px"></iframe>
<iframe src="https://127.0.0.1:65530/foreign-frame" style="top: 330px"></iframe>
<a id="tel" href="tel:+5511999990000" target="_blank" style="top: 370px">tel</a>
<script>
  window.clicks = 0;
  document.addEventListener('click', () => window.clicks++);
  const inner = document.getElementById('frame').contentDocument;
  inner.body.innerHTML = '<a id="inner" href="https://127.0.0.1:65530/in-frame" target="_blank" style="display:block;height:40px">in frame</a>';
  inner.addEventListener('click', () => window.clicks++);
  document.getElementById('scripted').click();
  document.getElementById('ctrl').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
  window.open('https://127.0.0.1:65530/popup');
  setTimeout(() => { location.href = 'https://127.0.0.1:65530/script'; window.navigated = true; }, 0);
</script>)html";
            webkit_web_view_load_html(w.view, page, "lumora://app/links");
            ASSERT_TRUE(pumpUntil([&] { return w.evaluate("window.navigated === true && document.readyState === 'complete'") == "true"; }));
            ASSERT_TRUE(pumpUntil([&] { return w.frame().height > 0; }));

            // Centres of the boxes on the screen.
            const Json boxes = Json::parse(w.evaluate(R"js(
                const centre = (r, dx = 0, dy = 0) => [Math.round(dx + r.left + r.width / 2), Math.round(dy + r.top + r.height / 2)];
                const frame = document.getElementById('frame');
                const at = {};
                for (const id of ['plain', 'blank', 'ctrl', 'shift', 'file', 'tel']) at[id] = centre(document.getElementById(id).getBoundingClientRect());
                const f = frame.getBoundingClientRect();
                at.inner = centre(frame.contentDocument.getElementById('inner').getBoundingClientRect(), f.left, f.top);
                at;)js"));
            GtkAllocation allocation;
            gtk_widget_get_allocation(GTK_WIDGET(w.view), &allocation);
            int originX = 0, originY = 0;
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w.view)), &originX, &originY);
            if (!gtk_widget_get_has_window(GTK_WIDGET(w.view))) {
                originX += allocation.x;
                originY += allocation.y;
            }

            Pointer pointer;
            const int before = std::stoi(w.evaluate("window.clicks"));
            const std::vector<std::pair<std::string, KeySym>> clicks = {
                {"plain", 0},        // stays in the window: refused, not handed over
                {"blank", 0},        // target _blank: handed over
                {"ctrl", XK_Control_L},
                {"shift", XK_Shift_L},
                {"file", 0},         // a scheme the system is not given
                {"inner", XK_Control_L},  // in a frame, not the page
                {"inner", 0},
                {"tel", 0},
            };
            int done = before;
            for (const auto& [id, modifier] : clicks) {
                pointer.click(originX + boxes[id][0].get<int>(), originY + boxes[id][1].get<int>(), modifier);
                ++done;
                ASSERT_TRUE(pumpUntil([&] { return std::stoi(w.evaluate("window.clicks")) == done; })) << "click on " << id;
            }
            ASSERT_TRUE(pumpUntil([&] { return !opened.empty() && opened.back().starts_with("tel:"); }));
            pumpFor(300);
            EXPECT_EQ(opened, (std::vector<std::string>{"https://127.0.0.1:65530/blank", "https://127.0.0.1:65530/ctrl",
                                                        "mailto:someone@example.invalid", "tel:+5511999990000"}));
            // No click or script took the page away from the interface.
            EXPECT_EQ(w.evaluate("location.href"), "\"lumora://app/links\"");
        },
        options);
}

// The real program twice on one data directory: the second start brings the
// first one's window to the front and ends with status 0, and the first plays on.
TEST(DesktopWindow, ASecondStartBringsTheFirstWindowToTheFrontAndEnds) {
    prepareScreen();
    test::TempDir dir;
    const auto data = dir.path() / "data";
    const std::vector<std::string> env = {"LUMORA_DATA_DIR=" + data.string(), "ASAN_OPTIONS=detect_leaks=0"};
    test::RunningProcess first({LUMORA_MUSIC, "--debug", "--api-url", "http://127.0.0.1:9"}, env);
    ASSERT_TRUE(test::waitInstanceLockHeld(data, 60)) << first.err();

    const test::ProcessResult second = test::runProcess({LUMORA_MUSIC, "--api-url", "http://127.0.0.1:9"}, env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(first.waitForOutput("[DEBUG] [window] brought to the front", 60)) << first.err();
    EXPECT_EQ(first.wait(0), -1);  // still running

    // A session's logout (SIGTERM) ends it as closing the window does.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(30), 0) << first.err();
}
