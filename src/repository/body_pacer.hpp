#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// The time a pacer goes by: the system's steady clock in the launcher, a clock of their own in tests, so that
// they can tell exactly when a piece is handed on or a wait ends.
class PacerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~PacerClock() = default;
    virtual time_point now() = 0;
    // Sleeps on `changed`, with `lock` released, until `end`, a notification or a spurious wake-up.
    virtual void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                            time_point end) = 0;
    // Wakes whoever sleeps on `changed`. A test's clock sees each one, so that it can wake its sleeper
    // exactly when the pacer would.
    virtual void notify_all(std::condition_variable& changed) { changed.notify_all(); }
};

class SteadyPacerClock final : public PacerClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                    time_point end) override {
        changed.wait_until(lock, end);
    }
};

// How a body is received: two steps, each started here and reported back through the pacer (`ready`,
// `arrived` or `failed`) by the receiving side's thread, possibly before the call that started it returns.
// A step that cannot be started gives the system's error code.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Asks how many bytes can be read without waiting; the answer (0 at the body's end) comes through
    // `ready`.
    virtual std::expected<void, unsigned long> ask() = 0;
    // Reads at most `size` bytes into `into`; their count (0 at the body's end) comes through `arrived`.
    virtual std::expected<void, unsigned long> read(char* into, std::size_t size) = 0;
};

struct BodyPacing {
    // A receiving side may report a body in small parts (one TLS record, 16 KiB at most, at a time). A piece
    // collects many of them, so that the consumer wakes once a piece, not once a part.
    std::size_t piece_size = 1024 * 1024;
    // A piece that is not full is handed on this long after its first byte, also while nothing more comes,
    // so that a download's progress moves on a slow link.
    std::chrono::milliseconds collecting_limit{100};
    // Each wait for data, counted from the last bytes that came or from when the consumer asked, whichever
    // is later: time the consumer spends with a piece is not the server's.
    std::chrono::milliseconds read_limit{std::chrono::seconds(30)};
    // The whole request's end, where it has one.
    std::optional<PacerClock::time_point> deadline;
};

struct BodyFault {
    // The read limit or the deadline ran out; otherwise the receiving side failed with `error`.
    bool out_of_time = false;
    unsigned long error = 0;
};

// Hands a body on piece by piece between the receiving side's thread and the consumer's: a piece once it is
// full or old enough, a stall once the read limit runs out, and every wait within the deadline. Only one
// piece exists; the receiving side collects into it only while the consumer waits for it. Each wait of the
// consumer ends at the earliest moment the state can call for (a held piece's hand-over, the stall, the
// deadline) and is computed afresh after every wake-up; the receiving side wakes it only with news that no
// moment foretells (a piece's first bytes, its end). So no order of events between the two threads leaves
// the consumer asleep past a moment at which it has something to do.
class BodyPacer {
public:
    BodyPacer(BodyPacing pacing, PacerClock& clock);
    BodyPacer(const BodyPacer&) = delete;
    BodyPacer& operator=(const BodyPacer&) = delete;

    // The consumer's side: the next piece, empty at the body's end. The bytes stay valid until the next call.
    std::expected<std::string_view, BodyFault> next_piece(BodySource& source);

    // The receiving side's reports: the answer to `ask`, the end of a `read`, or a failure of either.
    // `failed` is false when neither was running, so the failure belongs to another step of the request.
    void ready(BodySource& source, std::size_t available);
    void arrived(BodySource& source, std::size_t count);
    bool failed(unsigned long error);

private:
    enum class Step { none, asking, reading };

    std::expected<std::string_view, BodyFault> wait_for_piece(std::unique_lock<std::mutex>& lock);
    std::unexpected<BodyFault> run_out_of_time();
    // Each is entered with the lock held and releases it.
    void ask_for_more(BodySource& source, std::unique_lock<std::mutex>& lock);
    void read_into_piece(BodySource& source, std::unique_lock<std::mutex>& lock, std::size_t available);
    void end_piece(std::unique_lock<std::mutex>& lock, std::optional<unsigned long> error);

    const BodyPacing m_pacing;
    PacerClock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;

    std::string m_piece;
    std::size_t m_collected = 0;
    bool m_collecting = false;
    Step m_step = Step::none;
    // A count of bytes that an answer gave after its piece had been handed on (the question still open then),
    // for the next.
    std::optional<std::size_t> m_left_answer;
    std::optional<unsigned long> m_failure;
    bool m_body_ended = false;
    bool m_timed_out = false;
    PacerClock::time_point m_first_byte;
    // The later of the last bytes' arrival and the consumer's ask: where the read limit counts from.
    PacerClock::time_point m_waiting_since;
};

}  // namespace quorvex
