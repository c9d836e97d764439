/*
 * Converts between the program's UTF-8 strings and Win32's UTF-16 wide strings, and turns Win32
 * error codes into UTF-8 text. The UTF-8 to wide direction copies the units that encode_utf16
 * gives; the wide to UTF-8 direction splits each unit into little-endian bytes for the shared
 * UTF-16LE decoders.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/text.hpp"

namespace quorvex::platform {

namespace {

std::wstring wide_from_units(const std::u16string& units) {
    return std::wstring(units.begin(), units.end());
}

// Low byte first, as UTF-16LE wants: the unit 0x00E9 becomes E9 00, so the decoder reads every
// unit unchanged.
std::vector<std::uint8_t> units_as_bytes(std::wstring_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (const wchar_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    return bytes;
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view text) {
    // Checked here because encoding would keep the NUL, and a Win32 name ends at its first NUL.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto units = encode_utf16(text, false);
    if (!units) {
        return std::nullopt;
    }
    return wide_from_units(*units);
}

std::wstring to_wide_replacing(std::string_view text) {
    return wide_from_units(*encode_utf16(text, true));
}

std::string from_wide(std::wstring_view text) {
    return decode_utf16le(units_as_bytes(text));
}

std::optional<std::string> from_wide_exact(std::wstring_view text) {
    return decode_utf16le_exact(units_as_bytes(text));
}

std::string windows_error_text(unsigned long error_code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocates the buffer, and owning it here frees it with LocalFree on every return.
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
    if (length == 0 || buffer == nullptr) {
        return "Windows-Fehler " + std::to_string(error_code);
    }
    std::wstring_view text(buffer, length);
    // Strips the trailing line break and spaces, so "Access is denied.\r\n" ends at the period.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return from_wide(text);
}

}  // namespace quorvex::platform
