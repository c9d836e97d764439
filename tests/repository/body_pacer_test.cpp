#include "repository/body_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using time_point = PacerClock::time_point;

const time_point start{std::chrono::hours(1)};

time_point at(std::chrono::milliseconds offset) {
    return start + offset;
}

// Pieces of 64 bytes, so that a test can fill one.
BodyPacing small_pieces(std::chrono::milliseconds read_limit,
                        std::optional<time_point> deadline = std::nullopt,
                        std::chrono::milliseconds collecting_limit = 100ms) {
    BodyPacing pacing;
    pacing.piece_size = 64;
    pacing.collecting_limit = collecting_limit;
    pacing.read_limit = read_limit;
    pacing.deadline = deadline;
    return pacing;
}

// Time that moves only when the test moves it. The test sees until when the consumer sleeps. A consumer that
// nothing wakes for seconds finds the time at its wait's end, so that a faulty pacer fails a test instead of
// hanging it.
class ManualClock final : public PacerClock {
public:
    time_point now() override {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }

    void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                    time_point end) override {
        {
            const std::lock_guard own(m_mutex);
            m_changed = &changed;
            m_pacer_mutex = lock.mutex();
            m_waits.push_back(end);
        }
        m_seen.notify_all();
        if (changed.wait_for(lock, 10s) == std::cv_status::timeout) {
            const std::lock_guard own(m_mutex);
            m_now = std::max(m_now, end);
        }
    }

    std::size_t waits() {
        const std::lock_guard lock(m_mutex);
        return m_waits.size();
    }

    // The end of the consumer's wait after the first `count` waits; nothing when it does not start one.
    std::optional<time_point> wait_after(std::size_t count) {
        std::unique_lock lock(m_mutex);
        if (!m_seen.wait_for(lock, 5s, [&] { return m_waits.size() > count; })) return std::nullopt;
        return m_waits[count];
    }

    // Moves the time and wakes the consumer, as the passing time would.
    void set(time_point now) {
        std::condition_variable* changed = nullptr;
        std::mutex* pacer_mutex = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            m_now = now;
            changed = m_changed;
            pacer_mutex = m_pacer_mutex;
        }
        if (changed == nullptr) return;
        const std::lock_guard lock(*pacer_mutex);
        changed->notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_seen;
    time_point m_now = start;
    std::vector<time_point> m_waits;
    std::condition_variable* m_changed = nullptr;
    std::mutex* m_pacer_mutex = nullptr;
};

// The server and the receiving side in one, driven by the test's thread: what it sends answers an open
// question at once, and reads complete within the call, as WinHTTP may do, unless reads are held. It tells
// the test of every answer and every read's end as the pacer hears of them.
class ScriptedServer final : public BodySource {
public:
    void attach(BodyPacer& pacer) { m_pacer = &pacer; }

    std::function<void(std::size_t available)> on_answer;
    std::function<void(std::size_t count)> on_read_end;
    std::function<void(unsigned long error)> on_start_failure;

    void send(std::string_view bytes) {
        {
            const std::lock_guard lock(m_mutex);
            m_pending.append(bytes);
        }
        answer();
    }

    void end() {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        answer();
    }

    // The running step fails; false when none ran.
    bool fail(unsigned long error) {
        {
            const std::lock_guard lock(m_mutex);
            m_asked = false;
            m_held.reset();
        }
        return m_pacer->failed(error);
    }

    // The next step that the pacer starts cannot be started.
    void refuse_next_step(unsigned long error) {
        const std::lock_guard lock(m_mutex);
        m_refusal = error;
    }

    void hold_reads() {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }

    void stop_holding() {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
    }

    // Completes the read that was held.
    void finish_read() {
        Read held{};
        {
            const std::lock_guard lock(m_mutex);
            held = *std::exchange(m_held, std::nullopt);
        }
        complete_read(held);
    }

    bool read_held() {
        const std::lock_guard lock(m_mutex);
        return m_held.has_value();
    }

    bool step_running() {
        const std::lock_guard lock(m_mutex);
        return m_asked || m_held;
    }

