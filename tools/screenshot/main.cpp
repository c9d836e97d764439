// Saves a PNG of the whole X screen once a window titled TITLE is shown and the screen has stopped
// changing (the page has drawn), or when the time limit passes. Used by scripts/run.sh under Xvfb.
//
//     quorvex-screenshot OUTPUT.png TITLE [SECONDS]
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

bool window_shown(const char* title) {
    const std::string command = "xwininfo -root -tree 2>/dev/null | grep -q '\"" + std::string(title) + "\"'";
    return std::system(command.c_str()) == 0;
}

GdkPixbuf* capture() {
    GdkWindow* root = gdk_get_default_root_window();
    return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

// How many colours a sample of every fourth pixel in each direction holds. A window whose page has not
// been drawn yet holds a few dozen (the frame and one background); a drawn page holds hundreds.
std::size_t sampled_colours(GdkPixbuf* picture) {
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const guint8* pixels = gdk_pixbuf_read_pixels(picture);
    std::unordered_set<std::uint32_t> colours;
    for (int y = 0; y < gdk_pixbuf_get_height(picture); y += 4) {
        for (int x = 0; x < gdk_pixbuf_get_width(picture); x += 4) {
            const guint8* pixel = pixels + y * stride + x * channels;
            colours.insert(std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2]);
        }
    }
    return colours.size();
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
        // A blank window is as still as a drawn one, and a cold web process can leave it blank for
        // seconds: it counts as settled only once the page shows.
        stable = same(now, last) && sampled_colours(now) >= 200 ? stable + 1 : 0;
        g_object_unref(last);
        last = now;
    }
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(last, argv[1], "png", &error, nullptr);
    if (!saved) std::fprintf(stderr, "%s\n", error->message);
    g_object_unref(last);
    return saved ? 0 : 1;
}
