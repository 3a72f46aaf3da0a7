#include "shell/desktop_window.hpp"

#include "base/logger.hpp"
#include "base/task.hpp"
#include "host/app_data_dir.hpp"
#include "shell/ui_files.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <string>

namespace lumora::shell {
namespace {

// Runs fn on the GTK main thread.
void onMainThread(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
        },
        heap);
}

// Lets a logic-loop coroutine wait until the main thread has done something.
Async<void> onMain(Executor& loop, std::function<void()> fn) {
    return Async<void>(loop, [fn = std::move(fn)](Resolver<void> done) mutable -> std::function<void()> {
        onMainThread([fn = std::move(fn), done]() mutable {
            fn();
            done.resolve();
        });
        return {};
    });
}

// Where links go to the system: a script in the page's top frame only, in a
// world of its own that the page's scripts cannot reach, takes over a click
// that the user made (isTrusted) on a link whose target is _blank or with Ctrl
// or Shift held, when the address is http, https, mailto or tel. Clicks that
// scripts make, and clicks in frames, are not taken over.
constexpr const char* kLinkWorld = "lumora-links";
constexpr const char* kLinkScript = R"js(
addEventListener('click', (event) => {
  if (!event.isTrusted || event.button !== 0 || !(event.target instanceof Element)) return;
  const link = event.target.closest('a[href], area[href]');
  if (!link || typeof link.href !== 'string') return;
  if (link.target.toLowerCase() !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(new URL(link.href).protocol)) return;
  event.preventDefault();
  webkit.messageHandlers.lumoraLink.postMessage(link.href);
}, true);
)js";

// The window that runDesktop shows, from its making to its destruction; read
// and written on the GTK thread only.
GtkWindow* shownWindow = nullptr;

// The largest window side the window system holds, in pixels.
constexpr int kLargestSide = 32767;

// A window side from the view: a number of logical pixels from 1 to kLargestSide.
int windowSide(const bridge::Json& args, const char* name) {
    const double value = args[name].get<double>();
    if (!(value >= 1 && value <= kLargestSide))
        throw bridge::CallRefused(std::string("argument ") + name + " must be a number from 1 to " + std::to_string(kLargestSide));
    return static_cast<int>(std::lround(value));
}

struct Desktop {
    Desktop(const AppConfig& c, Core& k, const DesktopOptions& options)
        : config(c), core(k), benchRoundTrips(options.benchRoundTrips), openLink(options.openLink) {}

    const AppConfig& config;
    Core& core;
    int benchRoundTrips = -1;
    std::function<void(const std::string&)> openLink;
    GtkWidget* window = nullptr;
    std::optional<std::pair<int, int>> pendingSize;  // asked for, not yet configured
    WebKitWebView* view = nullptr;
    int viewId = 0;

