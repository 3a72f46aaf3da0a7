// The reference for the start-up benchmark: a bare GTK window with a web view
// that loads a blank page and exits once it is on screen.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise(r => requestAnimationFrame(r)); await new Promise(r => requestAnimationFrame(r)); return 1;",
        -1, nullptr, nullptr, nullptr, nullptr, [](GObject*, GAsyncResult*, gpointer) { gtk_main_quit(); }, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1300, 760);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
