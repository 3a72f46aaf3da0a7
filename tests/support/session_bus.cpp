/*
 * Starts a private dbus-daemon and reads its bus address, then serves a fake screen-saver service
 * on that bus from a worker thread with its own GLib main context. FakeScreenSaver's constructor
 * blocks until the worker either owns the service name or fails to connect. Both outcomes are
 * reported through the shared mutex and condition variable. Method calls run on the worker and
 * update the cookie set and counters under that mutex, waking any waitHeld caller. The destructor
 * quits the loop and joins the worker, which releases the name, object and connection; only then
 * are the loop and context freed.
 */
#include "support/session_bus.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace lumora::test {

SessionBus::SessionBus() : daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}) {
    // With --print-address, dbus-daemon prints its address and a newline once it listens, so a
    // newline on standard output means it is ready.
    if (!daemon_.waitForOutput("\n", 20)) throw std::runtime_error("dbus-daemon did not start: " + daemon_.err());
    const std::string out = daemon_.out();
    // Only the text before the first newline is kept as the address.
    address_ = out.substr(0, out.find('\n'));
}

namespace {

// Introspection XML for the two answered methods: Inhibit takes two strings and returns a uint
// cookie, and UnInhibit takes that cookie back.
constexpr const char* kInterface = R"xml(
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

} // namespace

// The mutex guards every field above the main-loop members; it and the condition variable are
// mutable so the const accessors can lock and wait.
struct FakeScreenSaver::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::set<guint32> cookies;
    // Only ever incremented, so cookies run 1, 2, 3 and are never handed out twice.
    guint32 next = 1;
    int inhibits = 0;
    bool ready = false;
    bool failed = false;

    // A context of its own, so this loop dispatches only the service's sources and not those of
    // the test thread's default context.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    // Any method other than Inhibit is handled as UnInhibit. UnInhibit of an unknown cookie erases
    // nothing and still succeeds. For example, two Inhibits return cookies 1 and 2, and
    // UnInhibit(1) then leaves held() at 1 and inhibits() at 2.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                       GDBusMethodInvocation* invocation, gpointer self) {
        auto* d = static_cast<Impl*>(self);
        std::lock_guard lock(d->mutex);
        if (g_strcmp0(method, "Inhibit") == 0) {
            const guint32 cookie = d->next++;
            d->cookies.insert(cookie);
            ++d->inhibits;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
        } else {
            guint32 cookie = 0;
            g_variant_get(args, "(u)", &cookie);
            d->cookies.erase(cookie);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        // Every call wakes waiters so that waitHeld rechecks the count.
        d->changed.notify_all();
    }

    void serve(const std::string& address) {
        // Made thread-default before connecting, so the connection's and the name's callbacks
        // attach to this context and run inside g_main_loop_run below.
        g_main_context_push_thread_default(context);
        // MESSAGE_BUS_CONNECTION performs the bus handshake, which the connection needs before it
        // can own a well-known name.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus) {
            std::lock_guard lock(mutex);
            failed = true;
            changed.notify_all();
            // Pops the context on failure as well, keeping push and pop balanced.
            return g_main_context_pop_thread_default(context);
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {&Impl::onCall, nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", node->interfaces[0],
                                                               &vtable, this, nullptr, nullptr);
        // The name-acquired callback sets ready. The constructor waits for it, so clients can
        // reach the service as soon as the constructor returns.
        const guint name = g_bus_own_name_on_connection(
            bus, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                auto* d = static_cast<Impl*>(self);
                std::lock_guard lock(d->mutex);
                d->ready = true;
                d->changed.notify_all();
            },
            nullptr, this, nullptr);
        // Blocks until the destructor quits the loop.
        g_main_loop_run(loop);
        g_bus_unown_name(name);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context);
    }
};

FakeScreenSaver::FakeScreenSaver(const std::string& busAddress) : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([d = impl_.get(), busAddress] { d->serve(busAddress); });
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [this] { return impl_->ready || impl_->failed; });
    if (impl_->failed) {
        // Unlocks before joining so the mutex is not held while this thread blocks.
        lock.unlock();
        impl_->thread.join();
        throw std::runtime_error("the fake screen saver cannot reach the bus");
    }
}

FakeScreenSaver::~FakeScreenSaver() {
    // Quits from the test thread; the loop must stay alive until the join, because serve still
    // uses it, so it is unreffed after.
    g_main_loop_quit(impl_->loop);
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

int FakeScreenSaver::held() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->cookies.size());
}

int FakeScreenSaver::inhibits() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->inhibits;
}

// The predicate asks for exactly `count`, not at least; for example, waitHeld(0, 1.0) returns true
// at once when nothing is held.
bool FakeScreenSaver::waitHeld(int count, double seconds) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return static_cast<int>(impl_->cookies.size()) == count; });
}

} // namespace lumora::test
