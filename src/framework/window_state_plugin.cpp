/*
 * Restores each window's saved size, position and maximised state when it is created, and records
 * its geometry as it changes, so the map carries over between runs. initialize loads the file into
 * m_states, and window_created either applies a record or starts a default one. window_event calls
 * capture on a move, resize or state change, and exit writes the whole map back. Only apply
 * consults m_flags; capture records every field whatever the flags say.
 */
#include <algorithm>
#include <utility>

#include "framework/application.hpp"
#include "platform/files.hpp"

namespace quorvex::framework {

namespace {

// Keeps the selected properties of every window: read when the application is built, applied as a
// window is created, followed while it lives, written at the exit event.
class WindowStatePlugin final : public Plugin {
public:
    WindowStatePlugin(std::string file_name, unsigned flags)
        : m_file_name(std::move(file_name)), m_flags(flags) {}

    std::expected<std::optional<int>, std::string> initialize(App& app) override {
        // Without a roaming directory m_path stays empty and exit writes nothing. A file that
        // cannot be read or parsed leaves m_states empty, but it is still overwritten at exit.
        if (auto directory = app.roaming_data_directory()) {
            m_path = *directory / m_file_name;
            if (auto text = platform::read_file(m_path, 1 << 20)) {
                if (auto states = parse_window_states(*text)) {
                    m_states = std::move(*states);
                }
            }
        }
        return std::optional<int>();
    }

    void window_created(Window& window) override {
        if (const auto saved = m_states.find(window.label()); saved != m_states.end()) {
            apply(window, saved->second);
        } else {
            // A default record, with width and height 0, puts the window's label in the written
            // file even if no event ever reaches capture.
            m_states[window.label()] = WindowState{};
        }
    }

    void window_event(Window& window, const WindowEvent& event) override {
        using Kind = WindowEvent::Kind;
        if (event.kind == Kind::moved || event.kind == Kind::resized || event.kind == Kind::state_changed) {
            capture(window);
        }
    }

    void exit(App&) override {
        if (m_path.empty()) {
            return;
        }
        // Every failure is ignored: the next start simply opens at the default place.
        if (platform::create_private_directories(m_path.parent_path())) {
            return;
        }
        // The map is written to a sibling ".tmp" file first. replace_file runs only after
        // write_file_flushed reports success.
        std::filesystem::path temporary = m_path;
        temporary += ".tmp";
        if (!platform::write_file_flushed(temporary, write_window_states(m_states))) {
            platform::replace_file(temporary, m_path);
        }
    }

private:
    void apply(Window& window, const WindowState& state) {
        const WindowConfig& config = window.config();
        if ((m_flags & window_state_size) != 0 && state.width > 0 && state.height > 0) {
            // Each dimension is capped at 1 << 30 before the int cast, so it cannot turn negative,
            // and is then raised to the config minimum. A width of 200 with min_width 400 sets
            // 400.
            window.set_size(std::max<int>(static_cast<int>(std::min<std::uint32_t>(state.width, 1 << 30)),
                                          config.min_width),
                            std::max<int>(static_cast<int>(std::min<std::uint32_t>(state.height, 1 << 30)),
                                          config.min_height));
        }
        if ((m_flags & window_state_position) != 0 && lies_on_a_monitor(window.application(), state)) {
            window.move_to(state.x, state.y);
        }
        if ((m_flags & window_state_maximized) != 0 && state.maximized) {
            window.maximize();
        }
    }

    // A position saved on a monitor that is no longer connected would open the window out of sight.
    static bool lies_on_a_monitor(const App& app, const WindowState& state) {
        // A width or height of 0 is widened to 1, because a zero-area rectangle would never
        // overlap any monitor. With no monitors the position is not applied.
        const Rectangle window{state.x, state.y, std::max<std::int64_t>(state.width, 1),
                               std::max<std::int64_t>(state.height, 1)};
        const auto monitors = app.monitors();
        return std::ranges::any_of(monitors,
                                   [&](const Rectangle& area) { return rectangles_overlap(window, area); });
    }

    void capture(const Window& window) {
        WindowState& state = m_states[window.label()];
        const WindowGeometry now = window.geometry();
        state.maximized = now.maximized;
        state.fullscreen = now.fullscreen;
        state.visible = now.visible;
        state.decorated = now.decorated;
        // Size and position are those of the normal window, so a maximised one comes back to them.
        if (now.maximized || now.fullscreen || now.minimized) {
            return;
        }
        state.width = static_cast<std::uint32_t>(std::max(now.width, 0));
        state.height = static_cast<std::uint32_t>(std::max(now.height, 0));
        // Only a change of position shifts the old one into prev_x and prev_y. Saved x 100 with a
        // new x of 300 leaves prev_x 100 and x 300; a resize in place keeps both.
        if (now.x != state.x || now.y != state.y) {
            state.prev_x = state.x;
            state.prev_y = state.y;
            state.x = now.x;
            state.y = now.y;
        }
    }

    std::string m_file_name;
    unsigned m_flags;
    std::filesystem::path m_path;
    WindowStates m_states;
};

}  // namespace

std::unique_ptr<Plugin> window_state_plugin(std::string file_name, unsigned flags) {
    return std::make_unique<WindowStatePlugin>(std::move(file_name), flags);
}

}  // namespace quorvex::framework
