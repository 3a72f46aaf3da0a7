// The references for the web view benchmarks: a bare GTK window with a web
// view. Without arguments it loads a blank page and exits once that is on
// screen (start-up). With --ticking it shows a page whose one text changes
// four times a second, like a playing time, until SIGTERM (CPU while playing);
// it then draws in software as the player's view does, since the GL
// compositor alone, without a GPU, costs several times what the page does.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kTickingPage = R"(<!doctype html>
<html><body><p id="time">0:00</p><script>
const time = document.getElementById('time');
let ms = 0;
setInterval(() => {
  ms += 250;
  const s = Math.floor(ms / 1000);
  time.textContent = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}.${(ms % 1000) / 10}`;
}, 250);
</script></body></html>)";

void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise(r => requestAnimationFrame(r)); await new Promise(r => requestAnimationFrame(r)); return 1;",
        -1, nullptr, nullptr, nullptr, nullptr, [](GObject*, GAsyncResult*, gpointer) { gtk_main_quit(); }, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    const bool ticking = argc > 1 && std::strcmp(argv[1], "--ticking") == 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1300, 760);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (ticking) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        auto quit = [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        };
        g_unix_signal_add(SIGTERM, quit, nullptr);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kTickingPage, "about:blank");
    } else {
        g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
