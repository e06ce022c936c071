// Operations other clients ask for (assistants, automation): run at once, or started as the one
// background operation and polled until it ends. Stale completions are recognised by the
// session number, never by time.

#include <span>
#include <string>
#include <utility>

#include "actions/remote_operation.h"
#include "app/coordinator.h"
#include "app/remote_app.h"
#include "device/device_session.h"
#include "profiles/form.h"
#include "ssh/session.h"
#include "vorn/doc/document.h"

namespace remote {
namespace {

using vorn_ui::app::BeginOutcome;
using vorn_ui::app::Completed;
using vorn_ui::app::Done;
using vorn_ui::app::ExecuteOutcome;
using vorn_ui::app::NotHandled;
using vorn_ui::app::OperationFailed;
using vorn_ui::app::OperationToken;
using vorn_ui::app::PollCancelled;
using vorn_ui::app::PollCompleted;
using vorn_ui::app::PollFailed;
using vorn_ui::app::PollOutcome;
using vorn_ui::app::Started;

// Serves operations other clients ask for. execute_operation decodes a payload and runs it at
// once, by sending the matching UI message or calling the session and host-key helpers.
// begin_operation starts Connect and SendText as the single background operation in the operation
// field and finishes the other kinds through execute_operation. poll_operation reports on that
// background operation until it completes, fails or is cancelled, then resets it to Idle. Each
// background operation stores its token, connection id and session identity when it starts, and a
// later mismatch ends it as replaced.
constexpr int kSessionClass = 1;
// Callers declare a class with each request: view operations must arrive as 2, every other decoded
// operation as 1, and class 0 is never handled.
constexpr int kViewClass = 2;

// Failure texts returned to the client that asked; they are not shown as notices.
constexpr std::string_view kMissing = "saved connection no longer exists";
constexpr std::string_view kInactive = "that remote session is no longer active";
constexpr std::string_view kNeedsTerminal = "text input requires a connected SSH terminal";

bool has_profile(const RemoteApp& app, const Uuid& id) {
    for (const ConnectionProfile& p : app.profiles) {
        if (p.id == id) return true;
    }
    return false;
}

const ConnectionProfile* find_profile(const RemoteApp& app, const Uuid& id) {
    for (const ConnectionProfile& p : app.profiles) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// These three only change what is shown; they must carry the view class and can never start
// background work.
bool is_view_operation(const RemoteOperation& operation) {
    return std::holds_alternative<RemoteOperation::ShowConnections>(operation.value) ||
           std::holds_alternative<RemoteOperation::NewConnectionForm>(operation.value) ||
           std::holds_alternative<RemoteOperation::EditConnection>(operation.value);
}

OperationFailed failed(std::string_view text) {
    return OperationFailed{std::string(text)};
}

std::span<const std::uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The SSH session that may take text for this connection, or the reason it may not.
std::expected<SshSession*, std::string> text_target(RemoteApp& app, const Uuid& id) {
    if (app.session_connection != id) return std::unexpected(std::string(kInactive));
    auto* ssh = std::get_if<session::Ssh>(&app.session);
    if (!ssh || !ssh->handle || !ssh_accepts_input(*ssh->handle)) {
        return std::unexpected(std::string(kNeedsTerminal));
    }
    return ssh->handle.get();
}

// Decodes "remote.operation" payloads; NotHandled for other types, the decoder's text for bad
// payloads.
std::variant<NotHandled, OperationFailed, RemoteOperation> decode(std::string_view type,
                                                                  std::string_view payload) {
    DecodedOperation decoded = decode_operation(type, payload);
    if (std::holds_alternative<ForeignOperation>(decoded)) return NotHandled{};
    if (auto* failure = std::get_if<OperationDecodeFailure>(&decoded)) {
        return OperationFailed{failure->message};
    }
    return std::get<RemoteOperation>(std::move(decoded));
}

}  // namespace

ExecuteOutcome RemoteApp::execute_operation(int cls, std::string_view type,
                                            std::string_view payload) {
    // Example: ShowConnections sent with class 1 decodes but fails the class check below, while
    // any request with class 0 is not handled at all.
    if (cls == 0) return NotHandled{};
    auto decoded = decode(type, payload);
    if (std::holds_alternative<NotHandled>(decoded)) return NotHandled{};
    if (auto* failure = std::get_if<OperationFailed>(&decoded)) return std::move(*failure);
    const RemoteOperation operation = std::get<RemoteOperation>(std::move(decoded));
    if (cls != (is_view_operation(operation) ? kViewClass : kSessionClass)) {
        return failed("remote operation kind does not match its declared contract");
    }

    // None of the messages sent here dispatches a persisted edit.
    vorn_ui::doc::Document scratch;
    return std::visit(
        [&](const auto& op) -> ExecuteOutcome {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, RemoteOperation::ShowConnections>) {
                apply_message(*this, msg::ShowList{}, &scratch);
                return Done{};
            } else if constexpr (std::is_same_v<Op, RemoteOperation::NewConnectionForm>) {
                apply_message(*this, msg::NewConnection{}, &scratch);
                return Done{};
            } else if constexpr (std::is_same_v<Op, RemoteOperation::EditConnection>) {
                // Existence is checked here because apply_message ignores a missing id without
                // reporting it.
                if (!has_profile(*this, op.connection_id)) return failed(kMissing);
                apply_message(*this, msg::EditConnection{op.connection_id}, &scratch);
                return Done{};
            } else if constexpr (std::is_same_v<Op, RemoteOperation::Connect>) {
                if (!has_profile(*this, op.connection_id)) return failed(kMissing);
                connect(*this, op.connection_id);
                return Done{};
            } else if constexpr (std::is_same_v<Op, RemoteOperation::Disconnect>) {
                // A Disconnect naming a connection other than the running session's fails and
                // leaves the session running.
                if (session_connection != op.connection_id) return failed(kInactive);
                end_session();
                return Done{};
            } else if constexpr (std::is_same_v<Op, RemoteOperation::SendText>) {
                auto target = text_target(*this, op.connection_id);
                if (!target) return OperationFailed{std::move(target.error())};
                if (auto sent = send_ssh_input(**target, text_bytes(op.text)); !sent) {
                    return OperationFailed{std::move(sent.error())};
                }
                // Sent text can change the terminal, so a redraw is requested.
                needs_redraw_flag = true;
                return Done{};
            } else if constexpr (std::is_same_v<Op, RemoteOperation::TrustSshHostKey>) {
                if (auto error = trust_ssh_host_key(*this, op.connection_id, op.observed)) {
                    return OperationFailed{std::move(*error)};
                }
                return Done{};
            } else {
                // Adding another operation kind makes this a compile error until it gets its own
                // branch.
                static_assert(std::is_same_v<Op, RemoteOperation::ForgetSshHostKey>);
                if (auto error = forget_ssh_host_key(*this, op.connection_id)) {
                    return OperationFailed{std::move(*error)};
                }
                return Done{};
            }
        },
        operation.value);
}

// Only session-class requests are handled. The order is decode, reject while another operation is
// running, then reject view operations.
BeginOutcome RemoteApp::begin_operation(const OperationToken& token, int cls, std::string_view type,
                                        std::string_view payload) {
    if (cls != kSessionClass) return NotHandled{};
    auto decoded = decode(type, payload);
    if (std::holds_alternative<NotHandled>(decoded)) return NotHandled{};
    if (auto* failure = std::get_if<OperationFailed>(&decoded)) return std::move(*failure);
    const RemoteOperation operation = std::get<RemoteOperation>(std::move(decoded));
    // Only one background operation exists at a time; a new one starts only from Idle.
    if (!std::holds_alternative<operation::Idle>(this->operation)) {
        return failed("another remote operation is still running");
    }
    if (is_view_operation(operation)) return failed("view operations do not start background work");

    if (const auto* op = std::get_if<RemoteOperation::Connect>(&operation.value)) {
        const ConnectionProfile* profile = find_profile(*this, op->connection_id);
        if (!profile) return failed(kMissing);
        const Availability availability = connection_availability(*profile);
        // For an invalid profile the specific compatibility issue is reported when there is one,
        // otherwise the generic availability message.
        if (availability == Availability::InvalidProfile) {
            if (auto issue = compatibility_issue(*profile)) return OperationFailed{*issue};
            return failed(availability_message(availability, profile->kind));
        }
        if (availability != Availability::Ready) {
            return failed(availability_message(availability, profile->kind));
        }
        connect(*this, op->connection_id);
        // The status is read once, right after connect: Connecting becomes the stored background
        // operation, Connected completes at once, Unavailable and Failed return their text, and
        // Closed or no status counts as a failed start.
        const auto status = session_status(session);
        if (!status) return failed("remote transport did not start");
        switch (status->kind) {
            case SessionStatus::Kind::Connecting:
                this->operation = operation::Connecting{token, op->connection_id, session_identity};
                return Started{};
            case SessionStatus::Kind::Connected:
                return Completed{};
            case SessionStatus::Kind::Unavailable:
            case SessionStatus::Kind::Failed:
                return OperationFailed{status->text};
            case SessionStatus::Kind::Closed:
                break;
        }
        return failed("remote transport did not start");
    }

    if (const auto* op = std::get_if<RemoteOperation::SendText>(&operation.value)) {
        auto target = text_target(*this, op->connection_id);
        if (!target) return OperationFailed{std::move(target.error())};
        // The acknowledged send returns a receiver, which is kept in DeliveringInput so later
        // polls can read its acknowledgement.
        auto receiver = send_ssh_input_acknowledged(**target, text_bytes(op->text));
        if (!receiver) return OperationFailed{std::move(receiver.error())};
        needs_redraw_flag = true;
        this->operation = operation::DeliveringInput{
            own_handle(std::make_unique<SshAckReceiver>(std::move(*receiver))), token,
            op->connection_id, session_identity};
        return Started{};
    }

    // Disconnect and the host-key decisions finish at once.
    ExecuteOutcome outcome = execute_operation(kSessionClass, type, payload);
    if (std::holds_alternative<Done>(outcome)) return Completed{};
    if (auto* failure = std::get_if<OperationFailed>(&outcome)) return std::move(*failure);
    return NotHandled{};
}

// nullopt means the operation is still running, the token belongs to no current operation, or
// nothing is running. A mismatched token leaves the stored operation untouched.
std::optional<PollOutcome> RemoteApp::poll_operation(const OperationToken& token, bool cancel) {
    if (auto* connecting = std::get_if<operation::Connecting>(&operation)) {
        if (connecting->token != token) return std::nullopt;
        // Both the connection id and the session identity must match. A newer session for the same
        // connection therefore counts as a replacement.
        const bool current = session_connection == connecting->connection_id &&
                             session_identity == connecting->session_identity;
        // Cancelling ends the session only if it is still this attempt's session; a session that
        // replaced it is left running.
        if (cancel) {
            operation = operation::Idle{};
            if (current) end_session();
            return PollCancelled{token, "remote connection attempt cancelled"};
        }
        if (!current) {
            operation = operation::Idle{};
            return PollFailed{token, "remote.session_replaced",
                              "the connection attempt was superseded by a newer session"};
        }
        const auto status = session_status(session);
        std::optional<PollOutcome> outcome;
        if (!status || status->kind == SessionStatus::Kind::Closed) {
            outcome = PollFailed{token, "remote.connection_closed",
                                 "remote connection closed before it became ready"};
        } else if (status->kind == SessionStatus::Kind::Connecting) {
            return std::nullopt;
        } else if (status->kind == SessionStatus::Kind::Connected) {
            outcome = PollCompleted{token};
        } else if (status->kind == SessionStatus::Kind::Unavailable) {
            outcome = PollFailed{token, "remote.transport_unavailable", status->text};
        } else {
            outcome = PollFailed{token, "remote.connect_failed", status->text};
        }
        // Every final outcome resets the operation to Idle, so the next begin_operation can start.
        operation = operation::Idle{};
        return outcome;
    }
    if (auto* delivering = std::get_if<operation::DeliveringInput>(&operation)) {
        if (delivering->token != token) return std::nullopt;
        if (session_connection != delivering->connection_id ||
            session_identity != delivering->session_identity) {
            operation = operation::Idle{};
            return PollFailed{token, "remote.session_replaced",
                              "the SSH session ended before input delivery was acknowledged"};
        }
        // Pending keeps the operation running; Delivered, Failed and Dropped each end it.
        const SshAck ack = delivering->receiver->poll();
        std::optional<PollOutcome> outcome;
        switch (ack.state) {
            case SshAckState::Pending:
                return std::nullopt;
            case SshAckState::Delivered:
                outcome = PollCompleted{token};
                break;
            case SshAckState::Failed:
                outcome = PollFailed{token, "remote.input_failed", ack.error};
                break;
            case SshAckState::Dropped:
                outcome = PollFailed{token, "remote.input_worker_lost",
                                     "remote input worker stopped before acknowledgement"};
                break;
        }
        operation = operation::Idle{};
        return outcome;
    }
    return std::nullopt;
}

// Hands over the queued device commands and leaves the outbox empty, so each command is returned
// only once.
std::vector<vorn_ui::fabric::Command> RemoteApp::take_outbox() {
    return std::exchange(device_outbox, {});
}

// Events reach only a device session that has a handle, and a redraw is requested only when that
// handler reports a change. Other sessions ignore the event.
void RemoteApp::on_fabric_event(const vorn_ui::fabric::Event& event) {
    auto* device = std::get_if<session::Device>(&session);
    if (device && device->handle && device->handle->on_fabric_event(event)) {
        needs_redraw_flag = true;
    }
}

}  // namespace remote
