// Saves a PNG of the whole X screen once a window titled TITLE is shown and the screen has stopped
// changing (the page has drawn), or when the time limit passes. Used by scripts/run.sh under Xvfb.
//
//     quorvex-screenshot OUTPUT.png TITLE [SECONDS]
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool window_shown(const char* title) {
    const std::string command = "xwininfo -root -tree 2>/dev/null | grep -q '\"" + std::string(title) + "\"'";
    return std::system(command.c_str()) == 0;
}

GdkPixbuf* capture() {
    GdkWindow* root = gdk_get_default_root_window();
    return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

bool same(GdkPixbuf* left, GdkPixbuf* right) {
    const gsize size = gdk_pixbuf_get_byte_length(left);
    return size == gdk_pixbuf_get_byte_length(right) &&
           std::memcmp(gdk_pixbuf_read_pixels(left), gdk_pixbuf_read_pixels(right), size) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage: quorvex-screenshot OUTPUT.png TITLE [SECONDS] (needs a display)\n");
        return 2;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 30);
    while (!window_shown(argv[2]) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    GdkPixbuf* last = capture();
    for (int stable = 0; stable < 3 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        GdkPixbuf* now = capture();
        stable = same(now, last) ? stable + 1 : 0;
        g_object_unref(last);
        last = now;
    }
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(last, argv[1], "png", &error, nullptr);
    if (!saved) std::fprintf(stderr, "%s\n", error->message);
    g_object_unref(last);
    return saved ? 0 : 1;
}