    std::expected<void, unsigned long> ask() override {
        if (const auto refusal = take_refusal()) return std::unexpected(*refusal);
        {
            const std::lock_guard lock(m_mutex);
            m_asked = true;
        }
        answer();
        return {};
    }

    std::expected<void, unsigned long> read(char* into, std::size_t size) override {
        if (const auto refusal = take_refusal()) return std::unexpected(*refusal);
        {
            const std::lock_guard lock(m_mutex);
            if (m_holding) {
                m_held = Read{into, size};
                return {};
            }
        }
        complete_read(Read{into, size});
        return {};
    }

private:
    struct Read {
        char* into;
        std::size_t size;
    };

    std::optional<unsigned long> take_refusal() {
        std::optional<unsigned long> refusal;
        {
            const std::lock_guard lock(m_mutex);
            refusal = std::exchange(m_refusal, std::nullopt);
        }
        if (refusal && on_start_failure) on_start_failure(*refusal);
        return refusal;
    }

    void answer() {
        std::size_t available = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_asked || (m_pending.empty() && !m_ended)) return;
            m_asked = false;
            available = m_pending.size();
        }
        if (on_answer) on_answer(available);
        m_pacer->ready(*this, available);
    }

    void complete_read(Read read) {
        std::size_t count = 0;
        {
            const std::lock_guard lock(m_mutex);
            count = std::min(read.size, m_pending.size());
            std::copy_n(m_pending.begin(), count, read.into);
            m_pending.erase(0, count);
        }
        if (on_read_end) on_read_end(count);
        m_pacer->arrived(*this, count);
    }

    BodyPacer* m_pacer = nullptr;
    std::mutex m_mutex;
    std::string m_pending;
    bool m_asked = false;
    bool m_ended = false;
    bool m_holding = false;
    std::optional<Read> m_held;
    std::optional<unsigned long> m_refusal;
};

struct Handed {
    std::expected<std::string, BodyFault> piece;
    time_point when;
};

class BodyPacerTest : public ::testing::Test {
protected:
    static constexpr auto read_limit = 2000ms;

    BodyPacerTest() { server.attach(pacer); }

    // The consumer asks for the next piece on a thread of its own and tells when it got it.
    std::future<Handed> next_piece() {
        return std::async(std::launch::async, [this] {
            const auto piece = pacer.next_piece(server);
            const auto when = clock.now();
            if (!piece) return Handed{std::unexpected(piece.error()), when};
            return Handed{std::string(*piece), when};
        });
    }

    // Moves the time once the consumer waits, and returns the end of its next wait.
    std::optional<time_point> advance(time_point now) {
        const std::size_t waits = clock.waits();
        clock.set(now);
        return clock.wait_after(waits);
    }

    ManualClock clock;
    ScriptedServer server;
    BodyPacer pacer{small_pieces(read_limit), clock};
};

TEST_F(BodyPacerTest, BytesBeforeAStallAreHandedOnAfterTheCollectingLimitAndTheStallEndsOnce) {
    auto piece = next_piece();
    EXPECT_EQ(clock.wait_after(0), at(read_limit));
    ASSERT_TRUE(advance(at(10ms)));

    // The first bytes wake the consumer, which now sleeps only until the piece is old enough.
    const std::size_t waits = clock.waits();
    server.send(std::string(40, 'a'));
    EXPECT_EQ(clock.wait_after(waits), at(110ms));
    clock.set(at(110ms));
    Handed handed = piece.get();
    ASSERT_TRUE(handed.piece);
    EXPECT_EQ(*handed.piece, std::string(40, 'a'));
    EXPECT_EQ(handed.when, at(110ms));

    // Nothing more comes: the stall ends one read limit after the consumer asked again, not two.
    piece = next_piece();
    EXPECT_EQ(clock.wait_after(waits + 1), at(110ms + read_limit));
    clock.set(at(110ms + read_limit));
    handed = piece.get();
    ASSERT_FALSE(handed.piece);
    EXPECT_TRUE(handed.piece.error().out_of_time);
    EXPECT_EQ(handed.when, at(110ms + read_limit));

    // A stalled body stays failed.
    EXPECT_FALSE(pacer.next_piece(server));
}

