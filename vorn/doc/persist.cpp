#include "vorn/doc/persist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "vorn/doc/byte_codec.h"

namespace vorn_ui::persist {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'D', 'O', 'C', 'L', 'O', 'G', '1'};
constexpr std::size_t kRecordHeader = 8;  // u32 length, u32 CRC-32 of the payload
// A record longer than this is corruption, not a change anyone made; refusing it keeps a
// damaged length field from asking for gigabytes.
constexpr std::size_t kMaxRecord = 64u << 20;
constexpr int kActorSlots = 64;

// CRC-32 (the polynomial of zlib, PNG and Ethernet), through zlib for its speed: a start checks
// every record of this device's own log.
std::uint32_t crc32(std::span<const std::uint8_t> data) {
    uLong c = ::crc32(0L, Z_NULL, 0);
    while (!data.empty()) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
        c = ::crc32(c, data.data(), n);
        data = data.subspan(n);
    }
    return static_cast<std::uint32_t>(c);
}

std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string os_error(int err) {
    return std::system_category().message(err);
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Creates every missing component of `dir` with mode 0700.
std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected("cannot create the directory " + partial.string() + ": " +
                                   os_error(errno));
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected(dir.string() + " is not a directory");
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_from(int fd, std::size_t offset,
                                                                const std::filesystem::path& p) {
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 1 << 16> buf;
    for (;;) {
        ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset + out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("cannot read " + p.string() + ": " + os_error(errno));
        }
        if (n == 0) return out;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> data,
                                           std::size_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        data = data.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::size_t>(n);
    }
    return {};
}

void sync_dir(const std::filesystem::path& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.valid()) ::fsync(d.get());
}

bool is_log_name(std::string_view name) {
    if (name.size() != 36 || !name.ends_with(".log")) return false;
    return std::all_of(name.begin(), name.begin() + 32,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// This machine's systemd/D-Bus machine id, or empty when it has none.
std::string machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        Fd f(::open(path, O_RDONLY | O_CLOEXEC));
        if (!f.valid()) continue;
        std::array<char, 64> buf{};
        ssize_t n = ::read(f.get(), buf.data(), buf.size());
        std::string id;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[static_cast<std::size_t>(i)];
            if (std::isxdigit(static_cast<unsigned char>(c))) id.push_back(c);
        }
        if (!id.empty()) return id;
    }
    return {};
}

std::optional<doc::ActorId> parse_actor_hex(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    doc::ActorId a{};
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned v = 0;
        for (char c : text.substr(2 * i, 2)) {
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else
                return std::nullopt;
        }
        a[i] = static_cast<std::uint8_t>(v);
    }
    return a;
}

std::string env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return {};  // relative XDG paths are to be ignored
    return v;
}

struct ActorSlot {
    Fd lock;
    doc::ActorId actor{};
    std::filesystem::path file;  // where the slot's actor id is kept
    bool fresh = false;          // the actor was made by this open: it has no log yet
};

std::filesystem::path clean_mark_of(const std::filesystem::path& actor_file) {
    auto mark = actor_file;
    mark += ".closed";
    return mark;
}

constexpr std::array<std::uint8_t, 8> kCheckpointMagic = {'V', 'D', 'O', 'C', 'C', 'K', 'P', '1'};
// A checkpoint larger than this is not one we wrote.
constexpr std::size_t kMaxCheckpoint = std::size_t{1} << 31;
// A start that replays more changes than this makes a checkpoint due, written as soon as the
// window is up (not only at a clean close), so a program that is ended before it can close does
// not replay them again at every start.
constexpr std::size_t kCheckpointAfter = 2000;

// The document's state as this slot last saw it: a cache that spares replaying every log from
// its first record. The logs stay the truth; a checkpoint that does not match them is ignored.
std::filesystem::path checkpoint_of(const std::filesystem::path& actor_file) {
    auto path = actor_file;
    path += ".checkpoint";
    return path;
}

std::expected<void, std::string> store_actor(const std::filesystem::path& file,
                                             const doc::ActorId& actor) {
    const std::string machine = machine_id();
    auto tmp = file;
    tmp += ".tmp";
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::string text = doc::to_hex(actor) + (machine.empty() ? "" : " " + machine) + "\n";
    if (!out.valid() ||
        !write_all(out.get(),
                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0) ||
        ::fsync(out.get()) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
        return std::unexpected("cannot store this device's actor id in " + file.string() + ": " +
                               os_error(errno));
    }
    sync_dir(file.parent_path());
    return {};
}

