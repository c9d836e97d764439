#include "repository/body_pacer.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

BodyPacer::BodyPacer(BodyPacing pacing, PacerClock& clock) : m_pacing(std::move(pacing)), m_clock(clock) {}

std::expected<std::string_view, BodyFault> BodyPacer::next_piece(BodySource& source) {
    std::unique_lock lock(m_mutex);
    if (m_failure) return std::unexpected(BodyFault{.error = *m_failure});
    if (m_timed_out) return std::unexpected(BodyFault{.out_of_time = true});
    if (m_body_ended) return std::string_view();
    const auto now = m_clock.now();
    if (m_pacing.deadline && now >= *m_pacing.deadline) {
        m_timed_out = true;
        return std::unexpected(BodyFault{.out_of_time = true});
    }
    // Allocated with the first piece: a redirect's or a refused request's body is never read.
    if (m_piece.size() != m_pacing.piece_size) m_piece.resize(m_pacing.piece_size);
    m_collecting = true;
    m_collected = 0;
    m_waiting_since = now;
    if (const auto answer = std::exchange(m_left_answer, std::nullopt)) {
        if (*answer == 0) {
            m_collecting = false;
            m_body_ended = true;
            return std::string_view();
        }
        read_into_piece(source, lock, *answer);
    } else if (m_step == Step::none) {
        ask_for_more(source, lock);
    }
    // Otherwise a question from the last piece is still open, and its answer comes to this one.
    if (!lock.owns_lock()) lock.lock();
    return wait_for_piece(lock);
}

std::expected<std::string_view, BodyFault> BodyPacer::wait_for_piece(std::unique_lock<std::mutex>& lock) {
    while (m_collecting) {
        const auto now = m_clock.now();
        // Bytes that a read is still writing cannot be handed on; that read's end hands them on instead.
        const bool holds_bytes = m_collected > 0 && m_step != Step::reading;
        const auto hand_on = m_first_byte + m_pacing.collecting_limit;
        if (holds_bytes && now >= hand_on) {
            // A question still open leaves its answer to the next piece.
            m_collecting = false;
            return std::string_view(m_piece.data(), m_collected);
        }
        auto wait_end = m_waiting_since + m_pacing.read_limit;
        if (m_pacing.deadline) wait_end = std::min(wait_end, *m_pacing.deadline);
        if (now >= wait_end) {
            m_collecting = false;
            m_timed_out = true;
            return std::unexpected(BodyFault{.out_of_time = true});
        }
        m_clock.wait_until(m_changed, lock, holds_bytes ? std::min(wait_end, hand_on) : wait_end);
    }
    if (m_failure) return std::unexpected(BodyFault{.error = *m_failure});
    return std::string_view(m_piece.data(), m_collected);
}

void BodyPacer::ready(BodySource& source, std::size_t available) {
    std::unique_lock lock(m_mutex);
    m_step = Step::none;
    if (!m_collecting) {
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
    // The consumer sleeps until the read limit while its piece is empty; now it has a piece to hand on.
    if (first) m_changed.notify_all();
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
// consumer has handed this one on already.
void BodyPacer::end_piece(std::unique_lock<std::mutex>& lock, std::optional<unsigned long> error) {
    if (error) m_failure = error;
    if (!m_collecting) return lock.unlock();
    m_collecting = false;
    lock.unlock();
    m_changed.notify_all();
}

}  // namespace quorvex