TEST_F(BodyPacerTest, AFullPieceIsHandedOnAtOnceAndTheRestAfterTheCollectingLimit) {
    auto piece = next_piece();
    ASSERT_TRUE(clock.wait_after(0));
    clock.set(at(10ms));
    server.send(std::string(64, 'a') + "bcd");
    Handed handed = piece.get();
    ASSERT_TRUE(handed.piece);
    EXPECT_EQ(*handed.piece, std::string(64, 'a'));
    EXPECT_EQ(handed.when, at(10ms));

    const std::size_t waits = clock.waits();
    piece = next_piece();
    EXPECT_EQ(clock.wait_after(waits), at(110ms));
    clock.set(at(110ms));
    handed = piece.get();
    ASSERT_TRUE(handed.piece);
    EXPECT_EQ(*handed.piece, "bcd");
}

TEST_F(BodyPacerTest, TheReadLimitCountsFromTheLastBytes) {
    BodyPacer short_reads(small_pieces(80ms, std::nullopt, 150ms), clock);
    server.attach(short_reads);
    auto piece = std::async(std::launch::async, [&] {
        const auto collected = short_reads.next_piece(server);
        return collected ? std::string(*collected) : std::string("out of time");
    });
    ASSERT_TRUE(clock.wait_after(0));
    // Each byte comes within the read limit of the one before; together they take longer than it. The
    // consumer sees each moment.
    ASSERT_TRUE(advance(at(50ms)));
    const std::size_t waits = clock.waits();
    server.send("x");
    ASSERT_TRUE(clock.wait_after(waits));
    for (const auto when : {100ms, 150ms}) {
        ASSERT_TRUE(advance(at(when)));
        server.send("x");
    }
    clock.set(at(200ms));
    EXPECT_EQ(piece.get(), "xxx");
}

TEST_F(BodyPacerTest, BytesThatAReadStillWritesAreHandedOnWhenTheReadEnds) {
    auto piece = next_piece();
    ASSERT_TRUE(clock.wait_after(0));
    ASSERT_TRUE(advance(at(10ms)));
    const std::size_t waits = clock.waits();
    server.send("ab");
    ASSERT_EQ(clock.wait_after(waits), at(110ms));
    server.hold_reads();
    ASSERT_TRUE(advance(at(50ms)));
    server.send("cd");
    // The piece is old enough, but its last bytes are still being written: the consumer waits for them.
    EXPECT_EQ(advance(at(110ms)), at(10ms + read_limit));
    clock.set(at(130ms));
    server.finish_read();
    const Handed handed = piece.get();
    ASSERT_TRUE(handed.piece);
    EXPECT_EQ(*handed.piece, "abcd");
    EXPECT_EQ(handed.when, at(130ms));
}

TEST_F(BodyPacerTest, TheEndAndAFailureWakeTheConsumerAtOnce) {
    // The end after some bytes hands them on, then the end.
    auto piece = next_piece();
    ASSERT_TRUE(clock.wait_after(0));
    clock.set(at(10ms));
    server.send("abc");
    clock.set(at(20ms));
    server.end();
    Handed handed = piece.get();
    ASSERT_TRUE(handed.piece);
    EXPECT_EQ(*handed.piece, "abc");
    EXPECT_EQ(handed.when, at(20ms));
    const auto end = pacer.next_piece(server);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->empty());

    // A failure while the consumer waits.
    ScriptedServer failing;
    BodyPacer failing_pacer(small_pieces(read_limit), clock);
    failing.attach(failing_pacer);
    const std::size_t waits = clock.waits();
    auto failed = std::async(std::launch::async, [&] { return failing_pacer.next_piece(failing); });
    ASSERT_TRUE(clock.wait_after(waits));
    EXPECT_TRUE(failing.fail(12029));
    const auto fault = failed.get();
    ASSERT_FALSE(fault);
    EXPECT_FALSE(fault.error().out_of_time);
    EXPECT_EQ(fault.error().error, 12029u);
    EXPECT_EQ(clock.now(), at(20ms));
    // Nothing of the body runs any more: a failure now is another step's.
    EXPECT_FALSE(failing.fail(12030));
}