// Each running instance on a device holds one slot's lock for its lifetime, so two instances
// never append to the same log; a slot's actor id is kept so a restart continues its own log.
std::expected<ActorSlot, std::string> take_actor_slot(const std::filesystem::path& state_dir) {
    for (int n = 0; n < kActorSlots; ++n) {
        auto base = state_dir / ("actor-" + std::to_string(n));
        auto lock_path = base;
        lock_path += ".lock";
        Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock.valid()) {
            return std::unexpected("cannot open " + lock_path.string() + ": " + os_error(errno));
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) continue;
            return std::unexpected("cannot lock " + lock_path.string() + ": " + os_error(errno));
        }
        ActorSlot slot{std::move(lock), {}, base, false};
        // The file names the machine it was made on: a state directory restored or copied onto
        // another machine must not make two devices write one log as one actor.
        const std::string machine = machine_id();
        Fd f(::open(base.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.valid()) {
            auto bytes = read_from(f.get(), 0, base);
            if (bytes) {
                std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
                    text.remove_suffix(1);
                }
                auto space = text.find(' ');
                std::string_view made_on =
                    space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
                auto a = parse_actor_hex(text.substr(0, space));
                if (a && made_on == machine) {
                    slot.actor = *a;
                    return slot;
                }
            }
        }
        slot.actor = doc::random_actor();
        slot.fresh = true;
        if (auto r = store_actor(base, slot.actor); !r) return std::unexpected(r.error());
        return slot;
    }
    return std::unexpected("every document actor slot in " + state_dir.string() +
                           " is held by a running instance");
}

// Reads and removes the mark a clean close leaves: the size of `actor`'s log at that close. It is
// gone, durably, before anything is appended, so a crash from then on never looks like a clean
// close.
std::optional<std::size_t> take_clean_mark(const std::filesystem::path& mark,
                                           const doc::ActorId& actor) {
    Fd f(::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.valid()) return std::nullopt;
    struct stat st {};
    std::optional<std::vector<std::uint8_t>> bytes;
    if (::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto b = read_from(f.get(), 0, mark)) bytes = std::move(*b);
    }
    if (::unlink(mark.c_str()) != 0) return std::nullopt;
    sync_dir(mark.parent_path());
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto space = text.find(' ');
    if (space == std::string_view::npos || parse_actor_hex(text.substr(0, space)) != actor) {
        return std::nullopt;
    }
    std::size_t size = 0;
    std::string_view digits = text.substr(space + 1);
    if (digits.ends_with('\n')) digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 15) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    return size;
}

