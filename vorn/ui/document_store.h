#pragma once
// What the platform needs from a persisted, replicated document: the live
// document, saving local changes, and noticing changes other replicas made.
// Implemented by vorn_ui::persist (vorn/doc). UI thread only.

#include <expected>
#include <optional>
#include <string>

namespace vorn_ui::doc {
class Document;
}

namespace vorn_ui::persist {

class DocumentStore {
public:
    virtual ~DocumentStore() = default;
    virtual doc::Document& document() = 0;
    // Appends the document's new local changes to durable storage.
    [[nodiscard]] virtual std::expected<void, std::string> save() = 0;
    // A descriptor that becomes readable when another replica may have
    // written (inotify); -1 when the store cannot watch.
    virtual int watch_fd() const = 0;
    // Applies what other replicas wrote since the last call; true when the
    // document changed.
    [[nodiscard]] virtual std::expected<bool, std::string> refresh() = 0;
    // Work that can wait until the window is up (such as saving what a long
    // start computed, so the next start is quicker); called once, shortly
    // after the window first appears.
    virtual void maintain() {}
    // A short sentence for the window when some synced data could not be
    // read (it names the files); empty when everything was read.
    [[nodiscard]] virtual std::optional<std::string> unreadable_notice() const {
        return std::nullopt;
    }
};

}  // namespace vorn_ui::persist
