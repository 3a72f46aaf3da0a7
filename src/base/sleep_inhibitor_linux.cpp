// The sleep inhibitor on Linux: org.freedesktop.ScreenSaver's Inhibit and
// UnInhibit on the session bus, through GDBus on a GLib main loop of the
// inhibitor's own thread. Every desktop (GNOME, KDE, Xfce, LXQt, Cinnamon,
// MATE) answers that interface and lets its idle suspend wait for it, it needs
// no authorisation, and the desktop drops the hold by itself if the process
// ends without releasing it. The connection is a private one, so that the bus
// going away never ends the program (the shared one would).
#include "base/sleep_inhibitor.hpp"

#include "base/logger.hpp"
#include "base/thread_name.hpp"

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace lumora {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kCallTimeoutMs = 5000;  // also bounds how long the destructor waits for a release

std::string messageOf(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

} // namespace

struct SleepInhibitor::Impl {
    std::string application;
    std::string reason;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GCancellable* connecting = g_cancellable_new();
    std::thread thread;

    // Only on the thread from here on.
    GDBusConnection* bus = nullptr;
    guint watch = 0;
    bool servicePresent = false;
    bool refused = false;  // the service failed an Inhibit; tried again when it appears anew
    bool wanted = false;
    bool busy = false;  // a call is under way
    bool ending = false;
    bool told = false;  // that nothing keeps the computer awake
    std::optional<guint32> cookie;

    Impl(std::string app, std::string why) : application(std::move(app)), reason(std::move(why)) {}
    ~Impl() {
        g_object_unref(connecting);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs fn on the thread, always queued.
    void post(std::function<void()> fn) {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }

    void run() {
        g_main_context_push_thread_default(context);
        connect();
        g_main_loop_run(loop);
        if (watch) g_bus_unwatch_name(watch);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        // Whatever is still queued (a late completion) runs against nothing.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    void tellOnce(const std::string& message, const std::string& detail) {
        if (std::exchange(told, true)) return;
        log::info("sleep", message, detail);
    }

    void connect() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, connecting, &error);
        if (!address) {
            noBus(messageOf(error));
            return;
        }
        busy = true;
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, connecting,
            [](GObject*, GAsyncResult* result, gpointer self) {
                auto* d = static_cast<Impl*>(self);
                GError* error = nullptr;
                d->bus = g_dbus_connection_new_for_address_finish(result, &error);
                d->busy = false;
                if (!d->bus) return d->noBus(messageOf(error));
                d->watch = g_bus_watch_name_on_connection(d->bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                          &Impl::onAppeared, &Impl::onVanished, d, nullptr);
                d->settle();
            },
            this);
        g_free(address);
    }

    void noBus(const std::string& detail) {
        if (!ending && !g_cancellable_is_cancelled(connecting)) tellOnce("no session bus: nothing keeps the computer awake while music plays", detail);
        settle();
    }

    static void onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* d = static_cast<Impl*>(self);
        d->servicePresent = true;
        d->refused = false;
        d->cookie.reset();  // a new owner knows nothing of an earlier hold
        d->settle();
    }

    static void onVanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* d = static_cast<Impl*>(self);
        d->servicePresent = false;
        d->cookie.reset();  // gone with its owner
        if (!d->ending) d->tellOnce("no session service keeps the computer awake while music plays", kService);
        d->settle();
    }

    // Brings the hold in line with the wish, one call at a time; quits once
    // ending with nothing held or under way.
    void settle() {
        if (busy) return;
        if (bus && servicePresent && wanted && !cookie && !refused) {
            call("Inhibit", g_variant_new("(ss)", application.c_str(), reason.c_str()), &Impl::onInhibited);
        } else if (bus && servicePresent && !wanted && cookie) {
            call("UnInhibit", g_variant_new("(u)", *std::exchange(cookie, std::nullopt)), &Impl::onReleased);
        } else if (ending) {
            g_main_loop_quit(loop);
        }
    }

    void call(const char* method, GVariant* args, GAsyncReadyCallback done) {
        busy = true;
        g_dbus_connection_call(bus, kService, kPath, kService, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                               kCallTimeoutMs, nullptr, done, this);
    }

    static void onInhibited(GObject* source, GAsyncResult* result, gpointer self) {
        auto* d = static_cast<Impl*>(self);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        d->busy = false;
        if (reply) {
            guint32 cookie = 0;
            g_variant_get(reply, "(u)", &cookie);
            g_variant_unref(reply);
            d->cookie = cookie;
            log::debug("sleep", "keeping the computer awake while music plays");
        } else {
            d->refused = true;
            d->tellOnce("the session service does not keep the computer awake while music plays", messageOf(error));
        }
        d->settle();
    }

    static void onReleased(GObject* source, GAsyncResult* result, gpointer self) {
        auto* d = static_cast<Impl*>(self);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        d->busy = false;
        if (reply) {
            g_variant_unref(reply);
            log::debug("sleep", "the computer may sleep again");
        } else {
            log::debug("sleep", "the session service did not take the release", messageOf(error));
        }
        d->settle();
    }
};

SleepInhibitor::SleepInhibitor(std::string application, std::string reason)
    : impl_(std::make_unique<Impl>(std::move(application), std::move(reason))) {
    impl_->thread = std::thread([d = impl_.get()] {
        nameThisThread("lumora-inhibit");
        d->run();
    });
}

SleepInhibitor::~SleepInhibitor() {
    Impl* d = impl_.get();
    g_cancellable_cancel(d->connecting);
    d->post([d] {
        d->ending = true;
        d->wanted = false;
        d->settle();
    });
    d->thread.join();
}

void SleepInhibitor::hold(bool held) {
    Impl* d = impl_.get();
    d->post([d, held] {
        d->wanted = held;
        d->settle();
    });
}

} // namespace lumora
