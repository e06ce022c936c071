/*
 * Checks that mouse_report turns a MouseEvent into the escape sequence for each encoding (SGR,
 * X10, UTF-8, urxvt), and returns nothing when the tracking mode or encoding cannot report the
 * event. A helper builds TerminalModes, and one table-driven test runs every case through
 * mouse_report.
 */
#include "term/mouse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace remote::term {
namespace {

// Builds TerminalModes from a default-constructed value, setting only the tracking mode and the
// encoding.
TerminalModes tracking(MouseTracking t, MouseEncoding e) {
    TerminalModes m;
    m.mouse = t;
    m.mouse_encoding = e;
    return m;
}

TEST(MouseReport, EncodingsAndWhatEachTrackingModeReports) {
    using B = vorn_ui::PointerButton;
    const TerminalModes sgr = tracking(MouseTracking::Clicks, MouseEncoding::Sgr);
    const TerminalModes x10 = tracking(MouseTracking::Clicks, MouseEncoding::X10);
    const TerminalModes drags = tracking(MouseTracking::Drags, MouseEncoding::Sgr);
    const TerminalModes motion = tracking(MouseTracking::Motion, MouseEncoding::Sgr);
    const TerminalModes utf8 = tracking(MouseTracking::Clicks, MouseEncoding::Utf8);
    const TerminalModes urxvt = tracking(MouseTracking::Clicks, MouseEncoding::Urxvt);
    // An empty expected means mouse_report must return std::nullopt, so no bytes are sent for that
    // event.
    struct Case {
        const char* name;
        MouseEvent event;
        TerminalModes modes;
        std::optional<std::string> expected;
    };
    // The third and fourth event fields are the zero-based row and column, and the output is
    // one-based. For example, row 4 and column 9 give ";10;5" in SGR. SGR ends a release with 'm'
    // rather than 'M'. Control adds 16 to the button code, so middle (1) becomes 17. Motion adds
    // 32, so bare motion is 3 + 32 = 35.
    const std::vector<Case> cases = {
        {"SGR press", {MouseAction::Press, B::Primary, 4, 9, {}}, sgr, "\x1b[<0;10;5M"},
        {"SGR release names the button", {MouseAction::Release, B::Secondary, 0, 0, {}}, sgr,
         "\x1b[<2;1;1m"},
        {"SGR Control+middle", {MouseAction::Press, B::Middle, 0, 0, {.control = true}}, sgr,
         "\x1b[<17;1;1M"},
        {"SGR wheel up", {MouseAction::WheelUp, std::nullopt, 2, 3, {}}, sgr, "\x1b[<64;4;3M"},
        {"SGR wheel down", {MouseAction::WheelDown, std::nullopt, 2, 3, {}}, sgr, "\x1b[<65;4;3M"},
        {"X10 press", {MouseAction::Press, B::Primary, 0, 0, {}}, x10, "\x1b[M !!"},
        {"X10 release is button 3", {MouseAction::Release, B::Primary, 0, 1, {}}, x10,
         "\x1b[M#\"!"},
        {"X10 cannot say column 224", {MouseAction::Press, B::Primary, 0, 223, {}}, x10,
         std::nullopt},
        {"UTF-8 column 300", {MouseAction::Press, B::Primary, 0, 299, {}}, utf8,
         "\x1b[M \xc5\x8c!"},
        {"urxvt", {MouseAction::Press, B::Primary, 1, 2, {}}, urxvt, "\x1b[32;3;2M"},
        {"clicks: no motion", {MouseAction::Motion, B::Primary, 0, 0, {}}, sgr, std::nullopt},
        {"drags: motion with a button", {MouseAction::Motion, B::Primary, 0, 0, {}}, drags,
         "\x1b[<32;1;1M"},
        {"drags: no bare motion", {MouseAction::Motion, std::nullopt, 0, 0, {}}, drags,
         std::nullopt},
        {"any motion", {MouseAction::Motion, std::nullopt, 0, 0, {}}, motion, "\x1b[<35;1;1M"},
        {"no tracking", {MouseAction::Press, B::Primary, 0, 0, {}}, TerminalModes{}, std::nullopt},
    };
    // Each case's name is streamed into the failure message, so a failing row can be identified
    // within the one test.
    for (const Case& c : cases) EXPECT_EQ(mouse_report(c.event, c.modes), c.expected) << c.name;
}

}  // namespace
}  // namespace remote::term
