// What is drawn over every screen: the confirmation dialog (over a scrim, so nothing behind it
// looks clickable) and the notice box of refused or cancelled actions.

#include <algorithm>
#include <string>
#include <vector>

#include "app/coordinator.h"
#include "views/draw_util.h"
#include "views/screens.h"
#include "vorn/ui/colors.h"
#include "vorn/ui/text.h"
#include "vorn/ui/widgets/button.h"

namespace remote::views {
namespace {

using vorn_ui::AccessNode;
using vorn_ui::Colors;
using vorn_ui::Rect;
using vorn_ui::Role;
using vorn_ui::RoundedRect;
using vorn_ui::widget::Button;

// Dialog geometry in layout units; 480 is only the widest the card gets, since dialog_layout
// narrows it to the content width less 32 and never below 120.
constexpr double kDialogWidth = 480;
constexpr double kPadding = 24;
constexpr double kTitleSize = 18;
constexpr double kBodySize = 13;
constexpr double kTargetSize = 12;
constexpr double kButtonHeight = 38;
// Opacity of the black fill laid over the whole content rect behind the card, not just under it.
constexpr double kScrimOpacity = 0.45;
// Used as both the painted heading of the notice box and the label of its reader node, so the two
// always read the same.
constexpr std::string_view kNoticeHeading = "Action needs review";
constexpr std::string_view kDismissLabel = "Dismiss notice";
constexpr double kDismissSize = 24;
// Space between the notice box and the bottom of the content; notice_reserved_height counts it
// again, plus 8, when screens keep their rows clear.
constexpr double kNoticeBottomGap = 20;

// One string serves both the wrapped mono lines drawn in the dialog and the label of the target
// node for readers.
std::string target_line(const PendingConfirmation& pending) {
    return "Target: " + pending.target;
}

// Computed once per use by dialog_layout and shared by paint_dialog and overlay_access_nodes, so
// click targets and reader bounds sit exactly where the card is drawn. Each *_y is the top of its
// text block; cancel and confirm share one row.
struct DialogLayout {
    Rect card;
    double title_y = 0;
    std::vector<std::string> title_lines;
    double body_y = 0;
    std::vector<std::string> body_lines;
    double target_y = 0;
    std::vector<std::string> target_lines;
    Rect cancel;
    Rect confirm;
};

// Line pitch for a text size: the renderer's line height plus 2. Every block height in this file
// is this pitch times a line count, so the layout and the drawing loops step by the same amount.
double line_height(double size_pt) {
    return vorn_ui::TextRenderer().line_height(size_pt) + 2;
}

// Stacks padding, title, 12, body, 12, target, 20, buttons and padding, each text block being its
// wrapped line count times line_height. The card is centred in the content, but its top never goes
// above c.y0 + 16, so a tall dialog runs past the bottom rather than off the top.
DialogLayout dialog_layout(const RemoteApp& app, const ConfirmationTexts& texts,
                           const PendingConfirmation& pending) {
    const Rect& c = app.content_rect;
    // Example: content 1000 wide gives 480, so the inner width is 432; content 300 wide gives 268;
    // content 100 wide would give 68, raised to the floor of 120.
    const double width = std::max(std::min(kDialogWidth, c.width() - 32), 120.0);
    const double inner = width - 2 * kPadding;
    DialogLayout d;
    d.title_lines = wrap_text(texts.title, kTitleSize, 3, inner);
    d.body_lines = wrap_text(texts.body, kBodySize, 0, inner);
    d.target_lines =
        wrap_text(target_line(pending), kTargetSize, 0, inner, vorn_ui::TextRenderer::mono());
    const double title_h = line_height(kTitleSize) * static_cast<double>(d.title_lines.size());
    const double body_h = line_height(kBodySize) * static_cast<double>(d.body_lines.size());
    const double target_h = line_height(kTargetSize) * static_cast<double>(d.target_lines.size());
    const double height =
        kPadding + title_h + 12 + body_h + 12 + target_h + 20 + kButtonHeight + kPadding;
    const double x0 = (c.x0 + c.x1 - width) / 2;
    const double y0 = std::max(c.y0 + 16, (c.y0 + c.y1 - height) / 2);
    d.card = {x0, y0, x0 + width, y0 + height};
    d.title_y = y0 + kPadding;
    d.body_y = d.title_y + title_h + 12;
    d.target_y = d.body_y + body_h + 12;
    const double buttons = d.target_y + target_h + 20;
    // Buttons are right-aligned: confirm is 120 wide and ends kPadding from the card's right edge,
    // cancel is 104 wide with a 12 gap to its left. With card.x1 = 740: confirm spans 596 to 716
    // and cancel 480 to 584.
    d.confirm = {d.card.x1 - kPadding - 120, buttons, d.card.x1 - kPadding,
                 buttons + kButtonHeight};
    d.cancel = {d.confirm.x0 - 12 - 104, buttons, d.confirm.x0 - 12, buttons + kButtonHeight};
    return d;
}

// Height is 12 above, one 12-pt heading line, 4, the body lines and 12 below; the body counts as
// at least one line even when wrapping gives none. The box hangs kNoticeBottomGap above the
// content's bottom, centred between content_left and the right edge.
Rect notice_rect(const RemoteApp& app, const std::vector<std::string>& lines) {
    const Rect& c = app.content_rect;
    const double left = app.content_left();
    // Width is at most 560 and at least 120, leaving 48 beside the content; notice_lines repeats
    // this exact expression, and the two must stay equal or the wrapped text will not fit the box.
    const double width = std::max(std::min(560.0, c.x1 - left - 48), 120.0);
    const double height =
        12 + line_height(12) + 4 +
        line_height(13) * static_cast<double>(std::max<std::size_t>(lines.size(), 1)) + 12;
    const double x0 = (left + c.x1 - width) / 2;
    return {x0, c.y1 - kNoticeBottomGap - height, x0 + width, c.y1 - kNoticeBottomGap};
}

// The wrap width is the box width less 16 of padding on each side and the dismiss button; a
// 560-wide box wraps at 504.
std::vector<std::string> notice_lines(const RemoteApp& app) {
    const Rect& c = app.content_rect;
    const double width = std::max(std::min(560.0, c.x1 - app.content_left() - 48), 120.0);
    // The text keeps clear of the dismiss button in the top right corner.
    return wrap_text(app.notice.value_or(""), 13, 0, width - 32 - kDismissSize);
}

// A kDismissSize square inset 8 from the box's top-right corner; painting, the click target and
// the reader node all take it from here.
Rect dismiss_rect(const Rect& box) {
    return {box.x1 - 8 - kDismissSize, box.y0 + 8, box.x1 - 8, box.y0 + 8 + kDismissSize};
}

// Reads app.pointer to highlight the dismiss button while hovered, and registers its click target
// in the same pass.
void paint_notice(RemoteApp& app, vorn_ui::Scene& scene) {
    const Colors& colors = Colors::dark();
    const vorn_ui::TextRenderer text;
    const auto lines = notice_lines(app);
    const Rect box = notice_rect(app, lines);
    // The opaque surface fill goes first so the 12% warning tint over it looks the same whatever
    // lies behind the box.
    scene.fill(RoundedRect{box, 10}, colors.surface);
    scene.fill(RoundedRect{box, 10}, colors.warning.with_opacity(0.12));
    scene.stroke(RoundedRect{box, 10}, colors.warning.with_opacity(0.75), 1);
    text.draw_text_weighted(scene, kNoticeHeading, {box.x0 + 16, box.y0 + 12}, colors.warning, 12,
                            2);
    // Starts the body at the same offsets notice_rect sums for its height: 12, the heading line,
    // then 4.
    double y = box.y0 + 12 + line_height(12) + 4;
    for (const std::string& line : lines) {
        text.draw_text(scene, line, {box.x0 + 16, y}, colors.text, 13);
        y += line_height(13);
    }
    const Rect dismiss = dismiss_rect(box);
    if (dismiss.contains(app.pointer)) {
        scene.fill(RoundedRect{dismiss, 6}, colors.text.with_opacity(0.12));
    }
    // A drawn cross rather than a glyph, so it looks the same whatever fonts are installed.
    const double inset = 8;
    const vorn_ui::Color cross = colors.text_muted;
    vorn_ui::Path cross_path;
    cross_path.move_to({dismiss.x0 + inset, dismiss.y0 + inset})
        .line_to({dismiss.x1 - inset, dismiss.y1 - inset})
        .move_to({dismiss.x1 - inset, dismiss.y0 + inset})
        .line_to({dismiss.x0 + inset, dismiss.y1 - inset});
    scene.stroke(cross_path, cross, 1.5);
    // Unlike the dialog's buttons, this target carries a label.
    app.click_targets.push_back({msg::DismissNotice{}, dismiss, std::string(kDismissLabel)});
}

// Paints the scrim, then the card, the title in weight 3, the body muted, the target in the mono
// renderer, then both buttons, each at the positions dialog_layout gave.
void paint_dialog(RemoteApp& app, vorn_ui::Scene& scene, const PendingConfirmation& pending) {
    const Colors& colors = Colors::dark();
    const vorn_ui::TextRenderer text;
    const ConfirmationTexts texts = confirmation_texts(app, pending);
    const DialogLayout d = dialog_layout(app, texts, pending);

    scene.fill(app.content_rect, vorn_ui::Color{0, 0, 0, 255}.with_opacity(kScrimOpacity));
    scene.fill(RoundedRect{d.card, 14}, colors.card);
    scene.stroke(RoundedRect{d.card, 14}, colors.border, 1);
    const double x = d.card.x0 + kPadding;
    double y = d.title_y;
    for (const std::string& line : d.title_lines) {
        text.draw_text_weighted(scene, line, {x, y}, colors.text, kTitleSize, 3);
        y += line_height(kTitleSize);
    }
    y = d.body_y;
    for (const std::string& line : d.body_lines) {
        text.draw_text(scene, line, {x, y}, colors.text_muted, kBodySize);
        y += line_height(kBodySize);
    }
    y = d.target_y;
    const vorn_ui::TextRenderer mono = vorn_ui::TextRenderer::mono();
    for (const std::string& line : d.target_lines) {
        mono.draw_text(scene, line, {x, y}, colors.text_muted, kTargetSize);
        y += line_height(kTargetSize);
    }

    Button::paint(scene, d.cancel, "Cancel", Button::Kind::Secondary,
                  d.cancel.contains(app.pointer));
    // Delete and ForgetHostKey get the Danger style on the confirm button; every other kind gets
    // Primary.
    const bool destructive =
        pending.kind == ConfirmKind::Delete || pending.kind == ConfirmKind::ForgetHostKey;
    Button::paint(scene, d.confirm, texts.confirm,
                  destructive ? Button::Kind::Danger : Button::Kind::Primary,
                  d.confirm.contains(app.pointer));
    app.click_targets.push_back({msg::Cancel{}, d.cancel, std::nullopt});
    app.click_targets.push_back({msg::Confirm{}, d.confirm, std::nullopt});
}

}  // namespace

// The notice is painted before the dialog, so when both are present the scrim and the card cover
// the notice as well.
void paint_overlay(RemoteApp& app, vorn_ui::Scene& scene) {
    if (app.notice) paint_notice(app, scene);
    if (app.pending_confirmation) paint_dialog(app, scene, *app.pending_confirmation);
}

// Box height plus kNoticeBottomGap plus 8. Example: a one-line notice has a box of 12 + L12 + 4 +
// L13 + 12, where Ln is line_height(n), and reserves that plus 28.
double notice_reserved_height(const RemoteApp& app) {
    if (!app.notice) return 0;
    const Rect box = notice_rect(app, notice_lines(app));
    return box.y1 - box.y0 + kNoticeBottomGap + 8;
}

// Mirrors what paint_overlay draws: the notice as an Alert whose description and value hold the
// full unwrapped notice text, with the dismiss button as its child; the dialog with body, target,
// cancel and confirm children. Body and target are given no rect.
std::vector<AccessNode> overlay_access_nodes(RemoteApp& app) {
    std::vector<AccessNode> nodes;
    if (app.notice) {
        AccessNode notice = access_node("remote.action.notice", Role::Alert, kNoticeHeading,
                                        notice_rect(app, notice_lines(app)));
        const Rect box = notice_rect(app, notice_lines(app));
        notice.description = *app.notice;
        notice.value = *app.notice;
        std::vector<AccessNode> children;
        children.push_back(access_node("remote.action.notice.dismiss", Role::Button,
                                       kDismissLabel, dismiss_rect(box)));
        nodes.push_back(std::move(notice).with_children(std::move(children)));
    }
    if (app.pending_confirmation) {
        const PendingConfirmation& pending = *app.pending_confirmation;
        // Recomputing texts and layout from the same app state yields the same rects paint_dialog
        // used, so reader bounds match the drawn card.
        const ConfirmationTexts texts = confirmation_texts(app, pending);
        const DialogLayout d = dialog_layout(app, texts, pending);
        AccessNode dialog = access_node("remote.confirmation", Role::Dialog, texts.title, d.card);
        dialog.description = texts.description;
        AccessNode target =
            access_node("remote.confirmation.target", Role::Label, target_line(pending));
        AccessNode cancel =
            access_node("remote.confirmation.cancel", Role::Button, "Cancel", d.cancel);
        AccessNode confirm =
            access_node("remote.confirmation.confirm", Role::Button, texts.confirm, d.confirm);
        std::vector<AccessNode> children;
        children.push_back(access_node("remote.confirmation.body", Role::Label, texts.body));
        children.push_back(std::move(target));
        children.push_back(std::move(cancel));
        children.push_back(std::move(confirm));
        nodes.push_back(std::move(dialog).with_children(std::move(children)));
    }
    return nodes;
}

}  // namespace remote::views