TEST_F(BodyPacerTest, AFailureAfterAPieceWasHandedOnFailsTheNextPiece) {
    auto piece = next_piece();
    ASSERT_TRUE(clock.wait_after(0));
    server.send("abc");
    clock.set(at(100ms));
    ASSERT_TRUE(piece.get().piece);
    // The question for more is still open when the connection breaks.
    EXPECT_TRUE(server.fail(12030));
    const auto next = pacer.next_piece(server);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().error, 12030u);
}

TEST_F(BodyPacerTest, TheDeadlineEndsEveryWaitAndEveryLaterPiece) {
    BodyPacer limited(small_pieces(read_limit, at(300ms)), clock);
    server.attach(limited);
    auto piece = std::async(std::launch::async, [&] { return limited.next_piece(server).has_value(); });
    // The deadline ends the wait before the read limit would.
    EXPECT_EQ(clock.wait_after(0), at(300ms));
    server.send("abc");
    clock.set(at(100ms));
    EXPECT_TRUE(piece.get());

    // Past the deadline, bytes that have come already are not handed on.
    clock.set(at(400ms));
    server.send("def");
    const auto late = limited.next_piece(server);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().out_of_time);
}

// The consumer on a thread of its own that runs only while the test lets it, on a clock that only the test
// moves. The test decides the order of every event between the two sides and sees each wait and each
// notification, so that a run is the same every time, and a consumer left asleep past its moment shows as
// one that the test finds asleep when the rule says it has something to do.
class SteppedReader final : public PacerClock {
public:
    struct Answer {
        std::expected<std::string, BodyFault> piece;
        time_point when;
        std::size_t waits;  // how often the consumer slept for it
    };

    SteppedReader(const BodyPacing& pacing, ScriptedServer& server)
        : m_server(server), m_pacer(pacing, *this) {
        server.attach(m_pacer);
        m_thread = std::thread([this] { run(); });
    }

    ~SteppedReader() {
        {
            const std::lock_guard lock(m_turn_mutex);
            m_quitting = true;
            // A consumer still asleep finds every limit run out and comes back.
            m_now = time_point::max();
            m_consumer_turn = true;
        }
        m_turn_changed.notify_all();
        m_thread.join();
    }

    time_point now() override {
        const std::lock_guard lock(m_turn_mutex);
        return m_now;
    }

    void wait_until(std::condition_variable&, std::unique_lock<std::mutex>& pacer_lock,
                    time_point end) override {
        std::unique_lock lock(m_turn_mutex);
        // As with a condition variable, a notification before the wait is not one for it.
        m_notified = false;
        m_asleep_until = end;
        ++m_waits;
        pacer_lock.unlock();
        m_consumer_turn = false;
        m_turn_changed.notify_all();
        m_turn_changed.wait(lock, [this] { return m_consumer_turn || m_quitting; });
        m_asleep_until.reset();
        lock.unlock();
        pacer_lock.lock();
    }

    void notify_all(std::condition_variable&) override {
        const std::lock_guard lock(m_turn_mutex);
        m_notified = true;
    }

    BodyPacer& pacer() { return m_pacer; }

    // The consumer asks for the next piece and runs until it sleeps or has its answer.
    void ask() {
        {
            const std::lock_guard lock(m_turn_mutex);
            m_in_call = true;
            m_waits = 0;
            m_answer.reset();
        }
        give_turn();
    }

    // Wakes the sleeping consumer: for a notification, or for nothing (a spurious wake-up).
    void wake() { give_turn(); }

    // Moves the time; a consumer whose wait has ended by then wakes, as it would on a real clock.
    void set_time(time_point now) {
        {
            const std::lock_guard lock(m_turn_mutex);
            m_now = now;
        }
        for (int wakes = 0; asleep_until() && *asleep_until() <= now; ++wakes) {
            if (wakes == 100) {
                std::fprintf(stderr, "the consumer keeps waiting for moments that have passed\n");
                std::abort();
            }
            give_turn();
        }
    }

