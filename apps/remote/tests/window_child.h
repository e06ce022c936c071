#pragma once
// For a forked child about to run the window: the environment of a window run as a person runs
// it (offscreen), with its runtime, data and state folders (and home) in a scratch folder.

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace remote::testing {

inline void enter_scratch_home(const std::filesystem::path& dir, bool sample) {
    const std::filesystem::path runtime = dir / "runtime";
    std::error_code ignored;
    std::filesystem::create_directory(runtime, ignored);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ignored);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    if (sample) {
        ::setenv("VORN_REMOTE_SAMPLE", "1", 1);
    } else {
        ::unsetenv("VORN_REMOTE_SAMPLE");
    }
}

}  // namespace remote::testing
