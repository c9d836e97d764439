#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

// What the commands need from the application framework that hosts them. The window's framework
// (GTK/WebKit) and the headless driver both implement these; nothing here knows which one runs.
namespace quorvex {

// The framework's own texts. The page shows them like the commands' sentences.
std::string command_not_found_text(std::string_view command);
std::string command_not_allowed_text(std::string_view command);
std::string state_not_managed_text(std::string_view argument, std::string_view command);
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view reason);
// A call whose task ended without an answer (a job dropped at shutdown): the page's promise must
// still settle, and this is the reason it gets.
std::string task_ended_text(std::string_view command);

// Where one page call's answer goes; implemented by each host. `send` is called exactly once.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    // `ok` true: `payload` is the result as compact JSON. `ok` false: `payload` is the rejection text.
    virtual void send(bool ok, std::string payload) = 0;
};

// The page's pending call. The first answer wins; a reply dropped unanswered rejects with
// `task_ended_text`, so no path can leave the page waiting for ever.
class Reply {
public:
    Reply(std::string command, std::unique_ptr<ReplyChannel> channel);
    Reply(Reply&&) noexcept = default;
    // A reply that is overwritten unanswered settles first, like a dropped one.
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(std::string compact_json);
    void reject(std::string text);
    bool answered() const { return m_channel == nullptr; }

private:
    std::string m_command;
    std::unique_ptr<ReplyChannel> m_channel;
};

// One page call that passed the permission check.
struct Invocation {
    std::string command;
    nlohmann::json arguments;  // always an object; keys a command does not name are ignored
    std::string window_label;  // the calling webview's window
    Reply reply;
};

// States registered by type. Registered once at start-up, before any call can arrive, and never
// replaced, so lookups need no lock.
class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> state) {
        m_states.emplace(std::type_index(typeid(T)), std::move(state));
    }
    template <class T>
    T* find() const {
        auto found = m_states.find(std::type_index(typeid(T)));
        return found == m_states.end() ? nullptr : static_cast<T*>(found->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

// The running application as the commands see it.
class Application {
public:
    virtual ~Application() = default;
    // The package version of the application configuration ("0.3.0").
    virtual std::string_view package_version() const = 0;
    // Asks the event loop to end with `code`, past the close guard. False when the request could not
    // be delivered.
    virtual bool request_exit(int code) = 0;
    virtual StateRegistry& states() = 0;
    // A command's task. Returns at once; the task may wait on locks and the network without keeping
    // any other task (above all `progress`) from running. Hosts implement this and `spawn_blocking`
    // with RunTime (commands/run_time.hpp) and end the process with `end_process`.
    virtual void spawn(std::function<void()> task) = 0;
    // Blocking work (setups, uninstallers, sleeps) that must not hold up the tasks.
    virtual void spawn_blocking(std::function<void()> job) = 0;
};

// Takes the invocation over and returns true when the command name is one of the program's;
// otherwise leaves it untouched and returns false, and the host rejects with
// `command_not_found_text`.
bool dispatch_command(Application& application, Invocation& invocation);

}  // namespace quorvex