    static void serveFile(WebKitURISchemeRequest* request, gpointer) {
        try {
            const UiFile file = uiFile(webkit_uri_scheme_request_get_path(request));
            GBytes* bytes = g_bytes_new(file.content.data(), file.content.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.content.size()));
            const std::string mime = file.mime.substr(0, file.mime.find(';'));
            webkit_uri_scheme_response_set_content_type(response, mime.c_str());
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        } catch (const std::exception& e) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        }
    }

    // A bridge call from the page; its promise resolves with the answer.
    static gboolean onCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        gchar* json = jsc_value_to_json(value, 0);
        std::string request = json ? json : "";
        g_free(json);
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        webkit_script_message_reply_ref(reply);
        d->core.call(std::move(request), [context, reply](const std::string& answer) {
            onMainThread([context, reply, answer] {
                JSCValue* result = jsc_value_new_from_json(context, answer.c_str());
                webkit_script_message_reply_return_value(reply, result);
                g_object_unref(result);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        });
        return TRUE;
    }

    void push(const std::string& message) {
        const std::string script = "window.__lumoraPush && window.__lumoraPush(" + message + ");";
        onMainThread([this, script] {
            if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    static bool opensOutside(const char* uri) {
        for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
            if (g_str_has_prefix(uri, scheme)) return true;
        return false;
    }

    // A link the click script took over.
    static void onLink(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* uri = jsc_value_to_string(value);
        if (opensOutside(uri)) {
            if (d->openLink)
                d->openLink(uri);
            else
                gtk_show_uri_on_window(GTK_WINDOW(d->window), uri, GDK_CURRENT_TIME, nullptr);
        }
        g_free(uri);
    }

    // The page never leaves the interface's own origin and opens no windows;
    // links reach the system only through the click script.
    static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string own = d->config.scheme + ":";
            if (g_str_has_prefix(uri, own.c_str())) return FALSE;
        } else if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static WebKitWebView* onAutomationView(WebKitAutomationSession*, gpointer self) { return static_cast<Desktop*>(self)->view; }

    static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, d->config.productName.c_str());
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationView), self);
    }

    void setMinSize(int w, int h) {
        GdkGeometry geometry{};
        geometry.min_width = w;
        geometry.min_height = h;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }

    void center() {
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkMonitor* monitor = gtk_widget_get_window(window) ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window))
                                                            : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        if (pendingSize) std::tie(w, h) = *pendingSize;  // a resize not applied yet counts
        gtk_window_move(GTK_WINDOW(window), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    }

    void addWindowCalls() {
        using bridge::Json;
        auto sized = [this](void (Desktop::*op)(int, int)) {
            return [this, op](const Json& args) -> Task<Json> {
                const int w = windowSide(args, "width");
                const int h = windowSide(args, "height");
                std::function<void()> job = [this, op, w, h] { (this->*op)(w, h); };
                co_await onMain(core.loop(), std::move(job));
                co_return nullptr;
            };
        };
        auto setResizable = [this](const Json& args) -> Task<Json> {
            const bool resizable = args["resizable"].get<bool>();
            std::function<void()> job = [this, resizable] { gtk_window_set_resizable(GTK_WINDOW(window), resizable); };
            co_await onMain(core.loop(), std::move(job));
            co_return nullptr;
        };
        auto centre = [this](const Json&) -> Task<Json> {
            std::function<void()> job = [this] { center(); };
            co_await onMain(core.loop(), std::move(job));
            co_return nullptr;
        };
        core.addWindowCalls({sized(&Desktop::setMinSize), sized(&Desktop::resize), setResizable, centre});
    }

    void resize(int w, int h) {
        // A window that is not resizable keeps its default size, so set both.
        gtk_window_set_default_size(GTK_WINDOW(window), w, h);
        gtk_window_resize(GTK_WINDOW(window), w, h);
        pendingSize = {w, h};
    }

    // Whether the window can be seen, as the window system tells: mapped (not
    // withdrawn, nor unmapped for another workspace), not minimised, and not
    // wholly covered where the X server reports that. The views draw only
    // while it can; the web view's own idea of it does not follow every case.
    struct Sight {
        bool mapped = false;
        bool minimised = false;  // or withdrawn
        bool obscured = false;
        bool visible() const { return mapped && !minimised && !obscured; }
    } sight;
    bool toldVisible = true;  // the core starts out with the window visible

    void tellSight() {
        const bool visible = sight.visible();
        if (visible == toldVisible) return;
        toldVisible = visible;
        log::debug("window", visible ? "can be seen" : "cannot be seen");
        core.setWindowVisible(visible);
    }
    static gboolean onMap(GtkWidget*, GdkEvent* event, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        d->sight.mapped = event->type == GDK_MAP;
        d->tellSight();
        return FALSE;
    }
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        d->sight.minimised = (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
        d->tellSight();
        return FALSE;
    }
    static gboolean onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        d->sight.obscured = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
        d->tellSight();
        return FALSE;
    }

    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
        auto* d = static_cast<Desktop*>(self);
        if (d->pendingSize && *d->pendingSize == std::pair(event->width, event->height)) d->pendingSize.reset();
        return FALSE;
    }

    // The benchmark's probe: waits for the login form to be on screen (two
    // frames after it exists), times bridge round trips, then closes.
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        const int trips = static_cast<Desktop*>(self)->benchRoundTrips;
        const std::string script =
            "const frame = () => new Promise(r => requestAnimationFrame(r));"
            "while (!document.getElementById('email')) await frame();"
            "await frame(); await frame();"
            "const t0 = performance.now();"
            "for (let i = 0; i < " + std::to_string(trips) + "; i++)"
            "  await window.webkit.messageHandlers.lumora.postMessage({id: i, call: 'bench.none'});"
            "return Math.round((performance.now() - t0) * 1000 / Math.max(1, " + std::to_string(trips) + "));";
        webkit_web_view_call_async_javascript_function(
            view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer) {
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
                std::printf("bridge_round_trip_us=%d\n", value ? jsc_value_to_int32(value) : -1);
                std::fflush(stdout);
                if (value) g_object_unref(value);
                gtk_main_quit();
            },
            nullptr);
    }

    void build(bool automation) {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), &Desktop::serveFile, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
        if (automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumora", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::lumora", G_CALLBACK(onCall), this);
        WebKitUserScript* links = webkit_user_script_new_for_world(kLinkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kLinkWorld,
                                                                   nullptr, nullptr);
        webkit_user_content_manager_add_script(content, links);
        webkit_user_script_unref(links);
        g_signal_connect(content, "script-message-received::lumoraLink", G_CALLBACK(onLink), this);
        webkit_user_content_manager_register_script_message_handler_in_world(content, "lumoraLink", kLinkWorld);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        // The interface is flat 2-D: software drawing shows it sooner (the GL
        // compositor's first frames cost some 200 ms without a GPU) and keeps the
        // window independent of graphics drivers on a PC that runs for weeks.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(view, "decide-policy", G_CALLBACK(onPolicy), this);
        if (benchRoundTrips >= 0) g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_role(GTK_WINDOW(window), config.window.label.c_str());
        gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
        gtk_window_set_resizable(GTK_WINDOW(window), config.window.resizable);
        // The minimum (taller than the initial height) comes first, so the window
        // is centred at the size it opens with.
        setMinSize(config.window.minWidth, config.window.minHeight);
        if (config.window.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        shownWindow = GTK_WINDOW(window);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shownWindow = nullptr; }), nullptr);
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), this);
        gtk_widget_add_events(window, GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK);
        g_signal_connect(window, "map-event", G_CALLBACK(onMap), this);
        g_signal_connect(window, "unmap-event", G_CALLBACK(onMap), this);
        g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), this);
        g_signal_connect(window, "visibility-notify-event", G_CALLBACK(onVisibility), this);

        addWindowCalls();
        viewId = core.attach([this](const std::string& message) { push(message); });
        webkit_web_view_load_uri(view, (config.scheme + "://app/").c_str());
        gtk_widget_show_all(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
    }
};

} // namespace