void put_clean_mark(const std::filesystem::path& mark, const doc::ActorId& actor,
                    std::size_t log_size) {
    auto tmp = mark;
    tmp += ".tmp";
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return;
    std::string text = doc::to_hex(actor) + " " + std::to_string(log_size) + "\n";
    if (!write_all(out.get(),
                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0) ||
        ::fsync(out.get()) != 0 || ::rename(tmp.c_str(), mark.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return;  // without the mark the next start simply takes a new actor
    }
    sync_dir(mark.parent_path());
}

void default_sink(std::string_view message) {
    std::fprintf(stderr, "vorn: warning: %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace

std::vector<std::uint8_t> log_header() {
    return {kMagic.begin(), kMagic.end()};
}

std::vector<std::uint8_t> log_record(std::span<const std::uint8_t> encoded_change) {
    std::vector<std::uint8_t> out;
    out.reserve(kRecordHeader + encoded_change.size());
    put_u32(out, static_cast<std::uint32_t>(encoded_change.size()));
    put_u32(out, crc32(encoded_change));
    out.insert(out.end(), encoded_change.begin(), encoded_change.end());
    return out;
}

LogScan scan_log(std::span<const std::uint8_t> bytes, std::size_t offset) {
    LogScan scan;
    scan.good_end = offset;
    std::size_t pos = 0;
    std::span<const std::uint8_t> last_payload;
    if (offset == 0) {
        std::size_t n = std::min(bytes.size(), kMagic.size());
        if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                        kMagic.begin())) {
            scan.corrupt = "it is not a document log";
            return scan;
        }
        if (n < kMagic.size()) {
            scan.torn = n > 0;
            return scan;
        }
        pos = kMagic.size();
        scan.good_end = pos;
    }
    while (pos < bytes.size()) {
        std::size_t left = bytes.size() - pos;
        if (left < kRecordHeader) {
            scan.torn = true;
            break;
        }
        std::size_t len = read_u32(bytes.data() + pos);
        std::uint32_t crc = read_u32(bytes.data() + pos + 4);
        if (len > kMaxRecord) {
            scan.corrupt =
                "a record at byte " + std::to_string(offset + pos) + " claims an impossible length";
            break;
        }
        if (left - kRecordHeader < len) {
            scan.torn = true;
            break;
        }
        auto payload = bytes.subspan(pos + kRecordHeader, len);
        if (crc32(payload) != crc) {
            scan.corrupt =
                "the record at byte " + std::to_string(offset + pos) + " fails its checksum";
            break;
        }
        auto change = doc::decode_change(payload);
        if (!change) {
            scan.corrupt =
                "the record at byte " + std::to_string(offset + pos) + ": " + change.error();
            break;
        }
        scan.changes.push_back(std::move(*change));
        scan.last_record_at = offset + pos;
        last_payload = payload;
        pos += kRecordHeader + len;
        scan.good_end = offset + pos;
    }
    if (scan.last_record_at != 0) scan.last_record_digest = doc::hash_of(last_payload);
    return scan;
}

namespace {

// Whether `bytes` are the header and whole records with matching checksums, up to their end.
bool records_intact(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return false;
    }
    std::size_t pos = kMagic.size();
    while (pos < bytes.size()) {
        if (bytes.size() - pos < kRecordHeader) return false;
        std::size_t len = read_u32(bytes.data() + pos);
        if (len > bytes.size() - pos - kRecordHeader) return false;
        if (crc32(bytes.subspan(pos + kRecordHeader, len)) != read_u32(bytes.data() + pos + 4)) {
            return false;
        }
        pos += kRecordHeader + len;
    }
    return true;
}

}  // namespace

std::expected<Location, std::string> default_location() {
    std::string home = env_path("HOME");
    std::string data = env_path("XDG_DATA_HOME");
    std::string state = env_path("XDG_STATE_HOME");
    if ((data.empty() || state.empty()) && home.empty()) {
        return std::unexpected(
            "cannot place the connections document: HOME is not set to an absolute path");
    }
    std::filesystem::path data_root = data.empty()
                                          ? std::filesystem::path(home) / ".local" / "share"
                                          : std::filesystem::path(data);
    std::filesystem::path state_root = state.empty()
                                           ? std::filesystem::path(home) / ".local" / "state"
                                           : std::filesystem::path(state);
    return Location{data_root / "vorn" / "remote" / "connections", state_root / "vorn" / "remote"};
}

