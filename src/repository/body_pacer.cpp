#include "repository/body_pacer.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

BodyPacer::BodyPacer(BodyPacing pacing, PacerClock& clock) : m_pacing(std::move(pacing)), m_clock(clock) {}

std::expected<std::string_view, BodyFault> BodyPacer::next_piece(BodySource& source) {
    std::unique_lock lock(m_mutex);
    // A body that ran out of time stays so: what its steps report after it was given up changes nothing.
    if (m_timed_out) return std::unexpected(BodyFault{.out_of_time = true});
    if (m_failure) return std::unexpected(BodyFault{.error = *m_failure});
    if (m_body_ended) return std::string_view();
    const auto now = m_clock.now();
    if (m_pacing.deadline && now >= *m_pacing.deadline) return run_out_of_time();
    // Allocated with the first piece: a redirect's or a refused request's body is never read.
    if (m_piece.size() != m_pacing.piece_size) m_piece.resize(m_pacing.piece_size);
    m_collecting = true;
    m_collected = 0;
    m_waiting_since = now;
    if (const auto answer = std::exchange(m_left_answer, std::nullopt)) {
        read_into_piece(source, lock, *answer);
    } else if (m_step == Step::none) {
        ask_for_more(source, lock);
    }
    // Otherwise a question from the last piece is still open, and its answer comes to this one.
    if (!lock.owns_lock()) lock.lock();
    return wait_for_piece(lock);
}

// The receiving side wakes the consumer where the state alone cannot tell it when to look: when the piece
// has ended, and when its first bytes set the moment of its hand-over. Everything else is a moment that
// follows from the state, and each wait ends at the earliest of them; a wake-up without news only makes
// the consumer look once more.
std::expected<std::string_view, BodyFault> BodyPacer::wait_for_piece(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        const auto now = m_clock.now();
        // Nothing is handed on past the request's end, not even a piece that ended in time.
        if (m_pacing.deadline && now >= *m_pacing.deadline) return run_out_of_time();
        if (!m_collecting) {
            if (m_failure) return std::unexpected(BodyFault{.error = *m_failure});
            return std::string_view(m_piece.data(), m_collected);
        }
        const bool holds_bytes = m_collected > 0;
        const auto hand_on = m_first_byte + m_pacing.collecting_limit;
        // Bytes that a read is still writing cannot be handed on; that read's end hands them on instead,
        // and wakes the consumer with them.
        if (holds_bytes && now >= hand_on && m_step != Step::reading) {
            // A question still open leaves its answer to the next piece.
            m_collecting = false;
            return std::string_view(m_piece.data(), m_collected);
        }
        const auto stall = m_waiting_since + m_pacing.read_limit;
        if (now >= stall) return run_out_of_time();
        auto wake = stall;
        if (m_pacing.deadline) wake = std::min(wake, *m_pacing.deadline);
        if (holds_bytes && now < hand_on) wake = std::min(wake, hand_on);
        m_clock.wait_until(m_changed, lock, wake);
    }
}

std::unexpected<BodyFault> BodyPacer::run_out_of_time() {
    m_collecting = false;
    m_timed_out = true;
    return std::unexpected(BodyFault{.out_of_time = true});
}

void BodyPacer::ready(BodySource& source, std::size_t available) {
    std::unique_lock lock(m_mutex);
    m_step = Step::none;
    if (!m_collecting) {
        // The body's end is known from now on, also to a consumer that asks after the deadline.
        if (available == 0)
            m_body_ended = true;
        else
            m_left_answer = available;
        return;
    }
    if (available == 0) {
        m_body_ended = true;
        return end_piece(lock, std::nullopt);
    }
    read_into_piece(source, lock, available);
}

void BodyPacer::arrived(BodySource& source, std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_step = Step::none;
    // The consumer gave the transfer up while the read ran.
    if (!m_collecting) return;
    if (count == 0) {
        m_body_ended = true;
        return end_piece(lock, std::nullopt);
    }
    const auto now = m_clock.now();
    const bool first = m_collected == 0;
    if (first) m_first_byte = now;
    m_collected += count;
    m_waiting_since = now;
    if (m_collected == m_pacing.piece_size || now - m_first_byte >= m_pacing.collecting_limit) {
        return end_piece(lock, std::nullopt);
    }
    // The consumer's wait was set before the piece had a moment of hand-over; now it has one.
    if (first) m_clock.notify_all(m_changed);
    ask_for_more(source, lock);
}

bool BodyPacer::failed(unsigned long error) {
    std::unique_lock lock(m_mutex);
    if (m_step == Step::none) return false;
    m_step = Step::none;
    end_piece(lock, error);
    return true;
}

void BodyPacer::ask_for_more(BodySource& source, std::unique_lock<std::mutex>& lock) {
    m_step = Step::asking;
    lock.unlock();
    if (const auto asked = source.ask(); !asked) {
        lock.lock();
        m_step = Step::none;
        end_piece(lock, asked.error());
    }
}

void BodyPacer::read_into_piece(BodySource& source, std::unique_lock<std::mutex>& lock,
                                std::size_t available) {
    const std::size_t size = std::min(available, m_pacing.piece_size - m_collected);
    char* into = m_piece.data() + m_collected;
    m_step = Step::reading;
    lock.unlock();
    if (const auto reading = source.read(into, size); !reading) {
        lock.lock();
        m_step = Step::none;
        end_piece(lock, reading.error());
    }
}

// Hands the piece on. A failure is the body's: the piece being collected fails, or the next one when the
// consumer has handed this one on already. The consumer is woken with the lock still held, so that it sees
// the state this call made and the pacer is not left before the wake-up is out.
void BodyPacer::end_piece(std::unique_lock<std::mutex>& lock, std::optional<unsigned long> error) {
    if (error) m_failure = error;
    if (m_collecting) {
        m_collecting = false;
        m_clock.notify_all(m_changed);
    }
    lock.unlock();
}

}  // namespace quorvex
