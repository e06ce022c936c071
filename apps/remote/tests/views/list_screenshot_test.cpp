// The list, the form and the confirmation dialogs as a person sees them: the built program renders
// its preview states offscreen; states that have no preview (a search without a match, an edit
// form showing its errors) are rendered the same way inside the test. Each picture is checked at
// the pixels that would change if an element were missing or misplaced. Set
// REMOTE_SCREENSHOT_DIR to keep the pictures.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coordinator.h"
#include "app/startup.h"
#include "views/screens.h"
#include "vorn/ui/app.h"
#include "vorn/ui/colors.h"
#include "../png_picture.h"
#include "vorn/ui/qt/fonts.h"
#include "vorn/ui/qt/window.h"

namespace {

namespace fs = std::filesystem;
using vorn_ui::Color;
using vorn_ui::Colors;

using remote::testing::Picture;
using remote::testing::read_png;

bool near(Color a, Color b, int tolerance = 4) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// `top` at `opacity` over the opaque `under`.
Color over(Color under, Color top, double opacity) {
    auto mix = [&](std::uint8_t u, std::uint8_t t) {
        return static_cast<std::uint8_t>(u * (1 - opacity) + t * opacity + 0.5);
    };
    return {mix(under.r, top.r), mix(under.g, top.g), mix(under.b, top.b), 255};
}

// Pixels of colour `c` in [x0, x1) × [y0, y1).
int count(const Picture& p, int x0, int y0, int x1, int y1, Color c, int tolerance = 4) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) {
            n += near(p.at(x, y), c, tolerance);
        }
    }
    return n;
}

// Pixels clearly brighter than the background: text and outlines.
int ink(const Picture& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) {
            const Color c = p.at(x, y);
            n += c.r + c.g + c.b > 3 * 110;
        }
    }
    return n;
}

// Pixels of a strongly blue tint: the accent outline of a focused input, even where it is
// blended into its neighbours at the edges (the unfocused border is grey).
int accent_outline(const Picture& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) {
            const Color c = p.at(x, y);
            n += c.b > c.r + 80;
        }
    }
    return n;
}

::testing::AssertionResult pixel_is(const Picture& p, int x, int y, Color expected) {
    const Color got = p.at(x, y);
    if (near(got, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << int(got.r) << "," << int(got.g) << ","
           << int(got.b) << ", expected " << int(expected.r) << "," << int(expected.g) << ","
           << int(expected.b);
}

// One Qt application for the renders in this process, gone before the process ends.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "remote_views_list_screenshot_tests";
        static char* argv[] = {name, nullptr};
        char pattern[] = "/tmp/remote-list-qt-XXXXXX";
        if (mkdtemp(pattern)) {
            runtime_ = pattern;
            setenv("XDG_RUNTIME_DIR", pattern, 1);
        }
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        std::error_code ignored;
        if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
    }

  private:
    std::unique_ptr<QApplication> app_;
    fs::path runtime_;
};
const auto* const qt_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class ListScreenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/remote-list-shot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        runtime_ = dir_ / "runtime";
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void keep(const fs::path& picture, const std::string& name) {
        if (const char* keep_dir = std::getenv("REMOTE_SCREENSHOT_DIR")) {
            std::error_code ignored;
            fs::copy_file(picture, fs::path(keep_dir) / (name + ".png"),
                          fs::copy_options::overwrite_existing, ignored);
        }
    }

    // Runs the built program (sample mode unless told otherwise) and returns its screenshot.
    Picture shoot(const std::string& name, const std::string& preview, const std::string& size,
                  bool sample = true) {
        const fs::path out = dir_ / (name + ".png");
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            if (sample) {
                setenv("VORN_REMOTE_SAMPLE", "1", 1);
            } else {
                unsetenv("VORN_REMOTE_SAMPLE");
            }
            unsetenv("REMOTE_LIVE_SESSIONS");
            std::vector<std::string> args = {REMOTE_BINARY, "--size", size, "--screenshot",
                                             out.string()};
            if (!preview.empty()) args.insert(args.begin() + 1, {"--preview", preview});
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        keep(out, name);
        auto picture = read_png(out);
        EXPECT_TRUE(picture.has_value()) << out;
        return picture.value_or(Picture{});
    }

    // Renders a sample-mode application, after `prepare`, the way the program's screenshot does.
    Picture render(const std::string& name,
                   const std::function<void(remote::RemoteApp&)>& prepare) {
        auto previous =
            vorn_ui::install_font_metrics(std::make_shared<vorn_ui::qt::QtFontMetrics>());
        auto app = remote::make_app(remote::LaunchMode::Sample, "");
        remote::RemoteApp& remote_app = *app;
        vorn_ui::qt::AppWindow window(std::make_unique<vorn_ui::app::App>(std::move(app)), nullptr,
                                      nullptr);
        remote_app.layout({0, 0, 1280, 800});
        prepare(remote_app);
        const QImage image = window.render_settled(QSize(1280, 800));
        vorn_ui::install_font_metrics(previous);
        const fs::path out = dir_ / (name + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(out.string()), "png"));
        keep(out, name);
        return read_png(out).value_or(Picture{});
    }

    fs::path dir_;
    fs::path runtime_;
};