struct Store::Impl {
    Impl(Location loc, WarningSink warnings, ActorSlot slot)
        : location(std::move(loc)),
          sink(std::move(warnings)),
          document(slot.actor),
          lock(std::move(slot.lock)),
          actor_file(std::move(slot.file)),
          own_name(doc::to_hex(slot.actor) + ".log"),
          fresh_actor(slot.fresh) {}
    ~Impl() { close_cleanly(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Location location;
    WarningSink sink;
    doc::Document document;
    Fd lock;
    std::filesystem::path actor_file;
    Fd log;
    std::size_t log_size = 0;
    // The own log's last record: where it starts (0 for none) and its payload's digest.
    std::size_t own_last_at = 0;
    doc::ChangeHash own_last_digest{};
    // Whether the document holds changes the checkpoint on disk does not, and whether a long
    // replay makes writing it worth doing before the close.
    bool checkpoint_stale = true;
    bool checkpoint_due = false;
    std::string own_name;
    bool fresh_actor = false;
    Fd watch;
    std::vector<std::vector<std::uint8_t>> unwritten;
    std::optional<std::string> write_error;

    struct FileState {
        std::size_t offset = 0;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string reported;  // the trouble already warned about
        // The last record read: where it starts (0 for none) and its payload's digest.
        std::size_t last_at = 0;
        doc::ChangeHash last_digest{};
    };
    std::map<std::string, FileState> files;
    // Logs whose content is not (all) in the document, and why: what the window tells the user.
    std::map<std::string, std::string> unreadable;
    // Changes waiting for history that has not arrived, already warned about, and their logs.
    std::set<std::pair<doc::ActorId, std::uint64_t>> reported_waiting;
    std::map<std::string, std::size_t> waiting_logs;

    void warn(const std::string& message) {
        if (sink) {
            sink(message);
        } else {
            default_sink(message);
        }
    }

    std::filesystem::path own_path() const { return location.data_dir / own_name; }

    // True when the log we hold open is no longer the file at our path: someone (a sync tool, a
    // user tidying up) deleted or replaced it, and appending to the old file would lose changes.
    bool own_log_detached() const {
        struct stat held {
        }, named{};
        if (::fstat(log.get(), &held) != 0) return true;
        if (::lstat(own_path().c_str(), &named) != 0) return true;
        return held.st_dev != named.st_dev || held.st_ino != named.st_ino;
    }

    // Writes this actor's whole log to a fresh file and puts it in place atomically. The file we
    // still hold open has every record written so far (the document may not: a checkpoint keeps
    // the state, not the changes); the records not yet written follow.
    std::expected<void, std::string> rewrite_own_log() {
        auto path = own_path();
        auto tmp = path;
        tmp += ".tmp";
        std::vector<std::uint8_t> bytes;
        if (auto held = read_from(log.get(), 0, path);
            held && held->size() >= log_size && log_size >= kMagic.size()) {
            bytes.assign(held->begin(), held->begin() + static_cast<std::ptrdiff_t>(log_size));
        } else {
            bytes = log_header();
            own_last_at = 0;
            for (const doc::Change& c : document.get_changes()) {
                if (c.actor != document.actor_id()) continue;
                own_last_at = bytes.size();
                auto rec = log_record(doc::encode_change(c));
                own_last_digest = doc::hash_of(std::span(rec).subspan(kRecordHeader));
                bytes.insert(bytes.end(), rec.begin(), rec.end());
            }
            unwritten.clear();  // every committed change was taken from the document
        }
        for (const auto& rec : unwritten) {
            own_last_at = bytes.size();
            own_last_digest = doc::hash_of(std::span(rec).subspan(kRecordHeader));
            bytes.insert(bytes.end(), rec.begin(), rec.end());
        }
        Fd out(::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) return std::unexpected(os_error(errno));
        if (auto w = write_all(out.get(), bytes, 0); !w) return w;
        if (::fsync(out.get()) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
            return std::unexpected(os_error(errno));
        }
        sync_dir(location.data_dir);
        log = std::move(out);
        log_size = bytes.size();
        unwritten.clear();
        return {};
    }

    // Appends the records not yet in the log, each followed by a sync. A failed write is cut
    // back off the file so the log never holds a half record before a later whole one.
    std::expected<void, std::string> flush() {
        if (own_log_detached()) {
            if (auto r = rewrite_own_log(); !r) {
                return std::unexpected("could not save a change to " + own_path().string() + ": " +
                                       r.error());
            }
            warn("document log " + own_path().string() + " was removed or replaced; rewrote it");
            return {};
        }
        while (!unwritten.empty()) {
            const auto& rec = unwritten.front();
            auto w = write_all(log.get(), rec, log_size);
            if (w && ::fdatasync(log.get()) != 0) w = std::unexpected(os_error(errno));
            if (!w) {
                if (::ftruncate(log.get(), static_cast<off_t>(log_size)) != 0) {
                    // Nothing more to do: the next open skips the torn tail.
                }
                return std::unexpected("could not save a change to " + own_path().string() + ": " +
                                       w.error());
            }
            own_last_at = log_size;
            own_last_digest = doc::hash_of(std::span(rec).subspan(kRecordHeader));
            log_size += rec.size();
            unwritten.erase(unwritten.begin());
        }
        return {};
    }

    void on_commit(std::span<const std::uint8_t> encoded) {
        checkpoint_stale = true;
        unwritten.push_back(log_record(encoded));
        auto r = flush();
        if (r) {
            write_error.reset();
        } else {
            write_error = r.error();
            warn(r.error());
        }
    }

    // Leaves the mark that lets the next start continue this actor's log: only when every
    // committed change is durably in the file at our path.
    void close_cleanly() {
        if (!log.valid() || !unwritten.empty() || write_error || own_log_detached()) return;
        if (::fdatasync(log.get()) != 0) return;
        if (checkpoint_stale) save_checkpoint();
        put_clean_mark(clean_mark_of(actor_file), document.actor_id(), log_size);
    }

    std::expected<std::vector<std::string>, std::string> list_logs() const {
        std::error_code ec;
        std::vector<std::string> names;
        for (std::filesystem::directory_iterator it(location.data_dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (is_log_name(name)) names.push_back(std::move(name));
        }
        if (ec) {
            return std::unexpected("cannot read the document directory " +
                                   location.data_dir.string() + ": " + ec.message());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A log that cannot be read at all: warned about once while the same trouble lasts, and
    // read from the start once it is readable again.
    void skip_file(const std::string& name, const std::string& why) {
        FileState& fs = files[name];
        fs.offset = 0;
        fs.dev = 0;
        fs.ino = 0;
        fs.last_at = 0;
        unreadable[name] = why;
        if (fs.reported == "skip " + why) return;
        fs.reported = "skip " + why;
        warn("skipped " + (location.data_dir / name).string() + ": " + why);
    }

    // Reads what another actor's log gained since the last look. `opening` also reports a torn
    // tail or an empty file, which later are usually a record or file still being written.
    void read_other(const std::string& name, bool opening, std::vector<doc::Change>& out) {
        auto path = location.data_dir / name;
        // Never follow a link out of the directory, and never wait: a FIFO or device named like a
        // log would block the first read until someone writes to it.
        Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!f.valid()) {
            int err = errno;
            if (err == ENOENT) {  // vanished since the listing
                files.erase(name);
                unreadable.erase(name);
                return;
            }
            skip_file(name, err == ELOOP ? "it is a symbolic link" : os_error(err));
            return;
        }
        struct stat st {};
        if (::fstat(f.get(), &st) != 0) return skip_file(name, os_error(errno));
        if (S_ISDIR(st.st_mode)) return skip_file(name, "it is a directory");
        if (!S_ISREG(st.st_mode)) return skip_file(name, "it is not a regular file");
        FileState& fs = files[name];
        auto size = static_cast<std::size_t>(st.st_size);
        if (st.st_dev != fs.dev || st.st_ino != fs.ino || size < fs.offset) {
            // Replaced (sync tools often write a new file and rename it): read it again; the
            // changes already applied are recognised and skipped.
            fs = FileState{0, st.st_dev, st.st_ino, {}, 0, {}};
            unreadable.erase(name);
        }
        if (size == 0 && opening && fs.reported != "empty") {
            fs.reported = "empty";
            warn("document log " + path.string() + " is empty");
        }
        if (size == fs.offset) return;
        auto bytes = read_from(f.get(), fs.offset, path);
        if (!bytes) return skip_file(name, bytes.error());
        LogScan scan = scan_log(*bytes, fs.offset);
        fs.offset = scan.good_end;
        if (scan.last_record_at != 0) {
            fs.last_at = scan.last_record_at;
            fs.last_digest = scan.last_record_digest;
        }
        for (auto& c : scan.changes) out.push_back(std::move(c));
        if (scan.corrupt) {
            unreadable[name] = *scan.corrupt;
            std::string key = std::to_string(scan.good_end) + *scan.corrupt;
            if (fs.reported != key) {
                fs.reported = key;
                warn("skipped the rest of document log " + path.string() + ": " + *scan.corrupt);
            }
        } else {
            unreadable.erase(name);
            if (scan.torn && opening) {
                warn("skipped an incomplete record at the end of document log " + path.string());
            }
        }
    }

    // Warns once about every change that waits for history that has not arrived (a log cut
    // short or damaged on some device, or a change refused): what it holds is not shown.
    void report_waiting() {
        std::set<std::pair<doc::ActorId, std::uint64_t>> now;
        std::map<std::string, std::size_t> logs, fresh;
        for (const auto& w : document.waiting_changes()) {
            std::string name = doc::to_hex(w.first) + ".log";
            ++logs[name];
            if (!reported_waiting.contains(w)) ++fresh[name];
            now.insert(w);
        }
        for (const auto& [name, n] : fresh) {
            warn(std::to_string(n) + (n == 1 ? " change" : " changes") + " in document log " +
                 (location.data_dir / name).string() + (n == 1 ? " waits" : " wait") +
                 " for earlier changes that have not arrived, so what they hold is not shown; a "
                 "log may be cut short or damaged on some device");
        }
        reported_waiting = std::move(now);
        waiting_logs = std::move(logs);
    }

    std::vector<std::string> unreadable_names() const {
        std::set<std::string> names;
        for (const auto& entry : unreadable) names.insert(entry.first);
        for (const auto& entry : waiting_logs) names.insert(entry.first);
        return {names.begin(), names.end()};
    }

    std::optional<std::string> notice() const {
        std::vector<std::string> names = unreadable_names();
        if (names.empty()) return std::nullopt;
        std::string text = "Some synced data could not be read: ";
        std::size_t shown = 0;
        for (const std::string& name : names) {
            if (shown == 2) {
                text += " and " + std::to_string(names.size() - shown) + " more";
                break;
            }
            text += (shown ? ", " : "") + name;
            ++shown;
        }
        return text;
    }

    // Whether log `name` still holds the record read last at `last_at`, ending at `offset`: a
    // log only grows, so then everything before it is as it was read. Fills `st` for the file.
    bool still_holds(const std::string& name, std::size_t offset, std::size_t last_at,
                     const doc::ChangeHash& digest, struct stat& st) const {
        auto path = location.data_dir / name;
        Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::size_t>(st.st_size) < offset) {
            return false;
        }
        if (offset <= last_at) return false;
        std::vector<std::uint8_t> bytes(offset - last_at);
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = ::pread(f.get(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(last_at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        // From the start of the file that is its header (and nothing else was read from it);
        // otherwise exactly the one record, with the same payload.
        LogScan scan = scan_log(bytes, last_at);
        return !scan.corrupt && !scan.torn && scan.good_end == offset &&
               scan.last_record_at == last_at &&
               (last_at == 0 || scan.last_record_digest == digest);
    }

    // Loads the slot's checkpoint when every log it read from still holds what it read: the
    // document then starts from its state, and each log is read on from where it left off.
    void load_checkpoint() {
        const auto path = checkpoint_of(actor_file);
        Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!f.valid()) return;
        auto ignore = [&](const std::string& why) {
            warn("ignored the document checkpoint " + path.string() + " (" + why +
                 "); reading every log from its start");
        };
        struct stat st {};
        if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::size_t>(st.st_size) > kMaxCheckpoint) {
            return ignore("it is not a regular file of a checkpoint's size");
        }
        auto bytes = read_from(f.get(), 0, path);
        constexpr std::size_t kHead = kCheckpointMagic.size() + sizeof(doc::ChangeHash);
        if (!bytes || bytes->size() < kHead ||
            !std::equal(kCheckpointMagic.begin(), kCheckpointMagic.end(), bytes->begin())) {
            return ignore("it is not a document checkpoint");
        }
        auto body = std::span(*bytes).subspan(kHead);
        auto digest = doc::hash_of(body);
        if (!std::equal(digest.begin(), digest.end(), bytes->begin() + kCheckpointMagic.size())) {
            return ignore("it is damaged");
        }
        doc::detail::Reader r(body);
        if (r.str() != location.data_dir.string()) return;  // made for another folder
        std::map<std::string, FileState> read_from_logs;
        std::size_t nfiles = r.count(2 + 32);
        for (std::size_t i = 0; i < nfiles && r.ok(); ++i) {
            std::string name = r.str();
            FileState fs;
            fs.offset = r.uvar();
            fs.last_at = r.uvar();
            fs.last_digest = r.fixed<32>();
            if (!r.ok() || !is_log_name(name)) return ignore("it is damaged");
            struct stat log_st {};
            // A log cut short or rewritten since (a power cut, a fork of this device's log) makes
            // the state disagree with a replay: then the history is read again in full.
            if (!still_holds(name, fs.offset, fs.last_at, fs.last_digest, log_st)) return;
            fs.dev = log_st.st_dev;
            fs.ino = log_st.st_ino;
            read_from_logs.emplace(std::move(name), std::move(fs));
        }
        auto state = r.blob();
        if (!r.ok() || !r.at_end()) return ignore("it is damaged");
        if (auto loaded = document.load_checkpoint(state); !loaded) return ignore(loaded.error());
        files = std::move(read_from_logs);
        checkpoint_stale = false;
    }

    // Writes the checkpoint: only when every committed change is in this actor's log, so the
    // state never holds a change no log has.
    void save_checkpoint() {
        if (!log.valid() || !unwritten.empty() || write_error || own_log_detached()) return;
        doc::detail::Writer w;
        w.str(location.data_dir.string());
        std::vector<std::pair<std::string, FileState>> logs;
        FileState own;
        own.offset = log_size;
        own.last_at = own_last_at;
        own.last_digest = own_last_digest;
        logs.emplace_back(own_name, own);
        for (const auto& [name, fs] : files) {
            if (name != own_name && fs.offset >= kMagic.size()) logs.emplace_back(name, fs);
        }
        w.uvar(logs.size());
        for (const auto& [name, fs] : logs) {
            w.str(name);
            w.uvar(fs.offset);
            w.uvar(fs.last_at);
            w.raw(fs.last_digest);
        }
        auto state = document.save_checkpoint();
        w.uvar(state.size());
        w.raw(state);
        std::vector<std::uint8_t> bytes(kCheckpointMagic.begin(), kCheckpointMagic.end());
        auto digest = doc::hash_of(w.out);
        bytes.insert(bytes.end(), digest.begin(), digest.end());
        bytes.insert(bytes.end(), w.out.begin(), w.out.end());
        const auto path = checkpoint_of(actor_file);
        auto tmp = path;
        tmp += ".tmp";
        Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() || !write_all(out.get(), bytes, 0) || ::fsync(out.get()) != 0 ||
            ::rename(tmp.c_str(), path.c_str()) != 0) {
            ::unlink(tmp.c_str());
            warn("could not save the document checkpoint " + path.string() + ": " +
                 os_error(errno) + "; the next start reads every log from its start");
            return;
        }
        checkpoint_stale = false;
    }

    // This actor's log is continued only when it is exactly as its last clean close left it:
    // then no device can hold a record of it that the file lacks. After a crash or a power cut
    // the sync tool may have copied records that never reached this disk, and a damaged log may
    // already be on other devices as it was; appending under the same actor would give one
    // sequence number two different changes and make every peer refuse the rest.
    bool resume_own_log(std::vector<doc::Change>& out) {
        auto closed_size = take_clean_mark(clean_mark_of(actor_file), document.actor_id());
        if (!closed_size) return false;
        auto path = own_path();
        Fd f(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!f.valid()) return false;
        struct stat st {};
        if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::size_t>(st.st_size) != *closed_size) {
            return false;
        }
        // What the checkpoint holds of this log was checked against the file when it was read.
        FileState known;
        if (auto it = files.find(own_name); it != files.end()) known = it->second;
        if (known.offset > *closed_size) return false;
        auto bytes = read_from(f.get(), 0, path);
        if (!bytes || bytes->size() != *closed_size) return false;
        // Damage anywhere in the log must move this device to a new actor, also in the part the
        // checkpoint holds: other devices read this file from its start.
        if (!records_intact(std::span(*bytes).first(known.offset))) return false;
        LogScan scan = scan_log(std::span(*bytes).subspan(known.offset), known.offset);
        if (scan.corrupt || scan.torn || scan.good_end != *closed_size ||
            *closed_size < kMagic.size()) {
            return false;
        }
        for (auto& c : scan.changes) out.push_back(std::move(c));
        log = std::move(f);
        log_size = *closed_size;
        own_last_at = scan.last_record_at != 0 ? scan.last_record_at : known.last_at;
        own_last_digest = scan.last_record_at != 0 ? scan.last_record_digest : known.last_digest;
        files.erase(own_name);
        return true;
    }

    // Opens this actor's log, or starts a new actor with a new log when the old one cannot be
    // continued; the old file stays as it is and is read like any other device's log.
    std::expected<void, std::string> open_own_log(std::vector<doc::Change>& out) {
        if (!fresh_actor && resume_own_log(out)) return {};
        for (int attempt = 0;; ++attempt) {
            if (!fresh_actor || attempt > 0) {
                doc::ActorId next = doc::random_actor();
                if (auto r = store_actor(actor_file, next); !r) return r;
                if (auto r = document.set_actor(next); !r) return r;
                own_name = doc::to_hex(next) + ".log";
            }
            auto path = own_path();
            log =
                Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!log.valid()) {
                if (errno == EEXIST && attempt < 8) continue;  // never reuse someone's file
                return std::unexpected("cannot create the document log " + path.string() + ": " +
                                       os_error(errno));
            }
            auto header = log_header();
            if (!write_all(log.get(), header, 0) || ::fsync(log.get()) != 0) {
                return std::unexpected("cannot write the document log " + path.string() + ": " +
                                       os_error(errno));
            }
            sync_dir(location.data_dir);
            log_size = header.size();
            own_last_at = 0;
            return {};
        }
    }
};

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

std::expected<std::unique_ptr<Store>, std::string> Store::open_at(const Location& location,
                                                                  WarningSink sink) {
    if (auto r = make_private_dirs(location.data_dir); !r) return std::unexpected(r.error());
    if (auto r = make_private_dirs(location.state_dir); !r) return std::unexpected(r.error());
    auto slot = take_actor_slot(location.state_dir);
    if (!slot) return std::unexpected(slot.error());

    auto impl = std::make_unique<Impl>(location, std::move(sink), std::move(*slot));
    // Watch before reading, so a write that lands while we read still wakes the event loop.
    impl->watch = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!impl->watch.valid() ||
        ::inotify_add_watch(impl->watch.get(), location.data_dir.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
        impl->warn("cannot watch " + location.data_dir.string() +
                   " for changes from other devices: " + os_error(errno));
        impl->watch.reset();
    }

    impl->load_checkpoint();
    std::vector<doc::Change> changes;
    if (auto r = impl->open_own_log(changes); !r) return std::unexpected(r.error());
    auto names = impl->list_logs();
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        if (name != impl->own_name) impl->read_other(name, true, changes);
    }
    const std::size_t replayed = changes.size();
    if (replayed > 0) impl->checkpoint_stale = true;
    if (auto r = impl->document.apply_changes(std::move(changes)); !r) {
        impl->warn("some saved document changes could not be applied: " + r.error());
    }
    impl->report_waiting();
    impl->checkpoint_due = replayed > kCheckpointAfter;
    Impl* raw = impl.get();
    impl->document.set_commit_observer([raw](const doc::Change&,
                                             std::span<const std::uint8_t> encoded,
                                             const doc::ChangeHash&) { raw->on_commit(encoded); });
    return std::unique_ptr<Store>(new Store(std::move(impl)));
}