    bool in_call() {
        const std::lock_guard lock(m_turn_mutex);
        return m_in_call;
    }
    std::optional<time_point> asleep_until() {
        const std::lock_guard lock(m_turn_mutex);
        return m_asleep_until;
    }
    bool notified() {
        const std::lock_guard lock(m_turn_mutex);
        return m_notified && m_asleep_until;
    }
    std::optional<Answer> take_answer() {
        const std::lock_guard lock(m_turn_mutex);
        return std::exchange(m_answer, std::nullopt);
    }

private:
    void give_turn() {
        std::unique_lock lock(m_turn_mutex);
        m_consumer_turn = true;
        m_turn_changed.notify_all();
        // A consumer that neither sleeps nor answers is stuck for good; nothing of the run is left to check.
        if (!m_turn_changed.wait_for(lock, 20s, [this] { return !m_consumer_turn; })) {
            std::fprintf(stderr, "the consumer neither sleeps nor answers\n");
            std::abort();
        }
    }

    void run() {
        std::unique_lock lock(m_turn_mutex);
        for (;;) {
            m_turn_changed.wait(lock, [this] { return m_consumer_turn || m_quitting; });
            if (m_quitting) return;
            lock.unlock();
            const auto piece = m_pacer.next_piece(m_server);
            lock.lock();
            m_answer = Answer{piece ? std::expected<std::string, BodyFault>(std::string(*piece))
                                    : std::unexpected(piece.error()),
                              m_now, m_waits};
            m_in_call = false;
            m_consumer_turn = false;
            m_turn_changed.notify_all();
        }
    }

    ScriptedServer& m_server;
    std::mutex m_turn_mutex;
    std::condition_variable m_turn_changed;
    bool m_consumer_turn = false;
    bool m_quitting = false;
    time_point m_now = start;
    bool m_in_call = false;
    std::optional<time_point> m_asleep_until;
    bool m_notified = false;
    std::size_t m_waits = 0;
    std::optional<Answer> m_answer;
    BodyPacer m_pacer;
    std::thread m_thread;
};

// Milliseconds since the start, so that a failure shows moments as people read them.
std::optional<std::int64_t> ms(std::optional<time_point> moment) {
    if (!moment) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*moment - start).count();
}

// The case in which the consumer looked at the pacer while a read it had not been told of was writing into
// a piece that held bytes already, and then slept until the read limit.
TEST(BodyPacerOrder, APieceWhoseNextReadEndsBeforeItsHandOverIsHandedOnInTime) {
    ScriptedServer server;
    SteppedReader reader(small_pieces(2000ms), server);
    reader.ask();
    EXPECT_EQ(ms(reader.asleep_until()), 2000);

    // The first bytes at 10 ms; before the consumer wakes for them, the next bytes come and their read
    // starts.
    reader.set_time(at(10ms));
    server.send("ab");
    EXPECT_TRUE(reader.notified());
    server.hold_reads();
    server.send("cd");
    reader.wake();
    EXPECT_EQ(ms(reader.asleep_until()), 110);
    // That read ends at 20 ms, and then the server pauses.
    reader.set_time(at(20ms));
    server.finish_read();

    ASSERT_TRUE(reader.asleep_until());
    reader.set_time(*reader.asleep_until());
    auto answer = reader.take_answer();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->piece);
    EXPECT_EQ(*answer->piece, "abcd");
    EXPECT_EQ(ms(answer->when), 110);

    // The stall counts from the later of the last bytes (20 ms) and the consumer's ask (110 ms).
    reader.ask();
    EXPECT_EQ(ms(reader.asleep_until()), 2110);
    ASSERT_TRUE(reader.asleep_until());
    reader.set_time(*reader.asleep_until());
    answer = reader.take_answer();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->piece);
    EXPECT_TRUE(answer->piece.error().out_of_time);
    EXPECT_EQ(ms(answer->when), 2110);
}

constexpr auto never = time_point::max();

