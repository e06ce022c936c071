#pragma once
// A RemoteApp laid out in a window of a chosen size, with its current screen and overlay painted
// into a recording scene, clicked through its click targets, typed at and read as readers do.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remote_app.h"
#include "vorn/doc/document.h"
#include "vorn/ui/access.h"
#include "vorn/ui/input.h"
#include "vorn/ui/scene.h"

namespace remote::testing {

ConnectionProfile profile(std::string name, ConnectionKind kind = ConnectionKind::Ssh,
                          std::string host = "10.0.0.1", std::uint16_t port = 22);
// A well-formed device endpoint id (one of the sample devices').
std::string device_endpoint(std::size_t index = 0);

vorn_ui::KeyEvent key(vorn_ui::NamedKey named, vorn_ui::Modifiers modifiers = {});
vorn_ui::KeyEvent character(std::string text, vorn_ui::Modifiers modifiers = {});
vorn_ui::Modifiers control();

class ViewTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    void make(std::vector<ConnectionProfile> profiles, double width = 1280, double height = 800,
              std::vector<DeviceSuggestion> devices = {});
    // Paints the current screen and the overlay as the frame does, and returns what was drawn.
    vorn_ui::RecordingScene paint();
    // The most recently registered target under `point` (what a click hits).
    const ClickTarget* target_at(vorn_ui::Point point) const;
    // The rectangle of the first target with this message.
    std::optional<vorn_ui::Rect> target_rect(const AppMessage& message) const;
    // Clicks the target with this message at its centre: the message is applied, or for a text
    // input the press goes to the input.
    void click(const AppMessage& message);
    vorn_ui::AccessNode tree();
    // The screen's own keys (the global rules are the frame's).
    bool press(const vorn_ui::KeyEvent& key);
    bool act(std::string_view id, vorn_ui::SemanticEvent event);
    void type(std::string_view text);

    std::unique_ptr<RemoteApp> app;
    std::unique_ptr<vorn_ui::doc::Document> document;
};

// The visible row labels (the reader's labels) of the list, top to bottom: the names only.
std::vector<std::string> row_names(const vorn_ui::AccessNode& root);
bool has_text(const vorn_ui::RecordingScene& scene, std::string_view text);
std::optional<vorn_ui::TextRun> text_run(const vorn_ui::RecordingScene& scene,
                                         std::string_view text);

}  // namespace remote::testing
