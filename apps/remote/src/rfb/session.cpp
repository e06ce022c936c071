/*
 * Runs a VNC session on its own detached thread; the owning thread reaches it only through a
 * VncShared object that both hold. start_vnc_session hands the thread host, port and password. The
 * thread connects and runs the handshake, then loops sending queued input, reading server messages
 * with a short timeout and asking for updates, and finally records the outcome with
 * finish_vnc_session. The owner queues input through push_input, reads status, cursor and pointer
 * under their mutexes, and stops the thread with close, which sets flags and signals the eventfd.
 */
#include "rfb/session.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "rfb/handshake.h"
#include "rfb/messages.h"
#include "rfb/session_state.h"
#include "rfb/update.h"

namespace remote {
namespace {

using Clock = std::chrono::steady_clock;
// The longest the loop waits for a server message before looking at the input queue and the update
// timer again.
constexpr auto kReadTimeout = std::chrono::milliseconds(100);
// When no update has been asked for within this time, an idle loop sends an incremental request.
constexpr auto kRequestInterval = std::chrono::milliseconds(500);

// Any event that is not a key is read as a pointer event.
RfbResult<void> send_input(ByteSource& out, const VncInput& input) {
    if (const auto* key = std::get_if<VncInput::Key>(&input.event)) {
        return out.write_all(encode_key_event(key->down, key->keysym));
    }
    const auto& p = std::get<VncInput::Pointer>(input.event);
    return out.write_all(encode_pointer_event(p.buttons, p.x, p.y));
}

// The type byte has already been read. Each case reads the rest of its message, so the stream
// stays aligned on message boundaries.
RfbResult<void> handle_message(std::uint8_t type, RfbReader& in, ByteSource& out,
                               Framebuffer& fb, const ServerInit& init, DecodeContext& context,
                               VncShared& shared, Clock::time_point& last_request) {
    switch (type) {
        case 0: {
            // The size before the update, compared afterwards to tell whether the update resized
            // the framebuffer.
            const std::pair size{fb.width(), fb.height()};
            auto applied = apply_update(in, fb, init.format, context);
            if (!applied) return std::unexpected(applied.error());
            if (auto cursor = context.take_cursor()) shared.set_cursor(std::move(*cursor));
            publish(fb, shared.slot);
            // Incremental unless the desktop changed size: a full request makes some servers send
            // an extra empty update, and answering each of those with another full request
            // snowballs; after a resize the whole new picture is wanted once.
            const bool resized = size != std::pair{fb.width(), fb.height()};
            auto r = out.write_all(
                encode_update_request(!resized, 0, 0, fb.width(), fb.height()));
            // Resets the idle timer, so the periodic request fires only when updates stop coming.
            last_request = Clock::now();
            return r;
        }
        case 1: {  // SetColourMapEntries: meaningless with a true-colour format
            std::array<std::uint8_t, 5> head{};
            if (auto r = in.read_exact(head); !r) return r;
            // The header holds padding, the first colour (2 bytes) and a count (2 bytes). Each
            // colour is three 16-bit values, so 256 colours skip 1536 bytes.
            std::uint64_t colours = (std::uint32_t{head[3]} << 8) | head[4];
            return in.skip(colours * 6);
        }
        case 2:  // Bell
            return {};
        case 3: {  // ServerCutText: the clipboard is not shared, so it is drained unread
            std::array<std::uint8_t, 7> head{};
            if (auto r = in.read_exact(head); !r) return r;
            // Three padding bytes come first, then a 32-bit big-endian text length.
            std::uint32_t len = (std::uint32_t{head[3]} << 24) | (std::uint32_t{head[4]} << 16) |
                                (std::uint32_t{head[5]} << 8) | std::uint32_t{head[6]};
            return in.skip(len);
        }
        // A message of unknown type cannot be skipped because its length is unknown, so the
        // session ends.
        default:
            return std::unexpected(
                RfbError::other("unknown server message " + std::to_string(type)));
    }
}

struct ThreadArgs {
    std::shared_ptr<VncShared> shared;
    std::string host;
    std::uint16_t port;
    std::optional<std::string> password;
};

void* session_thread(void* raw) {
    // Takes ownership of the arguments; their shared_ptr keeps VncShared alive even if the owner
    // drops its session first.
    std::unique_ptr<ThreadArgs> args(static_cast<ThreadArgs*>(raw));
    pthread_setname_np(pthread_self(), "remote-vnc");
    VncShared& shared = *args->shared;
    RfbResult<void> outcome;
    {
        auto socket = connect_tcp(args->host, args->port, &shared.cancel);
        if (socket) {
            outcome = run_vnc_protocol(**socket, args->password, shared);
        } else {
            outcome = std::unexpected(socket.error());
        }
    }  // the socket closes here, before the status says the session is over
    finish_vnc_session(shared, outcome);
    return nullptr;
}

}  // namespace

// If eventfd fails, wake_fd stays negative, and wake and drain_wake then do nothing.
VncShared::VncShared() : wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

VncShared::~VncShared() {
    if (wake_fd >= 0) ::close(wake_fd);
}

void VncShared::wake() {
    if (wake_fd < 0) return;
    std::uint64_t one = 1;
    // A full counter already means "look at the queue"; nothing is lost when the write fails.
    (void)!::write(wake_fd, &one, sizeof one);
}

// A non-semaphore eventfd read returns and zeroes the whole counter; on a zero counter the
// non-blocking read fails without waiting.
void VncShared::drain_wake() {
    if (wake_fd < 0) return;
    std::uint64_t count = 0;
    (void)!::read(wake_fd, &count, sizeof count);
}

std::optional<std::string> VncShared::push_input(const VncInput& event) {
    {
        std::lock_guard lock(input_mutex);
        // Once the thread has ended, nothing more is queued.
        if (thread_ended) return "VNC session input channel is closed";
        const auto* pointer = std::get_if<VncInput::Pointer>(&event.event);
        if (pointer != nullptr) pointer_at = std::pair{pointer->x, pointer->y};
        // A pointer event counts as a move when its buttons equal those of the last pointer event
        // accepted. queued_buttons keeps that value even after the event has been sent.
        const bool move = pointer != nullptr && pointer->buttons == queued_buttons;
        // Example: the queue [key, move to 10,10] plus a move to 12,12 with the same buttons
        // becomes [key, move to 12,12]. A button press is then appended and ends the run of moves.
        if (move && back_is_move && !input.empty()) {
            // Latest wins: the server only needs where the pointer is now.
            input.back() = event;
            return std::nullopt;
        }
        // A move that replaces the back never reaches this check.
        if (input.size() >= kVncInputCapacity) {
            return "VNC input is busy; wait for the remote desktop to catch up";
        }
        input.push_back(event);
        back_is_move = move;
        if (pointer != nullptr) queued_buttons = pointer->buttons;
    }
    // Signals outside the lock, waking the session thread if it is waiting on wake_fd.
    wake();
    return std::nullopt;
}

void VncShared::set_cursor(CursorImage c) {
    std::lock_guard lock(cursor_mutex);
    cursor = std::move(c);
}

void VncShared::set_status(SessionStatus s) {
    std::lock_guard lock(status_mutex);
    status = std::move(s);
}

// closed is reported even when an event is returned. The loop acts on it only once the queue is
// empty, so input queued before close is still sent.
std::optional<VncInput> VncShared::pop_input(bool& closed) {
    std::lock_guard lock(input_mutex);
    closed = input_closed;
    if (input.empty()) return std::nullopt;
    VncInput e = input.front();
    input.pop_front();
    return e;
}

RfbResult<void> run_vnc_protocol(ByteSource& connection, const std::optional<std::string>& password,
                                 VncShared& shared, std::span<const std::int32_t> encodings) {
    RfbReader in(connection);
    auto init = run_handshake(in, connection, password, encodings);
    if (!init) return std::unexpected(init.error());

    // The request goes out first so that the server prepares the picture while the
    // framebuffer is set up.
    if (auto r = connection.write_all(encode_update_request(false, 0, 0, init->width,
                                                            init->height));
        !r) {
        return r;
    }
    Framebuffer fb(init->width, init->height);
    DecodeContext context(encodings);
    shared.set_status(SessionStatus::connected());
    publish(fb, shared.slot);
    auto last_request = Clock::now();

    for (;;) {
        bool closed = false;
        // Drained before the queue is looked at, so an event queued after this point signals
        // again and cuts the next wait short.
        shared.drain_wake();
        // One event is sent per pass and the loop restarts, so the queue drains before the next
        // server read.
        if (auto event = shared.pop_input(closed)) {
            if (auto r = send_input(connection, *event); !r) return r;
            continue;
        }
        if (closed) return {};

        auto type = in.poll_u8(kReadTimeout, shared.wake_fd);
        if (!type) return std::unexpected(type.error());
        if (!*type) {
            // While idle, asks for an incremental update at most once per kRequestInterval.
            if (Clock::now() - last_request >= kRequestInterval) {
                auto r = connection.write_all(
                    encode_update_request(true, 0, 0, fb.width(), fb.height()));
                if (!r) return r;
                last_request = Clock::now();
            }
            continue;
        }
        if (auto r = handle_message(**type, in, connection, fb, *init, context, shared, last_request); !r) {
            return r;
        }
    }
}

// Runs after the socket has closed. Setting thread_ended and clearing the queue under input_mutex
// makes every later push_input refuse.
void finish_vnc_session(VncShared& shared, const RfbResult<void>& outcome) {
    {
        std::lock_guard lock(shared.input_mutex);
        shared.thread_ended = true;
        shared.input.clear();
    }
    // Success and cancellation leave the status as it is.
    if (outcome || outcome.error().kind == RfbError::Kind::Cancelled) return;
    const RfbError& e = outcome.error();
    std::lock_guard lock(shared.status_mutex);
    // A failure already recorded is kept rather than replaced.
    if (shared.status.kind == SessionStatus::Kind::Failed) return;
    // The server hanging up after a working session counts as a normal close; before that point it
    // is reported as a failure with the error's message.
    if (e.kind == RfbError::Kind::EndOfStream &&
        shared.status.kind == SessionStatus::Kind::Connected) {
        shared.status = SessionStatus::closed();
        return;
    }
    switch (e.kind) {
        case RfbError::Kind::Refused:
            shared.status = SessionStatus::failed("Connection refused");
            break;
        case RfbError::Kind::TimedOut:
            shared.status = SessionStatus::failed("Connection timed out");
            break;
        default:
            shared.status = SessionStatus::failed(e.message);
    }
}

VncSession::VncSession(std::shared_ptr<VncShared> shared) : shared_(std::move(shared)) {}

VncSession::VncSession(VncSession&& other) noexcept = default;

// Closes the session this object held before taking over the other's. The moved-from object is
// left without shared state, so its own close does nothing.
VncSession& VncSession::operator=(VncSession&& other) noexcept {
    if (this != &other) {
        close();
        shared_ = std::move(other.shared_);
        last_taken_ = other.last_taken_;
    }
    return *this;
}

VncSession::~VncSession() { close(); }

// Does not wait for the detached thread. It sets input_closed for the loop and the cancel flag
// passed to connect_tcp, and wakes any wait on wake_fd.
void VncSession::close() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->input_mutex);
        shared_->input_closed = true;
    }
    shared_->cancel.store(true);
    shared_->wake();
}

