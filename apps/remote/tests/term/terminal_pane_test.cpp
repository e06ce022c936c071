#include "term/terminal_pane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace remote::term {
namespace {

vorn_ui::KeyEvent control(std::string character, bool shift = false) {
    vorn_ui::KeyEvent key;
    key.key = std::move(character);
    key.modifiers.control = true;
    key.modifiers.shift = shift;
    return key;
}

TEST(TerminalPane, ZoomKeysStepWithinLimitsAndResetToTheDefault) {
    TerminalPane pane;
    EXPECT_EQ(pane.font_size(), kTerminalFontSize);
    EXPECT_TRUE(pane.zoom_key(control("=")));
    EXPECT_TRUE(pane.zoom_key(control("+", true)));
    EXPECT_EQ(pane.font_size(), kTerminalFontSize + 2);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(pane.zoom_key(control("=")));
    EXPECT_EQ(pane.font_size(), kMaxFontSize);  // still taken at the limit, never the shell's
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(pane.zoom_key(control("-")));
    EXPECT_EQ(pane.font_size(), kMinFontSize);
    EXPECT_TRUE(pane.zoom_key(control("0")));
    EXPECT_EQ(pane.font_size(), kTerminalFontSize);
}

TEST(TerminalPane, OtherKeysAreNotZoom) {
    TerminalPane pane;
    vorn_ui::KeyEvent plain;
    plain.key = std::string("=");
    vorn_ui::KeyEvent alt = control("=");
    alt.modifiers.alt = true;
    vorn_ui::KeyEvent release = control("=");
    release.pressed = false;
    vorn_ui::KeyEvent named;
    named.key = vorn_ui::NamedKey::Enter;
    named.modifiers.control = true;
    for (const vorn_ui::KeyEvent& key : {plain, alt, release, named, control("w"), control("9")}) {
        EXPECT_FALSE(pane.zoom_key(key));
    }
    EXPECT_EQ(pane.font_size(), kTerminalFontSize);
}

TEST(TerminalPane, GridFillsTheSurfaceWithWholeCells) {
    TerminalPane pane;
    const TerminalCells cells = pane.cells();
    EXPECT_GT(cells.width, 0);
    EXPECT_EQ(cells.height, std::round(cells.height));  // rows stay on the pixel grid
    // 1280 x 800 window below a 48-unit toolbar, with the margin on each side.
    const vorn_ui::Rect surface{64, 48, 1280, 800};
    const TerminalGrid grid = pane.grid_for(surface);
    EXPECT_EQ(grid.cols, static_cast<int>((1216 - 2 * kTerminalMargin) / cells.width));
    EXPECT_EQ(grid.rows, static_cast<int>((752 - 2 * kTerminalMargin) / cells.height));
    EXPECT_LE(2 * kTerminalMargin + grid.cols * cells.width, surface.width());
    EXPECT_GT(2 * kTerminalMargin + (grid.cols + 1) * cells.width, surface.width());

    // Exactly ten cells fit ten cells' room despite the face's fractional advance.
    const vorn_ui::Rect ten{0, 0, 2 * kTerminalMargin + 10 * cells.width,
                            2 * kTerminalMargin + 3 * cells.height};
    EXPECT_EQ(pane.grid_for(ten), (TerminalGrid{10, 3}));
    // A surface smaller than one cell still has one.
    EXPECT_EQ(pane.grid_for({0, 0, 5, 5}), (TerminalGrid{1, 1}));

    // Zooming in makes fewer, larger cells.
    ASSERT_TRUE(pane.zoom_key(control("=")));
    EXPECT_GT(pane.cells().width, cells.width);
    EXPECT_LT(pane.grid_for(surface).cols, grid.cols);
}

}  // namespace
}  // namespace remote::term
