#pragma once
// What a VNC session's handle shares with its thread, and the protocol run itself, separated from
// the thread and the socket so that tests and the fuzzer can drive it over any byte source.

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "rfb/framebuffer.h"
#include "rfb/messages.h"
#include "rfb/session.h"
#include "rfb/stream.h"
#include "session_status.h"

namespace remote {

struct VncShared {
    VncShared();
    ~VncShared();
    VncShared(const VncShared&) = delete;
    VncShared& operator=(const VncShared&) = delete;

    std::mutex status_mutex;
    SessionStatus status = SessionStatus::connecting();

    FrameSlot slot;

    // The pointer's shape from the server; none until it sends one.
    std::mutex cursor_mutex;
    std::optional<CursorImage> cursor;
    void set_cursor(CursorImage c);

    std::mutex input_mutex;
    std::deque<VncInput> input;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pointer_at;  // latest pointer queued
    std::uint8_t queued_buttons = 0;  // the button mask of the latest pointer event queued
    bool back_is_move = false;        // the queue's newest event is a pointer move
    bool input_closed = false;   // the handle was dropped
    bool thread_ended = false;   // nobody will read the queue any more
    std::atomic<bool> cancel{false};  // mirrors input_closed for reads that block
    // Signalled whenever input is queued or the handle goes, so that the thread, waiting for the
    // server, looks at the queue at once. -1 when the system gave none: the thread then still
    // looks at the queue every 100 ms.
    int wake_fd = -1;

    void wake();
    void drain_wake();

    void set_status(SessionStatus s);
    // Queues one event; a pointer move (buttons unchanged) replaces a move still waiting at the
    // queue's end, so a busy thread sends only the latest position and never drops a click. Empty on success, else the refusal's text.
    std::optional<std::string> push_input(const VncInput& event);
    // Takes the oldest queued event, or nothing; `closed` tells whether the handle is gone.
    std::optional<VncInput> pop_input(bool& closed);
};

// The handshake and the message loop over an open connection, until the server or the handle
// ends it. Sets `Connected` after the handshake and publishes every complete picture. Returns the
// error that ended it, or success when the handle was dropped. `encodings` is what the client
// asks for and accepts.
[[nodiscard]] RfbResult<void> run_vnc_protocol(
    ByteSource& connection, const std::optional<std::string>& password, VncShared& shared,
    std::span<const std::int32_t> encodings = kClientEncodings);

// Turns the error that ended a session into its final status.
void finish_vnc_session(VncShared& shared, const RfbResult<void>& outcome);

}  // namespace remote