TEST_F(ListScreenshots, WideListWithRowsStarsAndButtons) {
    const Colors& c = Colors::dark();
    const Picture p = shoot("list-1280", "", "1280x800");
    ASSERT_EQ(p.width, 1280);
    ASSERT_EQ(p.height, 800);
    // The first row (Build Box, a favourite) is selected; the second is a plain card.
    EXPECT_TRUE(pixel_is(p, 600, 180, over(c.background, c.accent, 0.14)));
    EXPECT_TRUE(pixel_is(p, 600, 210, c.card));
    EXPECT_TRUE(pixel_is(p, 600, 196, c.background));  // the gap between them
    // "+ New connection" at the top right, the search input beneath.
    EXPECT_TRUE(pixel_is(p, 1110, 32, c.accent));
    EXPECT_TRUE(pixel_is(p, 1090, 32, c.background));  // 150 wide, no wider
    EXPECT_TRUE(pixel_is(p, 1000, 86, c.field));
    // Studio Node (second row, device) is ready: its Connect button is primary.
    EXPECT_TRUE(pixel_is(p, 1145, 238, c.accent));
    // Both favourites show a filled star, the third row an outline only.
    EXPECT_GT(count(p, 200, 130, 260, 152, c.favorite, 12), 20);
    EXPECT_EQ(count(p, 250, 294, 290, 316, c.favorite, 12), 0);
    // Eight rows of 72 with gaps of 10 fill the list down to 776.
    EXPECT_TRUE(pixel_is(p, 600, 760, c.card));
}

TEST_F(ListScreenshots, NarrowListUsesTallRowsAndShortLabels) {
    const Colors& c = Colors::dark();
    const Picture p = shoot("list-600", "", "600x800");
    ASSERT_EQ(p.width, 600);
    // "+ New" is 88 wide at the right; "Remote" alone leaves the title's right part empty.
    EXPECT_TRUE(pixel_is(p, 492, 32, c.accent));
    EXPECT_TRUE(pixel_is(p, 480, 32, c.background));
    EXPECT_EQ(ink(p, 200, 14, 320, 40), 0) << "no \"Machines\" after the short title";
    EXPECT_GT(ink(p, 88, 14, 180, 40), 50);
    // A 116-high selected first row with the Edit and status pill on its lower band.
    EXPECT_TRUE(pixel_is(p, 300, 230, over(c.background, c.accent, 0.14)));
    EXPECT_TRUE(pixel_is(p, 300, 241, c.background));
    EXPECT_GT(ink(p, 382, 192, 458, 224), 20) << "Edit";
    // The third row (Backup Vault, 372..488) has the Needs access pill on its lower band.
    EXPECT_GT(count(p, 468, 444, 564, 476, over(c.card, c.warning, 0.12), 6), 500)
        << "the Needs access pill";
}

TEST_F(ListScreenshots, EmptyListOnFirstStart) {
    const Colors& c = Colors::dark();
    const Picture p = shoot("list-empty", "", "1280x800", false);
    // The circle (radius 36) 204 below the list top, the button further down.
    EXPECT_TRUE(pixel_is(p, 650, 340, over(c.background, c.accent, 0.12)));
    EXPECT_TRUE(pixel_is(p, 672, 300, c.background));
    EXPECT_TRUE(pixel_is(p, 592, 504, c.accent));
    EXPECT_GT(ink(p, 560, 424, 780, 446), 100) << "No machines yet";
    EXPECT_TRUE(pixel_is(p, 600, 150, c.background)) << "no rows";
}

TEST_F(ListScreenshots, SearchWithoutMatch) {
    const Colors& c = Colors::dark();
    const Picture p = render("list-no-match", [](remote::RemoteApp& app) {
        remote::views::list_semantic_action(
            app, "remote.field:search", {vorn_ui::SemanticEvent::Kind::SetText, "zzz"}, nullptr);
    });
    EXPECT_TRUE(pixel_is(p, 600, 150, c.background)) << "no rows";
    EXPECT_GT(ink(p, 560, 168, 790, 188), 60) << "No machines match your search.";
    EXPECT_GT(accent_outline(p, 88, 66, 1256, 71), 1000) << "the focused search outline";
    EXPECT_GT(ink(p, 100, 76, 140, 96), 10) << "its text";
}

