#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/replacement_refusal.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace quorvex::platform {

namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

bool is_existing_directory(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// CreateDirectoryW's outcome, where an existing directory counts as made.
std::error_code make_directory(const std::filesystem::path& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
        return {};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && is_existing_directory(path)) {
        return {};
    }
    return {static_cast<int>(error), std::system_category()};
}

// The rename class that replaces a target others hold open, and its flags; the headers give them only to
// newer Windows versions than this program is built for.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_replace_if_exists = 0x1;
constexpr DWORD rename_posix_semantics = 0x2;

// Far longer than a reader or a scanner holds a small file; a holder that stays is no passing one.
constexpr ULONGLONG replace_patience_milliseconds = 2000;

// The rename with POSIX semantics: the name moves over the target even while readers that allow deletion
// hold it open, and they go on reading the old contents.
DWORD rename_with_posix_semantics(const std::filesystem::path& source, const std::filesystem::path& target) {
    // A name that cannot be made absolute is left to the plain move, which reports it in its own words.
    std::error_code unusable;
    const std::wstring name = std::filesystem::absolute(target, unusable).native();
    if (unusable) return ERROR_INVALID_PARAMETER;
    const UniqueHandle file(::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return ::GetLastError();
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t));
    auto* information = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    information->Flags = rename_replace_if_exists | rename_posix_semantics;
    information->RootDirectory = nullptr;
    information->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(information->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(file.get(), file_rename_info_ex, information,
                                      static_cast<DWORD>(buffer.size()))) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

// Before Windows 10 1809, on volumes without POSIX renames (FAT, some network shares) and under Wine the
// system refuses the class; the plain replacing move then takes over, which no open handle may hold.
DWORD rename_over(const std::filesystem::path& source, const std::filesystem::path& target) {
    const DWORD error = rename_with_posix_semantics(source, target);
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
        error != ERROR_CALL_NOT_IMPLEMENTED) {
        return error;
    }
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

// Whether the refusal of a replacement of `target` may pass; asks for the target's attributes only then.
bool worth_trying_again(DWORD error, const std::filesystem::path& target) {
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    return replacement_may_go_ahead_later(
        error, attributes, attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS);
}

}  // namespace

bool replacement_may_go_ahead_later(unsigned long error, unsigned long target_attributes,
                                    unsigned long attributes_error) {
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    // Without a target the refusal concerns the new file, which a scanner may be reading. A target that
    // cannot even be looked at (no right to its folder) stays so.
    if (target_attributes == INVALID_FILE_ATTRIBUTES) return attributes_error == ERROR_FILE_NOT_FOUND;
    // A read-only file or a directory refuses every replacement for as long as it is there.
    return (target_attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool is_existing_file(std::string_view path) {
    const auto wide = to_wide(path);
    if (!wide) {
        return false;
    }
    // Opened without any access right and with backup semantics, so that links are followed to what they
    // name and a directory opens too, which is then told apart by its attributes.
    const UniqueHandle file(::CreateFileW(wide->c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileInformationByHandle(file.get(), &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::error_code create_private_directories(const std::filesystem::path& path) {
    // New folders take the access rules of the folder they are made in: below the user's profile, the
    // user's own.
    std::error_code error = make_directory(path);
    if (error.value() != ERROR_PATH_NOT_FOUND) {
        return error;
    }
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) {
        return error;
    }
    if (const std::error_code parent_error = create_private_directories(parent)) {
        return parent_error;
    }
    return make_directory(path);
}

std::error_code write_file_flushed(const std::filesystem::path& path, std::string_view contents) {
    // Whatever sits at the name is removed first, a link as itself, so the data can only land in a new file
    // of that name and never in the file some link points to.
    ::DeleteFileW(path.c_str());
    UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    while (!contents.empty()) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), contents.data(), wanted, &written, nullptr)) return last_error();
        if (written == 0) return {ERROR_WRITE_FAULT, std::system_category()};
        contents.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get())) return last_error();
    if (!::CloseHandle(file.release())) return last_error();
    return {};
}

std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    // A holder without delete sharing (a virus scanner, the search indexer, an older Windows's rename)
    // refuses the replacement only while its handle is open, which is a matter of moments; a read-only
    // target or a directory in the way stays and is refused at once.
    const ULONGLONG start = ::GetTickCount64();
    DWORD error = rename_over(source, target);
    while (::GetTickCount64() - start < replace_patience_milliseconds && worth_trying_again(error, target)) {
        ::Sleep(1);
        error = rename_over(source, target);
    }
    if (error != ERROR_SUCCESS) return {static_cast<int>(error), std::system_category()};
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) {
    // Delete sharing lets an atomic replacement of the file go ahead while it is read here; this handle keeps
    // reading the old contents.
    const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(std::error_code(ERROR_INVALID_FUNCTION, std::system_category()));
    }
    std::string contents;
    char buffer[16384];
    while (contents.size() < limit) {
        DWORD count = 0;
        const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, limit - contents.size()));
        if (!::ReadFile(file.get(), buffer, wanted, &count, nullptr)) return std::unexpected(last_error());
        if (count == 0) break;
        contents.append(buffer, count);
    }
    return contents;
}

std::string error_code_text(const std::error_code& error) {
    // The C library's errors (the generic category) keep the library's own text.
    if (error.category() != std::system_category()) return error.message();
    return windows_error_text(static_cast<unsigned long>(error.value()));
}

}  // namespace quorvex::platform
