/*
 * Implements the core that every engine shares. Plugins and then the program's handlers see each
 * window event, windows are kept by label until their native window is gone, and page answers
 * reach the main thread through a reply channel that posts there. The loop runs once: loop_ready
 * runs the setup hook on its first event, end_loop settles the exit code for the first caller, and
 * run gives the plugins their exit event before returning that code.
 */
#include "framework/app_core.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/bridge.hpp"
#include "platform/known_folders.hpp"
#include "platform/paths.hpp"

namespace quorvex::framework {

namespace {

// Encodes the answer and carries it to the main thread, whichever thread answers: the engines' channels
// touch their webviews, which live on the main thread only.
class MainThreadReplyChannel final : public ReplyChannel {
public:
    MainThreadReplyChannel(std::function<bool(std::function<void()>)> post,
                           std::unique_ptr<AnswerChannel> answer)
        : m_post(std::move(post)), m_answer(std::move(answer)) {}
    MainThreadReplyChannel(const MainThreadReplyChannel&) = delete;
    MainThreadReplyChannel& operator=(const MainThreadReplyChannel&) = delete;
    // If send never ran, the channel is still posted so it is destroyed on the main thread; when
    // the post fails, the work is destroyed unrun.
    ~MainThreadReplyChannel() override {
        if (m_answer) {
            m_post([answer = std::shared_ptr<AnswerChannel>(std::move(m_answer))] {});
        }
    }

    // Meant to be called once: m_answer is moved away here, so the destructor posts nothing
    // afterwards. The text is encoded on the calling thread, and only answer->send runs on the
    // main thread.
    void send(bool ok, std::string payload) override {
        // The unique_ptr becomes a shared_ptr because std::function needs a copyable callable.
        m_post([answer = std::shared_ptr<AnswerChannel>(std::move(m_answer)),
                text = encode_answer(ok, std::move(payload))]() mutable { answer->send(std::move(text)); });
    }

private:
    std::function<bool(std::function<void()>)> m_post;
    std::unique_ptr<AnswerChannel> m_answer;
};

}  // namespace

std::string setup_failed_text(std::string_view message) {
    return "Die Anwendung konnte nicht eingerichtet werden: " + std::string(message);
}

AppCore::AppCore(AppParts parts)
    : m_context(std::move(parts.context)),
      m_invoke(std::move(parts.invoke)),
      m_window_handlers(std::move(parts.window_handlers)),
      m_setup(std::move(parts.setup)),
      m_plugins(std::move(parts.plugins)) {}

AppCore::~AppCore() = default;

std::expected<std::optional<int>, std::string> AppCore::initialize_plugins() {
    // Stops at the first plugin that fails or returns an exit code and passes that outcome on. An
    // empty optional means every plugin let start-up go on.
    for (const auto& plugin : m_plugins) {
        auto outcome = plugin->initialize(*this);
        if (!outcome || *outcome) {
            return outcome;
        }
    }
    return std::optional<int>();
}

std::expected<std::filesystem::path, std::string> AppCore::local_data_directory() const {
    const auto folder = platform::local_app_data_folder();
    if (!folder) {
        return std::unexpected(std::string("the local application data folder cannot be resolved"));
    }
    return platform::path_below(*folder, m_context.config.identifier);
}

std::expected<std::filesystem::path, std::string> AppCore::roaming_data_directory() const {
    const auto folder = platform::roaming_app_data_folder();
    if (!folder) {
        return std::unexpected(std::string("the roaming application data folder cannot be resolved"));
    }
    return platform::path_below(*folder, m_context.config.identifier);
}

std::expected<void, std::string> AppCore::create_window(const WindowConfig& config) {
    // Duplicate labels are refused before make_window, so no native window is made for them.
    if (m_windows.contains(config.label)) {
        return std::unexpected("a window with the label " + config.label + " exists already");
    }
    auto window = make_window(config);
    if (!window) {
        return std::unexpected(window.error());
    }
    // The reference is taken before the pointer moves into the map; the object does not move, so
    // created stays valid.
    EngineWindow& created = **window;
    m_windows.emplace(config.label, std::move(*window));
    for (const auto& plugin : m_plugins) {
        plugin->window_created(created);
    }
    created.open();
    return {};
}

EngineWindow* AppCore::find_window(std::string_view label) {
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

void AppCore::window_event(Window& window, WindowEvent& event) {
    for (const auto& plugin : m_plugins) {
        plugin->window_event(window, event);
    }
    for (const auto& handler : m_window_handlers) {
        handler(window, event);
    }
}

bool AppCore::close_requested(Window& window) {
    bool prevented = false;
    // Every plugin and handler still runs after one of them has prevented the close.
    WindowEvent event{WindowEvent::Kind::close_requested, [&prevented] { prevented = true; }};
    window_event(window, event);
    return !prevented;
}

void AppCore::window_closed(Window& window) {
    auto found = m_windows.find(window.label());
    // Nothing happens unless the map holds this very object under its label, so a second call or a
    // foreign window changes nothing.
    if (found == m_windows.end() || found->second.get() != &window) {
        return;
    }
    WindowEvent event{WindowEvent::Kind::destroyed, [] {}};
    window_event(window, event);
    // The engine is still inside the window's own event; the object goes once that has returned.
    std::shared_ptr<EngineWindow> owned(std::move(found->second));
    m_windows.erase(found);
    // The posted lambda holds the last owner, so the window is destroyed when that work runs or is
    // dropped.
    post_to_main_thread([owned = std::move(owned)] {});
    // Closing the last window ends the loop with code 0, unless an earlier end_loop already
    // settled the code.
    if (m_windows.empty()) {
        end_loop(0);
    }
}

void AppCore::page_call(Window& window, std::string_view page_url, std::string_view text,
                        std::unique_ptr<AnswerChannel> answer) {
    auto channel = std::make_unique<MainThreadReplyChannel>(
        [this](std::function<void()> work) { return post_to_main_thread(std::move(work)); },
        std::move(answer));
    handle_page_call(*this, m_context.grants, m_invoke, window.label(), page_url, text, std::move(channel));
}

void AppCore::end_loop(int code) {
    // exchange makes the first caller win: a later call keeps neither its code nor a second
    // quit_loop.
    if (m_loop_ended.exchange(true)) {
        return;
    }
    m_exit_code = code;
    quit_loop();
}

bool AppCore::request_exit(int code) {
    if (m_loop_ended.load()) {
        return false;
    }
    // The loop is ended from the main thread, not through a window's close, so the close guard is
    // never asked.
    return post_to_main_thread([this, code] { end_loop(code); });
}

void AppCore::loop_ready() {
    if (!m_setup) {
        return;
    }
    // Called once: a hook that has run is gone.
    const SetupHook setup = std::exchange(m_setup, nullptr);
    auto outcome = setup(*this);
    // setup_failed is virtual; the abort after it stops the process even if an override returns.
    if (!outcome) {
        setup_failed(outcome.error());
        std::abort();
    }
}

void AppCore::setup_failed(const std::string& message) {
    std::fprintf(stderr, "%s\n", setup_failed_text(message).c_str());
    std::fflush(stderr);
    std::abort();
}

int AppCore::run() {
    run_loop();
    // Set here in case the loop ended without end_loop, so request_exit now returns false.
    m_loop_ended = true;
    for (const auto& plugin : m_plugins) {
        plugin->exit(*this);
    }
    // 0 unless end_loop set another code.
    return m_exit_code;
}

}  // namespace quorvex::framework
