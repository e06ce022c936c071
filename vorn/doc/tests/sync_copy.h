#pragma once
// Test helper: carries document logs from one device's directory to another's as a file-sync
// tool does, by plain file copies: a log the destination lacks, or holds a shorter copy of, is
// written to a temporary file and renamed into place, whole or cut short anywhere inside it.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

namespace vorn_ui::persist::testing {

// A private temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-sync-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::vector<char> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void put_file(const std::filesystem::path& p, const std::vector<char>& bytes) {
    auto tmp = p;
    tmp += ".sync-tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(tmp, p);
}

inline bool looks_like_log(const std::filesystem::path& p) {
    std::string name = p.filename().string();
    return name.size() == 36 && name.ends_with(".log");
}

// `cut`, when given, is asked for every file about to be copied with its length and the length
// the destination holds; a value is the length of the copy to make instead of the whole file.
using CutChooser = std::function<std::optional<std::size_t>(std::size_t from, std::size_t to)>;

inline void copy_logs(const std::filesystem::path& from, const std::filesystem::path& to,
                      const CutChooser& cut = {}) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(from)) return;
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file() || entry.is_symlink() || !looks_like_log(entry.path())) {
            continue;
        }
        fs::path target = to / entry.path().filename();
        std::vector<char> bytes = file_bytes(entry.path());
        std::error_code ec;
        std::size_t held = fs::is_regular_file(target, ec) ? fs::file_size(target, ec) : 0;
        bool present = fs::exists(fs::symlink_status(target, ec));
        if (present && held >= bytes.size()) continue;
        if (cut) {
            if (auto n = cut(bytes.size(), held); n && *n < bytes.size()) {
                if (present && *n <= held) continue;
                bytes.resize(*n);
            }
        }
        put_file(target, bytes);
    }
}

}  // namespace vorn_ui::persist::testing