// What the rule says of the body so far, told of every event as it happens: every byte once and in order;
// a piece handed on when full or 100 ms after its first byte (once no read writes into it); a stall failed
// once, at the read limit from the later of the last bytes and the ask; nothing past the deadline.
class BodyRule {
public:
    BodyRule(const BodyPacing& pacing, ScriptedServer& server, SteppedReader& reader)
        : m_pacing(pacing), m_server(server), m_reader(reader) {
        server.on_answer = [this](std::size_t available) {
            if (available != 0) return;
            if (m_in_call)
                end_piece(Ending::body_end);
            else
                m_body_ended = true;
        };
        server.on_read_end = [this](std::size_t count) { read_ended(count); };
        server.on_start_failure = [this](unsigned long error) { step_failed(error); };
    }

    std::string fault;  // the first break of the rule, with when it happened

    void sent(std::string_view bytes) { m_sent.append(bytes); }

    // The consumer asks; what the body's state is then decides what it is answered at once.
    void asked() {
        m_timed_out_before = m_timed_out;
        m_failure_before = m_timed_out ? std::nullopt : m_failure;
        m_ended_before = !m_timed_out && !m_failure && m_body_ended;
        m_in_call = true;
        m_asked = m_reader.now();
        m_collected = 0;
        m_last = m_asked;
        m_ended_at.reset();
    }

    void step_failed(unsigned long error) {
        if (m_in_call) {
            m_failure = error;
            end_piece(Ending::failure);
        } else if (!m_failure) {
            m_failure = error;
        }
    }

    // The earliest moment at which the consumer has something to do, while it waits.
    time_point due() const {
        time_point moment = m_pacing.deadline.value_or(never);
        if (m_ended_at) moment = std::min(moment, *m_ended_at);
        moment = std::min(moment, std::max(m_asked, m_last) + m_pacing.read_limit);
        if (m_collected > 0 && !m_server.read_held()) {
            moment = std::min(moment, m_first + m_pacing.collecting_limit);
        }
        return moment;
    }

    // Checks a consumer that sleeps with no notification pending.
    void check_asleep(time_point until) {
        const auto now = m_reader.now();
        if (due() <= now)
            note("asleep although its piece or its fault is due");
        else if (until > due())
            note("asleep past the moment its piece or its fault is due");
    }

    // Checks the consumer's answer against the rule.
    void check(const SteppedReader::Answer& answer) {
        m_in_call = false;
        const auto expected = expected_answer(answer.when);
        if (!expected) return note("answered before anything was due");
        if (expected->immediate && answer.waits != 0) note("waited for an answer that was known");
        if (expected->piece.has_value() != answer.piece.has_value()) return note("answered the wrong kind");
        if (!expected->piece) {
            if (expected->piece.error().out_of_time != answer.piece.error().out_of_time ||
                expected->piece.error().error != answer.piece.error().error) {
                note("answered the wrong fault");
            }
            if (answer.piece.error().out_of_time) m_timed_out = true;
            return;
        }
        if (*answer.piece != *expected->piece) note("handed on other bytes than those that came");
        m_handed += *answer.piece;
        if (answer.piece->empty() && m_handed != m_sent) note("ended the body before all its bytes");
    }

    bool finished() const { return m_timed_out || m_failure || (m_body_ended && m_handed == m_sent); }

private:
    enum class Ending { full_or_old, body_end, failure };

    struct Expected {
        std::expected<std::string, BodyFault> piece;
        bool immediate = false;
    };

    static Expected fault_of(std::optional<unsigned long> error, bool immediate) {
        if (error) return {std::unexpected(BodyFault{.error = *error}), immediate};
        return {std::unexpected(BodyFault{.out_of_time = true}), immediate};
    }

