#include "framework/gtk/gtk_app.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quorvex::framework {

void end_with_start_failure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

std::expected<std::unique_ptr<AppCore>, std::string> make_application(AppParts parts) {
    // Unlike gtk_init, this reports a missing display instead of ending the process itself.
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "GTK cannot be initialised";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    g_set_prgname(parts.context.config.identifier.c_str());
    g_set_application_name(parts.context.config.product_name.c_str());
    return std::make_unique<GtkApp>(std::move(parts));
}

std::vector<Rectangle> GtkApp::monitors() const {
    std::vector<Rectangle> areas;
    GdkDisplay* display = gdk_display_get_default();
    for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, index), &area);
        areas.push_back(Rectangle{area.x, area.y, area.width, area.height});
    }
    return areas;
}

void GtkApp::run_loop() {
    // Before anything else the loop has to do: the setup hook runs before any window exists.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) {
            static_cast<GtkApp*>(self)->loop_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
}

void GtkApp::quit_loop() {
    gtk_main_quit();
}

bool GtkApp::post_to_main_thread(std::function<void()> work) {
    // An idle source of the default context: safe from any thread, and it wakes the loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

std::expected<std::unique_ptr<EngineWindow>, std::string> GtkApp::make_window(const WindowConfig& config) {
    return std::make_unique<GtkAppWindow>(*this, config);
}

}  // namespace quorvex::framework