std::optional<std::string> vnc_password_from_environment() {
    const char* value = std::getenv("REMOTE_VNC_PASSWORD");
    if (value == nullptr) return std::nullopt;
    std::string password(value);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    // decode_utf8_lossy returns its input unchanged only when the input is valid UTF-8, so a
    // password that is not UTF-8 is treated as unset.
    if (decode_utf8_lossy(bytes) != password) return std::nullopt;
    return password;
}

std::expected<VncSession, std::string> start_vnc_session(std::string host, std::uint16_t port,
                                                         std::optional<std::string> password) {
    auto shared = std::make_shared<VncShared>();
    auto args = std::make_unique<ThreadArgs>(ThreadArgs{shared, std::move(host), port,
                                                        std::move(password)});
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached, so nothing joins the thread; its own shared_ptr keeps VncShared alive.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, session_thread, args.get());
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number instead of setting errno. On failure args still owns
    // the arguments and frees them.
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    args.release();  // the thread owns it now
    return VncSession(std::move(shared));
}

std::expected<void, std::string> send_vnc_input(VncSession& session, VncInput event) {
    if (auto refused = session.shared().push_input(event)) return std::unexpected(*refused);
    return {};
}

SessionStatus vnc_status(const VncSession& session) {
    VncShared& shared = session.shared();
    std::lock_guard lock(shared.status_mutex);
    return shared.status;
}

std::optional<FrameSnapshot> take_new_frame(VncSession& session) {
    return take_new_frame(session.shared().slot, session.last_taken_generation());
}

std::optional<CursorImage> vnc_cursor(const VncSession& session) {
    VncShared& shared = session.shared();
    std::lock_guard lock(shared.cursor_mutex);
    return shared.cursor;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> vnc_pointer_position(
    const VncSession& session) {
    VncShared& shared = session.shared();
    // Locks input_mutex because push_input writes pointer_at under it.
    std::lock_guard lock(shared.input_mutex);
    return shared.pointer_at;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> frame_size(const VncSession& session) {
    return frame_size(session.shared().slot);
}

}  // namespace remote