    std::optional<Expected> expected_answer(time_point when) const {
        if (m_timed_out_before) return fault_of(std::nullopt, true);
        if (m_failure_before) return fault_of(m_failure_before, true);
        if (m_ended_before) return Expected{std::string(), true};
        if (m_pacing.deadline && when >= *m_pacing.deadline) return fault_of(std::nullopt, false);
        const std::string piece = m_sent.substr(m_handed.size(), m_collected);
        if (m_ended_at && *m_ended_at <= when) {
            if (m_ending == Ending::failure) return fault_of(m_failure, false);
            return Expected{piece};
        }
        if (m_collected > 0 && !m_server.read_held() && when >= m_first + m_pacing.collecting_limit) {
            return Expected{piece};
        }
        if (when >= std::max(m_asked, m_last) + m_pacing.read_limit) return fault_of(std::nullopt, false);
        return std::nullopt;
    }

    void read_ended(std::size_t count) {
        if (!m_in_call) {
            // Only a read that a stalled consumer left behind ends outside a call; its bytes are nobody's.
            if (!m_timed_out) note("a read ended while nobody collected");
            return;
        }
        const auto now = m_reader.now();
        if (m_collected == 0) m_first = now;
        m_collected += count;
        m_last = now;
        if (m_collected == m_pacing.piece_size || now - m_first >= m_pacing.collecting_limit) {
            end_piece(Ending::full_or_old);
        }
    }

    void end_piece(Ending ending) {
        m_ended_at = m_reader.now();
        m_ending = ending;
        if (ending == Ending::body_end) m_body_ended = true;
    }

    void note(std::string_view what) {
        if (!fault.empty()) return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_reader.now() - start);
        fault = std::string(what) + " at " + std::to_string(ms.count()) + " ms";
    }

    const BodyPacing m_pacing;
    ScriptedServer& m_server;
    SteppedReader& m_reader;
    std::string m_sent;
    std::string m_handed;
    bool m_in_call = false;
    time_point m_asked;
    time_point m_first;
    time_point m_last;
    std::size_t m_collected = 0;
    std::optional<time_point> m_ended_at;
    Ending m_ending = Ending::full_or_old;
    bool m_body_ended = false;
    bool m_timed_out = false;
    std::optional<unsigned long> m_failure;
    bool m_timed_out_before = false;
    std::optional<unsigned long> m_failure_before;
    bool m_ended_before = false;
};

