#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One running launcher per user session on Windows. The first start owns a named mutex and a hidden window
// that receives hand-overs; a second start finds that window, sends it its working directory and arguments
// in a WM_COPYDATA message, and then ends.
namespace quorvex::platform {

// What a second start hands over: its working directory and its arguments, the program path first.
struct SecondStart {
    std::string working_directory;
    std::vector<std::string> arguments;

    bool operator==(const SecondStart&) const = default;
};

inline constexpr std::uint64_t hand_over_id = 1543;        // pieces separated by NUL
inline constexpr std::uint64_t hand_over_id_piped = 1542;  // pieces separated by '|'

// The message's data: the working directory, then for each argument one NUL followed by the argument.
std::string encode_hand_over(const SecondStart& start);
// Nothing for an identifier that is not a hand-over; the first piece is the working directory.
std::optional<SecondStart> decode_hand_over(std::uint64_t id, std::string_view data);

// This process's own working directory and command line, as a second start hands them over.
SecondStart current_second_start();

class SingleInstance {
public:
    enum class Role { first, second };

    // Claims the instance for `identifier`: the mutex is `identifier` + "-sim", the hidden window's class
    // `identifier` + "-sic" and its title `identifier` + "-siw". A first start creates the window on the
    // calling thread, whose message loop then calls `on_second_start` for each hand-over before answering it.
    // A second start looks for the window (40 times, 25 ms apart), lets its process take the foreground,
    // sends `start` with a 10-second time-out and reports Role::second, found or not; the caller then ends
    // with 0. Failure: the system's error text.
    static std::expected<SingleInstance, std::string> claim(
        std::string_view identifier, const SecondStart& start,
        std::function<void(const SecondStart&)> on_second_start);

    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    Role role() const { return m_role; }

private:
    struct State;
    SingleInstance(Role role, std::unique_ptr<State> state);

    Role m_role;
    std::unique_ptr<State> m_state;  // the first start's mutex, window class and window
};

}  // namespace quorvex::platform