TEST_F(ListScreenshots, NewFormAndVornFormWithSuggestions) {
    const Colors& c = Colors::dark();
    const Picture form = shoot("form-new", "form", "1280x800");
    // The column is 560 wide from 392; the name input (172..212) has the focus.
    EXPECT_GT(accent_outline(form, 389, 172, 395, 212), 30) << "focused name";
    EXPECT_EQ(accent_outline(form, 389, 250, 395, 290), 0) << "host unfocused";
    EXPECT_TRUE(pixel_is(form, 600, 192, c.field));
    EXPECT_TRUE(pixel_is(form, 420, 104, over(c.field, c.accent, 0.22))) << "SSH selected";
    EXPECT_TRUE(pixel_is(form, 600, 104, c.field)) << "VNC not selected";
    EXPECT_TRUE(pixel_is(form, 900, 270, c.field)) << "port input";
    EXPECT_TRUE(pixel_is(form, 830, 270, c.background)) << "between host and port";
    EXPECT_TRUE(pixel_is(form, 940, 510, c.accent)) << "Save";
    EXPECT_TRUE(pixel_is(form, 380, 510, c.background)) << "no Delete on a new form";

    const Picture vorn = shoot("form-vorn", "form-vorn", "1280x800");
    // Four device rows 44 apart from 172, each with its presence dot; the last is offline.
    for (int i = 0; i < 4; ++i) {
        const int mid = 172 + 44 * i + 18;
        EXPECT_TRUE(pixel_is(vorn, 408, mid, i < 3 ? c.success : c.offline)) << i;
        EXPECT_TRUE(pixel_is(vorn, 700, mid, c.field)) << i;
    }
    EXPECT_TRUE(pixel_is(vorn, 700, 400, c.field)) << "name input below the devices";
    EXPECT_GT(accent_outline(vorn, 389, 382, 395, 422), 30) << "with the focus";
    // No port beside the device node; the identity note instead of the auth chooser.
    EXPECT_TRUE(pixel_is(vorn, 900, 480, c.field));
    EXPECT_TRUE(pixel_is(vorn, 830, 480, c.field));
    EXPECT_TRUE(pixel_is(vorn, 420, 541, over(c.background, c.accent, 0.1)));
}

TEST_F(ListScreenshots, EditFormShowsItsErrors) {
    const Colors& c = Colors::dark();
    const Picture p = render("form-edit-errors", [](remote::RemoteApp& app) {
        const remote::Uuid id = app.profiles.front().id;  // Build Box, SSH
        remote::apply_message(app, remote::msg::EditConnection{id}, nullptr);
        for (auto field : {remote::FormField::Name, remote::FormField::Host}) {
            remote::views::form_semantic_action(
                app,
                "remote.field:" + std::string(field == remote::FormField::Name ? "name" : "host"),
                {vorn_ui::SemanticEvent::Kind::SetText, ""}, nullptr);
        }
        remote::apply_message(app, remote::msg::SaveForm{}, nullptr);
    });
    // The validation line under the authentication chooser (406..446) is in the danger colour.
    EXPECT_GT(count(p, 392, 462, 952, 480, c.danger, 40), 30);
    // Delete (danger outline) at the column's left, on the buttons' row.
    EXPECT_GT(count(p, 388, 480, 516, 560, c.danger, 40), 60);
    EXPECT_GT(accent_outline(p, 389, 172, 395, 212), 30) << "focus on the empty name";
}

TEST_F(ListScreenshots, ConfirmationsOverTheList) {
    const Colors& c = Colors::dark();
    struct Case {
        const char* preview;
        Color confirm;
    };
    for (const Case& k : {Case{"confirm-connect", c.accent}, Case{"confirm-delete", c.danger},
                          Case{"confirm-ssh-trust", c.accent}}) {
        SCOPED_TRACE(k.preview);
        const Picture p = shoot(k.preview, k.preview, "1280x800");
        // The list behind is dimmed by the scrim.
        EXPECT_TRUE(pixel_is(p, 600, 210, over(c.card, Color{0, 0, 0, 255}, 0.45)));
        // The dialog's card in the middle, its confirm button on its lower right.
        EXPECT_GT(count(p, 440, 300, 840, 500, c.card), 5000);
        EXPECT_GT(count(p, 640, 300, 880, 560, k.confirm), 1500);
        EXPECT_GT(ink(p, 420, 300, 860, 340), 100) << "the title";
    }
}

}  // namespace