// One generated run: a body of a random pace, a consumer that keeps its pieces for random times, reads that
// end late, wake-ups for nothing, and an end, a failure, a step that cannot start or a cancel somewhere.
// Gives the first break of the rule, with the run's events up to it; nothing when the run kept it.
std::string run_generated_order(std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto chance = [&](int percent) { return between(1, 100) <= percent; };

    BodyPacing pacing = small_pieces(chance(75) ? 2000ms : 250ms);
    if (chance(30)) pacing.deadline = at(std::chrono::milliseconds(between(200, 8000)));
    ScriptedServer server;
    SteppedReader reader(pacing, server);
    BodyRule rule(pacing, server, reader);
    std::string log;
    const auto event = [&](std::string_view what) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(reader.now() - start);
        log += std::to_string(ms.count()) + " ms: " + std::string(what) + "\n";
    };

    enum Action { ask, send, read_end, spurious_wake, body_end, step_failure, refusal, cancel, time };
    // Weights per thousand; time takes what is left.
    constexpr std::pair<Action, int> weights[] = {{ask, 150},           {send, 200},   {read_end, 200},
                                                  {spurious_wake, 100}, {body_end, 8}, {step_failure, 8},
                                                  {refusal, 8},         {cancel, 4}};
    constexpr std::chrono::milliseconds steps[] = {1ms,  5ms,   10ms,  20ms,  50ms,  90ms,
                                                   99ms, 100ms, 101ms, 150ms, 300ms, 2000ms};
    std::size_t sent_count = 0;
    const int hold_rate = between(0, 80);
    bool holding = false;
    bool body_sent = false;
    bool cancelled = false;
    int answers_after_the_end = 0;
    for (int round = 0; round < 250; ++round) {
        if (auto answer = reader.take_answer()) {
            event(!answer->piece           ? (answer->piece.error().out_of_time
                                                  ? std::string("out of time")
                                                  : "failed " + std::to_string(answer->piece.error().error))
                  : answer->piece->empty() ? std::string("the end")
                                           : "handed on " + std::to_string(answer->piece->size()) + " bytes");
            rule.check(*answer);
            // A body that has ended, failed or stalled is asked once more, and answers the same at once.
            if (!rule.fault.empty() || (rule.finished() && ++answers_after_the_end > 2)) break;
        }
        if (reader.notified() && chance(35)) {
            // A notified consumer wakes now, or after more events at the same moment.
            event("the consumer wakes for a notification");
            reader.wake();
            continue;
        }
        if (reader.asleep_until() && !reader.notified()) rule.check_asleep(*reader.asleep_until());
        if (!rule.fault.empty()) break;

        // Whether the next reads end at once or are held changes often, as a receiving side's pace would.
        if (chance(30) && holding != chance(hold_rate)) {
            holding = !holding;
            event(holding ? "reads are held from now on" : "reads end at once from now on");
            if (holding)
                server.hold_reads();
            else
                server.stop_holding();
        }
        // A consumer that is not waiting asks again soon: it keeps its piece only for a while.
        Action action = !reader.in_call() && chance(40) ? ask : time;
        for (int pick = action == ask ? 1000 : between(0, 999); const auto& [candidate, weight] : weights) {
            if (pick < weight) {
                action = candidate;
                break;
            }
            pick -= weight;
        }
        if (action == ask && !reader.in_call() && !cancelled) {
            event("the consumer asks");
            rule.asked();
            reader.ask();
        } else if (action == send && !body_sent) {
            // Bytes that tell their place in the body, so that a byte out of order shows.
            std::string bytes(static_cast<std::size_t>(between(1, 90)), '\0');
            for (char& byte : bytes) byte = static_cast<char>(' ' + sent_count++ % 90);
            event("the server sends " + std::to_string(bytes.size()) + " bytes");
            rule.sent(bytes);
            server.send(bytes);
        } else if (action == read_end && server.read_held()) {
            event("a held read ends");
            server.finish_read();
        } else if (action == spurious_wake && reader.asleep_until()) {
            event("the consumer wakes for nothing");
            reader.wake();
        } else if (action == body_end && !body_sent) {
            event("the body ends");
            body_sent = true;
            server.end();
        } else if (action == step_failure || (action == cancel && !reader.in_call() && !cancelled)) {
            // A cancel is the transfer given up between two pieces: its running step ends with a failure of
            // its own, and nobody asks again.
            const bool running = server.step_running();
            const unsigned long error = action == cancel ? 12017 : 12030;
            event(action == cancel ? "the transfer is given up" : "the running step fails");
            if (action == cancel) cancelled = true;
            if (server.fail(error) != running) {
                return std::string("a failure was taken as ") + (running ? "another step's" : "the body's") +
                       "\n" + log;
            }
            if (running && action != cancel) rule.step_failed(error);
        } else if (action == refusal) {
            event("the next step cannot be started");
            server.refuse_next_step(12019);
        } else if (reader.notified()) {
            // A notified consumer wakes before time goes on.
            event("the consumer wakes for a notification");
            reader.wake();
        } else {
            // Time moves on, never past a moment at which the rule or the consumer expects something.
            auto target =
                reader.now() + (chance(40) ? steps[between(0, static_cast<int>(std::size(steps)) - 1)]
                                           : std::chrono::milliseconds(between(1, 40)));
            if (reader.in_call()) target = std::min(target, rule.due());
            if (const auto until = reader.asleep_until()) target = std::min(target, *until);
            if (target > reader.now()) {
                reader.set_time(target);
                event("time moves on");
            }
        }
    }
    if (!rule.fault.empty()) return rule.fault + "\n" + log;
    return {};
}

TEST(BodyPacerOrder, GeneratedOrdersOfEventsKeepTheRule) {
    // Each seed is one reproducible run; the first that breaks the rule is reported with its events.
    for (std::uint32_t seed = 1; seed <= 500; ++seed) {
        const std::string fault = run_generated_order(seed);
        ASSERT_EQ(fault, "") << "seed " << seed;
    }
}

}  // namespace
}  // namespace quorvex
