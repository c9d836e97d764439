/*
 * Maps the platform path operations onto Windows. The text operations forward to the windows_*
 * helpers, and conversions between UTF-8 text and std::filesystem::path go through wide text.
 * path_to_utf8 and path_to_utf8_exact differ only in using from_wide or from_wide_exact.
 * path_below joins on the native wide units, not on converted text.
 */
#include "platform/paths.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

bool path_is_absolute(std::string_view path) {
    return windows_path_is_absolute(path);
}

bool paths_equal(std::string_view left, std::string_view right) {
    return windows_paths_equal(left, right);
}

std::optional<std::string_view> path_parent(std::string_view path) {
    return windows_path_parent(path);
}

std::optional<std::string_view> path_file_name(std::string_view path) {
    return windows_path_file_name(path);
}

std::string path_join(std::string_view base, std::string_view name) {
    return windows_path_join(base, name);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(to_wide_replacing(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return from_wide(path.native());
}

std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path) {
    return from_wide_exact(path.native());
}

std::filesystem::path path_below(const std::filesystem::path& base, std::string_view name) {
    // windows_path_join's rule on the units themselves: the text of a base with an unpaired surrogate would
    // name a sibling that has U+FFFD in its place.
    std::wstring joined = base.native();
    if (joined.empty() || (joined.back() != L'\\' && joined.back() != L'/')) {
        joined.push_back(L'\\');
    }
    // Only the name goes through UTF-8 conversion; the base's wide units are appended to
    // unchanged.
    joined += path_from_utf8(name).native();
    return std::filesystem::path(std::move(joined));
}

}  // namespace quorvex::platform
