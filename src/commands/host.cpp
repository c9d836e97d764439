#include "commands/host.hpp"

#include <utility>

#include "commands/json_writer.hpp"

namespace quorvex {

std::string command_not_found_text(std::string_view command) {
    return "Den Befehl „" + std::string(command) + "“ gibt es nicht.";
}

std::string command_not_allowed_text(std::string_view command) {
    return "Der Befehl „" + std::string(command) + "“ ist für dieses Fenster nicht erlaubt.";
}

std::string state_not_managed_text(std::string_view argument, std::string_view command) {
    return "Der Befehl „" + std::string(command) + "“ kann nicht laufen: Der Zustand „" +
           std::string(argument) + "“ ist nicht angemeldet.";
}

std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "Der Befehl „" + std::string(command) + "“ hat ein ungültiges Argument „" + std::string(key) +
           "“: " + std::string(reason);
}

std::string task_ended_text(std::string_view command) {
    return "Der Befehl „" + std::string(command) + "“ wurde beendet, bevor er antworten konnte.";
}

Reply::Reply(std::string command, std::unique_ptr<ReplyChannel> channel)
    : m_command(std::move(command)), m_channel(std::move(channel)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (m_channel) std::exchange(m_channel, nullptr)->send(false, task_ended_text(m_command));
        m_command = std::move(other.m_command);
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

Reply::~Reply() {
    if (m_channel) {
        // Nobody answered (a task dropped, a job that never ran): the page must not wait for ever.
        std::exchange(m_channel, nullptr)->send(false, task_ended_text(m_command));
    }
}

void Reply::resolve(std::string compact_json) {
    if (m_channel) std::exchange(m_channel, nullptr)->send(true, std::move(compact_json));
}

void Reply::reject(std::string text) {
    // A system text inside a message (a path, an error text) may hold any bytes; the page gets valid UTF-8.
    if (m_channel) std::exchange(m_channel, nullptr)->send(false, valid_utf8(text));
}

}  // namespace quorvex