doc::Document& Store::document() {
    return impl_->document;
}

std::expected<void, std::string> Store::save() {
    impl_->document.commit();
    if (impl_->unwritten.empty()) return {};
    auto r = impl_->flush();
    if (r) impl_->write_error.reset();
    return r;
}

int Store::watch_fd() const {
    return impl_->watch.valid() ? impl_->watch.get() : -1;
}

std::expected<bool, std::string> Store::refresh() {
    if (impl_->watch.valid()) {
        std::array<char, 4096> buf;
        while (::read(impl_->watch.get(), buf.data(), buf.size()) > 0) {
        }
    }
    auto before = impl_->document.get_heads();
    auto names = impl_->list_logs();
    if (!names) return std::unexpected(names.error());
    std::vector<doc::Change> changes;
    for (const auto& name : *names) {
        if (name != impl_->own_name) impl_->read_other(name, false, changes);
    }
    if (changes.empty()) return false;
    impl_->checkpoint_stale = true;
    if (auto r = impl_->document.apply_changes(std::move(changes)); !r) {
        impl_->warn("some document changes from other devices could not be applied: " + r.error());
    }
    impl_->report_waiting();
    return impl_->document.get_heads() != before;
}

void Store::maintain() {
    if (!impl_->checkpoint_due) return;
    impl_->checkpoint_due = false;
    impl_->save_checkpoint();
}

std::optional<std::string> Store::unreadable_notice() const {
    return impl_->notice();
}

std::vector<std::string> Store::unreadable_files() const {
    return impl_->unreadable_names();
}

const std::filesystem::path& Store::directory() const {
    return impl_->location.data_dir;
}
std::filesystem::path Store::log_path() const {
    return impl_->own_path();
}

std::expected<std::unique_ptr<DocumentStore>, std::string> open() {
    auto location = default_location();
    if (!location) return std::unexpected(location.error());
    auto store = Store::open_at(*location);
    if (!store) return std::unexpected(store.error());
    return std::unique_ptr<DocumentStore>(std::move(*store));
}

}  // namespace vorn_ui::persist
