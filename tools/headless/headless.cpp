// The launcher's commands without a window. Reads one request per line from standard input,
//   {"seq": 1, "command": "overview", "arguments": {"refresh": true}}
// and writes one line per answer, in the order the answers come:
//   {"seq": 1, "ok": true, "value": <the command's JSON result>}
//   {"seq": 1, "ok": false, "error": "<the rejection text>"}
// When the launcher asks to end (after a started self-update) it writes {"exit": <code>} and ends with that
// code. At the end of the input it waits for every running task and ends with 0.
//
// It starts the way the launcher does: data folder from the user's local application data folder
// ($XDG_DATA_HOME on Linux, the known folder on Windows), built-in key, administrator policy and uninstall
// entries from the registry (on Linux the stand-in: $QUORVEX_REGISTRY_HKCU, $QUORVEX_REGISTRY_HKLM). Builds
// with tests also take, for the loopback update server of the tests:
//   --server URL  --ca FILE (a PEM file; on Windows its certificates are trusted besides the system's store)
//   --key-file FILE (the key file the catalogs are checked with, in place of the built-in one)
//   --connect-limit-ms N  --read-limit-ms N  --request-limit-ms N
//   --setup-poll-ms N  --setup-limit-ms N  --entry-poll-ms N  --entry-limit-ms N
// Answer lines end with a line feed alone on both systems.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "catalog/json_writer.hpp"
#include "commands/host.hpp"
#include "commands/run_time.hpp"
#include "main/app_setup.hpp"
#include "platform/paths.hpp"
#include "platform/program_path.hpp"

namespace {

using namespace quorvex;

// Standard output, one whole line at a time, from whichever thread answers.
class Output {
public:
    void line(const std::string& text) {
        const std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // Writes the last line and ends the process while no other line can be half written.
    [[noreturn]] void last_line(const std::string& text, int code) {
        m_mutex.lock();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        end_process(code);
    }

private:
    std::mutex m_mutex;
};

class HeadlessApplication : public Application {
public:
    explicit HeadlessApplication(Output& output) : m_output(output) {}

    std::string_view package_version() const override { return build_config::version; }
    bool request_exit(int code) override {
        m_output.last_line("{\"exit\":" + std::to_string(code) + "}", code);
    }
    StateRegistry& states() override { return m_states; }
    void spawn(std::function<void()> task) override { m_run_time.spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> job) override { m_run_time.spawn(std::move(job)); }

    std::size_t running() const { return m_run_time.running(); }

private:
    Output& m_output;
    RunTime m_run_time;
    StateRegistry m_states;
};

// Answers one request's line; `seq` is echoed as it came.
class LineChannel : public ReplyChannel {
public:
    LineChannel(Output& output, std::string seq) : m_output(output), m_seq(std::move(seq)) {}
    void send(bool ok, std::string payload) override {
        m_output.line(
            "{\"seq\":" + m_seq +
            (ok ? ",\"ok\":true,\"value\":" + payload : ",\"ok\":false,\"error\":" + json_string(payload)) +
            "}");
    }

private:
    Output& m_output;
    std::string m_seq;
};

// `key_file_text` keeps the text that `options.key_file` refers to.
std::optional<std::string> parse_options(const std::vector<std::string>& arguments, AppSetupOptions& options,
                                         std::string& key_file_text) {
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string_view name = arguments[index];
#if QUORVEX_TEST_TRUST
        if (index + 1 >= arguments.size()) return "missing value for " + std::string(name);
        const std::string& value = arguments[++index];
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        const bool is_number = error == std::errc() && end == value.data() + value.size();
        const bool takes_text = name == "--server" || name == "--ca" || name == "--key-file";
        if (!takes_text && !is_number) return "not a number: " + value;
        const auto milliseconds = [&] { return std::chrono::milliseconds(number); };
        auto& limits = options.limits;
        if (name == "--server") {
            options.update_server_url = value;
        } else if (name == "--key-file") {
            std::ifstream file(platform::path_from_utf8(value), std::ios::binary);
            if (!file) return "cannot read " + value;
            key_file_text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            options.key_file = key_file_text;
        } else if (name == "--ca") {
            limits.http.trusted_ca_file = platform::path_from_utf8(value);
        } else if (name == "--connect-limit-ms") {
            limits.http.connect_limit = milliseconds();
        } else if (name == "--read-limit-ms") {
            limits.http.read_limit = milliseconds();
        } else if (name == "--request-limit-ms") {
            limits.http.request_limit = milliseconds();
        } else if (name == "--setup-poll-ms") {
            limits.setups.setup.poll_interval = milliseconds();
        } else if (name == "--setup-limit-ms") {
            limits.setups.setup.limit = milliseconds();
        } else if (name == "--entry-poll-ms") {
            limits.setups.entry_poll_interval = milliseconds();
        } else if (name == "--entry-limit-ms") {
            limits.setups.entry_limit = milliseconds();
        } else {
            return "unknown option " + std::string(name);
        }
#else
        (void)options;
        (void)key_file_text;
        return "unknown option " + std::string(name);
#endif
    }
    return std::nullopt;
}

void handle_line(HeadlessApplication& application, Output& output, const std::string& line) {
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
        !request["command"].is_string()) {
        output.line(R"({"seq":null,"ok":false,"error":"not a request: )" + json_string(line).substr(1) + "}");
        return;
    }
    const std::string seq = request.contains("seq") ? request["seq"].dump() : "null";
    const std::string command = request["command"];
    nlohmann::json arguments = request.value("arguments", nlohmann::json::object());
    if (!arguments.is_object()) arguments = nlohmann::json::object();
    Invocation invocation{.command = command,
                          .arguments = std::move(arguments),
                          .window_label = "main",
                          .reply = Reply(command, std::make_unique<LineChannel>(output, seq))};
    if (!dispatch_command(application, invocation)) {
        invocation.reply.reject(command_not_found_text(invocation.command));
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Text mode would end each answer with a carriage return too.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    AppSetupOptions options = default_app_setup_options();
    std::string key_file_text;
    if (const auto problem = parse_options(platform::program_arguments(argc, argv), options, key_file_text)) {
        std::cerr << *problem << '\n';
        return 2;
    }
    const auto data_dir = resolve_data_dir();
    if (!data_dir) {
        std::cerr << data_dir.error() << '\n';
        return 1;
    }
    auto state = build_app_state(*data_dir, build_config::version, options);
    if (!state) {
        std::cerr << state.error() << '\n';
        return 1;
    }

    // Never destroyed: the process ends through end_process, with tasks possibly still running.
    auto* output = new Output;
    auto* application = new HeadlessApplication(*output);
    application->states().manage(*std::move(state));

    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty()) handle_line(*application, *output, line);
    }
    while (application->running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    end_process(0);
}
