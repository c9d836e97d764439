#pragma once

#include <filesystem>

namespace quorvex::test {

// A fresh, uniquely named directory under the system's temporary folder, removed with everything in
// it when the object goes out of scope. Safe for tests that run in parallel processes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

}  // namespace quorvex::test