bool runDesktop(const AppConfig& config, Core& core, const DesktopOptions& options, int& argc, char**& argv) {
    // A dock finds the window's menu entry (com.lumora.music.desktop) by the
    // Wayland app id, which the toolkit takes from the program name, or by
    // X11's WM_CLASS, whose class the toolkit's start sets to that name
    // capitalised unless told otherwise after it.
    g_set_prgname(host::kApplicationId);
    if (!gtk_init_check(&argc, &argv)) return false;
    gdk_set_program_class(host::kApplicationId);
    Desktop desktop{config, core, options};
    desktop.build(options.automation);
    // A session's logout and `kill` end the program as closing the window does,
    // so the engine ends cleanly and keeps where it was.
    const auto quit = +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_CONTINUE;
    };
    const guint onTerm = g_unix_signal_add(SIGTERM, quit, nullptr);
    const guint onInt = g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_main();
    g_source_remove(onTerm);
    g_source_remove(onInt);
    core.detach(desktop.viewId);
    desktop.view = nullptr;
    return true;
}

void presentWindow() {
    // Always queued on the GTK thread's context, even before gtk_main runs.
    g_idle_add(
        [](gpointer) -> gboolean {
            if (shownWindow) {
                gtk_window_present(shownWindow);
                log::debug("window", "brought to the front");
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

} // namespace lumora::shell
