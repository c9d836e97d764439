/*
 * Collects an application's parts (plugins, the invoke handler, window event handlers and the
 * setup hook) in a heap-held AppParts, then turns them into something to run in build. build hands
 * the parts and the context to make_application and runs plugin initialisation. When that
 * initialisation yields an exit code, as a second start does, the result is an object whose run
 * just returns that code, and no engine loop is started. A failure in either step comes back as
 * its text, and build moves the collected parts out.
 */
#include <utility>

#include "framework/app_core.hpp"

namespace quorvex::framework {

struct ApplicationBuilder::Parts {
    AppParts parts;
};

ApplicationBuilder::ApplicationBuilder() : m_parts(std::make_unique<Parts>()) {}
ApplicationBuilder::~ApplicationBuilder() = default;

// Appended, so plugins keep the order in which they were added.
ApplicationBuilder& ApplicationBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    m_parts->parts.plugins.push_back(std::move(plugin));
    return *this;
}

// Replaces any earlier handler; only the last one given is kept.
ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
    m_parts->parts.invoke = std::move(handler);
    return *this;
}

// Appended, so several window event handlers can be registered.
ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventHandler handler) {
    m_parts->parts.window_handlers.push_back(std::move(handler));
    return *this;
}

// Replaces any earlier hook; only one setup hook is kept.
ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
    m_parts->parts.setup = std::move(hook);
    return *this;
}

namespace {

// The process when it ends during the build (a second start): nothing runs, the code is returned.
class EndedApplication final : public RunningApplication {
public:
    explicit EndedApplication(int code) : m_code(code) {}
    int run() override { return m_code; }

private:
    int m_code;
};

}  // namespace

std::expected<std::unique_ptr<RunningApplication>, std::string> ApplicationBuilder::build(
    AppContext context) {
    m_parts->parts.context = std::move(context);
    auto app = make_application(std::move(m_parts->parts));
    if (!app) {
        return std::unexpected(app.error());
    }
    auto started = (*app)->initialize_plugins();
    if (!started) {
        return std::unexpected(started.error());
    }
    // A set optional is an exit code, for example 0 from the single-instance plugin on a second
    // start; an empty one means go on running.
    if (*started) {
        return std::make_unique<EndedApplication>(**started);
    }
    return std::unique_ptr<RunningApplication>(std::move(*app));
}

}  // namespace quorvex::framework
