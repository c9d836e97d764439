#include "repository/body_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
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
// question at once, and reads complete within the call, as WinHTTP may do, unless reads are held.
class ScriptedServer final : public BodySource {
public:
    void attach(BodyPacer& pacer) { m_pacer = &pacer; }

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

    bool fail(unsigned long error) { return m_pacer->failed(error); }

    void hold_reads() {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }

    // Completes the read that was held.
    void finish_read() {
        Read held{};
        {
            const std::lock_guard lock(m_mutex);
            m_holding = false;
            held = *std::exchange(m_held, std::nullopt);
        }
        complete_read(held);
    }

    std::expected<void, unsigned long> ask() override {
        {
            const std::lock_guard lock(m_mutex);
            m_asked = true;
        }
        answer();
        return {};
    }

    std::expected<void, unsigned long> read(char* into, std::size_t size) override {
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

    void answer() {
        std::size_t available = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_asked || (m_pending.empty() && !m_ended)) return;
            m_asked = false;
            available = m_pending.size();
        }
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
        m_pacer->arrived(*this, count);
    }

    BodyPacer* m_pacer = nullptr;
    std::mutex m_mutex;
    std::string m_pending;
    bool m_asked = false;
    bool m_ended = false;
    bool m_holding = false;
    std::optional<Read> m_held;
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

}  // namespace
}  // namespace quorvex
