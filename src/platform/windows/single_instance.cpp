/*
 * Lets one launcher process act as the first instance and forwards later starts to it. claim
 * derives a mutex name from the identifier. The process that creates the mutex registers a hidden
 * window, whose procedure decodes WM_COPYDATA messages into a SecondStart and passes it to the
 * callback. A process that finds the mutex already there looks for that window for about a second.
 * If it finds the window, it sends its working directory and arguments, then returns in the second
 * role. State owns the mutex, window and class, and frees them when the first instance's object is
 * destroyed.
 */
#include "platform/windows/single_instance.hpp"

#include <windows.h>

#include <thread>
#include <utility>

#include "platform/open_file.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

namespace {

// 40 tries, 25 ms apart, give the first start about one second to create its window.
constexpr int find_attempts = 40;
constexpr auto find_pause = std::chrono::milliseconds(25);
// Upper bound for one hand-over send. SMTO_ABORTIFHUNG can end it sooner when the receiving window
// is hung.
constexpr UINT send_time_limit_ms = 10'000;

std::string last_error_text() {
    return system_error_text(static_cast<int>(::GetLastError()));
}

// Always yields one more piece than there are separators. So "a|b" gives a and b, "a|" gives a and
// an empty piece, and "" gives one empty piece.
std::vector<std::string> split(std::string_view data, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t end = data.find(separator);
        pieces.emplace_back(data.substr(0, end));
        if (end == std::string_view::npos) return pieces;
        data.remove_prefix(end + 1);
    }
}

}  // namespace

// The directory comes first and each argument follows after a NUL. A start with no arguments
// encodes as the directory alone.
std::string encode_hand_over(const SecondStart& start) {
    std::string data = start.working_directory;
    for (const std::string& argument : start.arguments) {
        data.push_back('\0');
        data += argument;
    }
    return data;
}

std::optional<SecondStart> decode_hand_over(std::uint64_t id, std::string_view data) {
    // Any other identifier is no hand-over. hand_over_id splits on NUL, and hand_over_id_piped
    // splits on '|'.
    if (id != hand_over_id && id != hand_over_id_piped) return std::nullopt;
    std::vector<std::string> pieces = split(data, id == hand_over_id ? '\0' : '|');
    SecondStart start;
    // split returns at least one piece, so front() always exists and empty data decodes as an
    // empty directory with no arguments.
    start.working_directory = std::move(pieces.front());
    start.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                           std::make_move_iterator(pieces.end()));
    return start;
}

SecondStart current_second_start() {
    SecondStart start;
    std::wstring directory(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
        // A result that fits is shorter than the buffer and excludes the terminator. A result that
        // does not fit is the size needed, terminator included, so the loop grows the buffer and
        // asks again. A failure returns 0 and leaves the directory empty.
        if (length < directory.size()) {
            directory.resize(length);
            break;
        }
        directory.resize(length);
    }
    start.working_directory = from_wide(directory);
    start.arguments = own_command_line_arguments();
    return start;
}

struct SingleInstance::State {
    UniqueHandle mutex;
    std::wstring class_name;
    HINSTANCE module = nullptr;
    HWND window = nullptr;
    std::function<void(const SecondStart&)> on_second_start;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The window is destroyed before its class is unregistered. class_name is set only after
    // registration succeeds, so a State from a failed claim unregisters nothing.
    ~State() {
        if (window != nullptr) ::DestroyWindow(window);
        if (!class_name.empty()) ::UnregisterClassW(class_name.c_str(), module);
    }

    static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM word, LPARAM value) {
        // WM_NCCREATE arrives before CreateWindowExW returns and carries the State pointer passed
        // as that call's last argument. Storing it in GWLP_USERDATA lets later messages find their
        // State.
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(value);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        if (message != WM_COPYDATA) return ::DefWindowProcW(window, message, word, value);
        auto* self = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(value);
        // A message arriving before the pointer is stored, or one arriving when no callback is
        // set, is answered without calling anything.
        if (self != nullptr && copy != nullptr && self->on_second_start) {
            // A null lpData is read as empty data, whatever cbData says.
            const std::string_view data(static_cast<const char*>(copy->lpData),
                                        copy->lpData ? copy->cbData : 0);
            if (const auto start = decode_hand_over(copy->dwData, data)) self->on_second_start(*start);
        }
        // Every identifier gets the answer 1, also one that is no hand-over.
        return 1;
    }
};

std::expected<SingleInstance, std::string> SingleInstance::claim(
    std::string_view identifier, const SecondStart& start,
    std::function<void(const SecondStart&)> on_second_start) {
    const auto base = to_wide(identifier);
    if (!base) return std::unexpected(system_error_text(ERROR_INVALID_NAME));
    // One identifier gives three distinct names; app gives app-sim, app-sic and app-siw.
    const std::wstring mutex_name = *base + L"-sim";
    const std::wstring class_name = *base + L"-sic";
    const std::wstring window_title = *base + L"-siw";

    auto state = std::make_unique<State>();
    // Not inheritable, like every handle of the launcher; requesting ownership marks the first start.
    state->mutex.reset(::CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    if (!state->mutex.valid()) return std::unexpected(last_error_text());
    // GetLastError is read right after CreateMutexW. ERROR_ALREADY_EXISTS means the mutex was
    // already there, and then the requested initial ownership is not granted.
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;

    if (existed) {
        for (int attempt = 0; attempt < find_attempts; ++attempt) {
            const HWND window = ::FindWindowW(class_name.c_str(), window_title.c_str());
            if (window != nullptr) {
                // Permits the first instance's process to set the foreground window when it
                // receives the hand-over.
                DWORD process = 0;
                ::GetWindowThreadProcessId(window, &process);
                ::AllowSetForegroundWindow(process);
                const std::string data = encode_hand_over(start);
                COPYDATASTRUCT copy{};
                copy.dwData = hand_over_id;
                copy.cbData = static_cast<DWORD>(data.size());
                // WM_COPYDATA only reads this buffer. SendMessageTimeoutW returns once the
                // receiver is done or the limit passes, while data is still alive.
                copy.lpData = const_cast<char*>(data.data());
                DWORD_PTR answer = 0;
                ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                                      SMTO_ABORTIFHUNG, send_time_limit_ms, &answer);
                break;
            }
            std::this_thread::sleep_for(find_pause);
        }
        // Reached both after a send and when no window turned up in time. The send's outcome is
        // not checked, and a second instance keeps no State.
        return SingleInstance(Role::second, nullptr);
    }

    state->module = ::GetModuleHandleW(nullptr);
    // The callback is in place before the window exists, since receive reads it for every
    // hand-over.
    state->on_second_start = std::move(on_second_start);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &State::receive;
    window_class.hInstance = state->module;
    window_class.lpszClassName = class_name.c_str();
    // class_name is stored only after registration succeeds, because the destructor relies on it
    // to decide whether to unregister.
    if (::RegisterClassExW(&window_class) == 0) return std::unexpected(last_error_text());
    state->class_name = class_name;
    // A top-level window that is never shown, so that a second start can find it by class and title.
    state->window = ::CreateWindowExW(0, class_name.c_str(), window_title.c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                                      nullptr, nullptr, state->module, state.get());
    // state.get() was given as the creation parameter. Only the unique_ptr moves into
    // SingleInstance, so the State stays at that address and the window's stored pointer remains
    // valid.
    if (state->window == nullptr) return std::unexpected(last_error_text());
    return SingleInstance(Role::first, std::move(state));
}

SingleInstance::SingleInstance(Role role, std::unique_ptr<State> state)
    : m_role(role), m_state(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

}  // namespace quorvex::platform
