/*
 * Exercises the Qt front end from the painter up to whole runs of the example program: font
 * metrics, the QPainter scene's layers and images, key translation, and the AppWindow's routing of
 * input, frames, outbox commands, document changes and fabric events, then the accessibility
 * bridge and the launcher. One QApplication, created by a global test environment along with the
 * accessibility factory and Qt font metrics, serves every test. Window tests build an AppWindow
 * around Recorder, FakeStore and FakeBackend so each hook call can be counted, and pump the event
 * loop with wait_for where the window works asynchronously. Screenshot and error tests start the
 * example binary as a child process and inspect its exit status, stderr and the PNGs it writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include "vorn/doc/document.h"
#include "vorn/ui/colors.h"
#include "vorn/ui/examples/example_app.h"
#include "vorn/ui/qt/access_bridge.h"
#include "vorn/ui/qt/fonts.h"
#include "vorn/ui/qt/keys.h"
#include "vorn/ui/qt/launch_options.h"
#include "vorn/ui/qt/painter_scene.h"
#include "vorn/ui/qt/window.h"
#include "vorn/ui/text.h"

namespace {

using namespace vorn_ui;
using example::ExampleApp;

// Creates the single QApplication every test shares; gtest calls SetUp before the first test and
// TearDown after the last, so no test runs without it.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Static because QApplication keeps references to argc and argv, which must stay valid for
        // as long as the application object lives.
        static int argc = 1;
        static char name[] = "vorn_ui_qt_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        qt::install_access_factory();
        install_font_metrics(std::make_shared<qt::QtFontMetrics>());
    }
    // Reverses SetUp: the Qt-based font metrics are uninstalled while the QApplication they were
    // created under still exists.
    void TearDown() override {
        install_font_metrics(nullptr);
        app_.reset();
    }

  private:
    std::unique_ptr<QApplication> app_;
};
// Registered during static initialisation so it is in place before RUN_ALL_TESTS; gtest owns and
// deletes the environment.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Drops alpha so a palette colour compares directly with QImage::pixel on an opaque canvas, which
// always reports alpha 255.
QRgb rgb(Color c) {
    return qRgb(c.r, c.g, c.b);
}

// Runs the event loop until `done` or two seconds pass.
template <typename F>
bool wait_for(F done) {
    // Calls done() once more after the loop so a condition that became true during the last 20 ms
    // slice still counts as success.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Black, so every drawn pixel stands out against a known background; the dots-per-metre match the
// screen so point sizes turn into the same pixel sizes as in windows and screenshots.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // The screen's resolution, as for windows and screenshots.
    int dpm = int(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::black);
    return image;
}

// The mono face is 0.6 em wide, so 14 pt gives 8.4 per cell, 80 cells give 672 and 20 pt gives 12.
TEST(QtFonts, OnePointIsOneUnitAndMonoIsPointSixEm) {
    const qt::QtFontMetrics m;
    // Qt keeps advances in 1/64 units: within one of those per cell.
    EXPECT_NEAR(m.advance("M", FontFace::Mono, 14, 0), 8.4, 1.0 / 64);
    // The tolerance grants half a 1/64 unit per cell: 80 cells allow 80/128, about 0.63.
    EXPECT_NEAR(m.advance(std::string(80, 'x'), FontFace::Mono, 14, 0), 672, 80.0 / 128);
    EXPECT_NEAR(m.advance("M", FontFace::Mono, 20, 0), 12.0, 1.0 / 64);
    // Proportional face: wider when bold, twice as wide at twice the size.
    double regular = m.advance("Hello world", FontFace::Ui, 14, 0);
    EXPECT_GT(m.advance("Hello world", FontFace::Ui, 14, 3), regular);
    EXPECT_NEAR(m.advance("Hello world", FontFace::Ui, 28, 0), 2 * regular, 1.0);
    EXPECT_GT(m.line_height(FontFace::Ui, 14), 14);
    EXPECT_LT(m.line_height(FontFace::Ui, 14), 20);
    EXPECT_EQ(m.advance("", FontFace::Ui, 14, 0), 0);
}

// Finds the bounding box of the drawn glyphs and checks that it lies inside the line box whose
// top-left is (10, 20) and ends where ten cells of measured width do.
TEST(PainterSceneTest, TextSitsInItsLineBoxAndMatchesTheMeasuredWidth) {
    QImage image = canvas(200, 60);
    {
        QPainter p(&image);
        qt::PainterScene scene(p);
        TextRenderer::mono().draw_text(scene, "MMMMMMMMMM", {10, 20}, Color::rgb(0xffffff), 14);
    }
    // Pixels brighter than grey 100 count as ink; rows are scanned top to bottom, so top is set
    // once and bottom keeps moving down.
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > 100) {
                if (top < 0) top = y;
                bottom = y;
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    double line = qt::QtFontMetrics().line_height(FontFace::Mono, 14);
    EXPECT_GE(top, 20);
    EXPECT_LE(bottom, 20 + line);
    EXPECT_GE(left, 10);
    // Ten cells of 8.4 end at 10 + 84; three pixels of slack cover the side bearing of the last
    // glyph.
    EXPECT_NEAR(right, 10 + 84, 3);  // ten cells of 8.4
}

// Each block draws in its own area of the canvas, and the expectations below read back one or two
// pixels per block.
TEST(PainterSceneTest, LayersClipBlendAndApplyOpacityToTheGroup) {
    QImage image = canvas(300, 100);
    {
        QPainter p(&image);
        qt::PainterScene scene(p);
        // Clip: a big fill shows only inside the clip rectangle.
        scene.push_layer(Rect{10, 10, 50, 50});
        scene.fill(Rect{0, 0, 300, 100}, Color::rgb(0x00ff00));
        scene.pop_layer();
        // Group opacity: the overlap of two shapes looks like the rest.
        scene.push_layer(Rect{100, 0, 200, 100}, 0.5);
        scene.fill(Rect{100, 10, 160, 50}, Color::rgb(0xffffff));
        scene.fill(Rect{140, 10, 200, 50}, Color::rgb(0xffffff));
        scene.pop_layer();
        // Multiply over white keeps the layer's colour.
        scene.fill(Rect{220, 10, 280, 50}, Color::rgb(0xffffff));
        scene.push_layer(Rect{220, 10, 280, 50}, 1.0, Blend::Multiply);
        scene.fill(Rect{220, 10, 280, 50}, Color::rgb(0x804020));
        scene.pop_layer();
        // Nested: a clip inside a group drawn apart, both off the origin.
        scene.push_layer(Rect{200, 60, 300, 100}, 0.5);
        scene.push_layer(Circle{{220, 80}, 10});
        scene.fill(Rect{0, 0, 300, 100}, Color::rgb(0xffffff));
        scene.pop_layer();
        scene.pop_layer();
        // A layer left open is still composited when the scene ends.
        scene.push_layer(Rect{0, 60, 100, 100}, 0.5);
        scene.fill(Rect{0, 70, 20, 90}, Color::rgb(0xffffff));
    }
    EXPECT_EQ(image.pixel(30, 30), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(60, 60), qRgb(0, 0, 0));
    QRgb alone = image.pixel(120, 30), overlap = image.pixel(150, 30);
    EXPECT_EQ(alone, overlap);
    EXPECT_NEAR(qRed(alone), 128, 2);
    EXPECT_EQ(image.pixel(250, 30), qRgb(0x80, 0x40, 0x20));
    EXPECT_NEAR(qRed(image.pixel(10, 80)), 128, 2);
    EXPECT_NEAR(qRed(image.pixel(220, 80)), 128, 2);
    EXPECT_EQ(image.pixel(240, 80), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(195, 80), qRgb(0, 0, 0));
}

// Two pixels, red then blue, drawn unsmoothed across 40 units: the left half stays pure red and
// the right half pure blue.
TEST(PainterSceneTest, ImagesAreDrawnFromSharedBytesAndBadOnesAreSkipped) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255});  // red, blue
    Image two{2, 1, bytes};
    QImage image = canvas(40, 20);
    {
        QPainter p(&image);
        qt::PainterScene scene(p);
        scene.draw_image(two, {0, 0, 40, 20}, false);
        // A 100 by 100 image needs 40000 bytes and only 8 are given; if it or the image with no
        // pixels were drawn, the red and blue read back below would change.
        scene.draw_image(Image{100, 100, bytes}, {0, 0, 40, 20});  // too few bytes
        scene.draw_image(Image{2, 1, nullptr}, {0, 0, 40, 20});
    }
    EXPECT_EQ(image.pixel(5, 10), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(35, 10), qRgb(0, 0, 255));
}

// Qt's side of a key event (key, modifiers, native scan code, text, autorepeat), then the expected
// logical key, text, modifiers and physical code.
struct KeyCase {
    const char* what;
    int qt_key;
    Qt::KeyboardModifiers mods;
    quint32 x_keycode;
    QString text;
    bool autorepeat;
    std::variant<NamedKey, std::string> key;
    std::string text_out;
    Modifiers mods_out;
    std::string code;
};

// The code column follows the scan code rather than the Qt key, so é on scan code 19 reports
// Digit0, and a zero scan code reports an empty code.
TEST(KeyMapping, LogicalKeyTextModifiersAndPhysicalCode) {
    const Modifiers none{}, ctrl{true, false, false, false}, shift{false, false, true, false},
        super{false, true, false, false};
    // Control letters keep their logical key but drop the control-character text; F13 has no named
    // key, so it is Unidentified while its code is still "F13".
    const std::vector<KeyCase> cases = {
        {"letter", Qt::Key_A, Qt::NoModifier, 38, "a", false, std::string("a"), "a", none, "KeyA"},
        {"shifted letter", Qt::Key_A, Qt::ShiftModifier, 38, "A", false, std::string("A"), "A",
         shift, "KeyA"},
        {"control letter", Qt::Key_C, Qt::ControlModifier, 54, "\x03", false, std::string("c"), "",
         ctrl, "KeyC"},
        {"slash", Qt::Key_Slash, Qt::NoModifier, 61, "/", false, std::string("/"), "/", none,
         "Slash"},
        {"accented", Qt::Key_Eacute, Qt::NoModifier, 19, QString::fromUtf8("é"), false,
         std::string("é"), "é", none, "Digit0"},
        {"keypad arrow", Qt::Key_Left, Qt::KeypadModifier, 83, "", false, NamedKey::ArrowLeft, "",
         none, "Numpad4"},
        {"enter", Qt::Key_Return, Qt::NoModifier, 36, "\r", false, NamedKey::Enter, "", none,
         "Enter"},
        {"space", Qt::Key_Space, Qt::NoModifier, 65, " ", false, NamedKey::Space, " ", none,
         "Space"},
        {"function key repeat", Qt::Key_F5, Qt::NoModifier, 71, "", true, NamedKey::F5, "", none,
         "F5"},
        {"logo key", Qt::Key_Super_L, Qt::MetaModifier, 133, "", false, NamedKey::Meta, "", super,
         "MetaLeft"},
        {"no scan code", Qt::Key_Escape, Qt::NoModifier, 0, "\x1b", false, NamedKey::Escape, "",
         none, ""},
        {"high function key", Qt::Key_F13, Qt::NoModifier, 191, "", false, NamedKey::Unidentified,
         "", none, "F13"},
    };
    for (const auto& c : cases) {
        // The two zeros are the native virtual key and the native modifiers.
        QKeyEvent e(QEvent::KeyPress, c.qt_key, c.mods, c.x_keycode, 0, 0, c.text, c.autorepeat);
        KeyEvent k = qt::key_event_from_qt(e);
        EXPECT_EQ(k.key, c.key) << c.what;
        EXPECT_EQ(k.text, c.text_out) << c.what;
        EXPECT_EQ(k.modifiers, c.mods_out) << c.what;
        EXPECT_EQ(k.code, c.code) << c.what;
        EXPECT_EQ(k.repeat, c.autorepeat) << c.what;
        EXPECT_TRUE(k.pressed) << c.what;
    }
    // The same translation with a release event differs only in `pressed`.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
    EXPECT_FALSE(qt::key_event_from_qt(release).pressed);
}

// Records what the window hands to the application.
class Recorder final : public app::Application {
  public:
    bool handle_input(const InputEvent& e, doc::Document* d) override {
        inputs.push_back(e);
        input_had_document = d != nullptr;
        return true;
    }
    void on_document(doc::Document&) override { ++documents; }
    bool needs_redraw() const override { return false; }
    bool wants_frames() const override { return frames; }
    // std::exchange empties the outbox, so each queued command is handed over exactly once.
    std::vector<fabric::Command> take_outbox() override { return std::exchange(outbox, {}); }
    void on_fabric_event(const fabric::Event& e) override {
        events.push_back(e);
        event_thread = std::this_thread::get_id();
    }
    // last_paint_running records whether frames were still wanted when this paint started, before
    // end_frames_in_paint may clear the flag.
    void paint(Scene&) override {
        ++paints;
        last_paint_running = frames;
        if (end_frames_in_paint) frames = false;
    }

    std::vector<InputEvent> inputs;
    std::vector<fabric::Command> outbox;
    std::vector<fabric::Event> events;
    std::thread::id event_thread;
    bool input_had_document = false;
    bool frames = false;
    bool end_frames_in_paint = false;  // as a worker thread ending the run mid-frame
    bool last_paint_running = false;
    int documents = 0;
    int paints = 0;
};

// Holds references into RecorderWindow: commands the window delivers land in `delivered`, and the
// poster the window passes to start is stored in `post` for tests to call.
class FakeBackend final : public fabric::Backend {
  public:
    explicit FakeBackend(std::vector<fabric::Command>& delivered, Post& post)
        : delivered_(delivered), post_(post) {}
    void start(Post post) override { post_ = std::move(post); }
    void deliver(fabric::Command c) override { delivered_.push_back(std::move(c)); }

  private:
    std::vector<fabric::Command>& delivered_;
    Post& post_;
};

class FakeStore final : public persist::DocumentStore {
  public:
    FakeStore(int& saves, int fd) : saves_(saves), fd_(fd) {}
    doc::Document& document() override { return document_; }
    // Counts calls and always succeeds, so tests can see that a hook was followed by a save.
    std::expected<void, std::string> save() override {
        ++saves_;
        return {};
    }
    int watch_fd() const override { return fd_; }
    // Drains up to 16 bytes from the watch descriptor and reports a change when any were read;
    // with descriptor -1 the read fails and it reports none.
    std::expected<bool, std::string> refresh() override {
        char buf[16];
        return ::read(fd_, buf, sizeof buf) > 0;
    }

  private:
    doc::Document document_;
    int& saves_;
    int fd_;
};

// A shown 400 by 300 AppWindow around a Recorder, a FakeStore watching the read end of a pipe and
// a FakeBackend; writing to the pipe's write end looks to the window like another replica's
// change.
struct RecorderWindow {
    RecorderWindow() {
        EXPECT_EQ(::pipe(pipe_fds), 0);
        auto recorder_owned = std::make_unique<Recorder>();
        // Raw pointer kept before ownership moves into the App; it stays valid as long as `window`
        // does.
        recorder = recorder_owned.get();
        window =
            std::make_unique<qt::AppWindow>(std::make_unique<app::App>(std::move(recorder_owned)),
                                            std::make_unique<FakeStore>(saves, pipe_fds[0]),
                                            std::make_unique<FakeBackend>(delivered, post));
        window->resize(400, 300);
        window->show();
    }
    // The window is destroyed before the pipe is closed, so nothing it holds still refers to a
    // descriptor that has gone.
    ~RecorderWindow() {
        window.reset();
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
    }
    int pipe_fds[2] = {-1, -1};
    int saves = 0;
    std::vector<fabric::Command> delivered;
    fabric::Backend::Post post;
    Recorder* recorder = nullptr;
    std::unique_ptr<qt::AppWindow> window;
};

// Events are sent straight to the widget with sendEvent, so each reaches its handler and the
// Recorder before the next line runs.
TEST(AppWindowInput, KeysAndPointerReachTheInputHook) {
    RecorderWindow w;
    auto send = [&](QEvent& e) { QCoreApplication::sendEvent(w.window.get(), &e); };

    // Control-A carries the control character 0x01 as text; the window must report the key as "a"
    // with empty text.
    QKeyEvent ctrl_a(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 38, 0x61, 0, "\x01");
    send(ctrl_a);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 20), QPointF(10, 20), Qt::RightButton,
                      Qt::RightButton, Qt::ShiftModifier);
    send(press);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(11, 21), QPointF(11, 21), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    send(dbl);
    // An angle delta of -120 is one notch turned toward the user; the window must report it in
    // lines with positive dy.
    QWheelEvent wheel(QPointF(5, 6), QPointF(5, 6), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    send(wheel);
    QInputMethodEvent ime;
    ime.setCommitString(QString::fromUtf8("日本"));
    send(ime);
    // Tab is the application's, not Qt's focus chain.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, 23, 0, 0, "\t");
    send(tab);

    const auto& in = w.recorder->inputs;
    // Checked separately from the sixth event, so a Tab taken by Qt's focus chain fails apart from
    // the first five.
    ASSERT_GE(in.size(), 5u);
    const auto& key = std::get<KeyEvent>(in[0]);
    EXPECT_EQ(*key.character(), "a");
    EXPECT_TRUE(key.modifiers.control);
    EXPECT_EQ(key.code, "KeyA");
    EXPECT_TRUE(key.text.empty());
    const auto& b = std::get<PointerButtonEvent>(in[1]);
    EXPECT_EQ(b.button, PointerButton::Secondary);
    EXPECT_EQ(b.position, (Point{10, 20}));
    EXPECT_TRUE(b.modifiers.shift);
    EXPECT_EQ(std::get<PointerButtonEvent>(in[2]).click_count, 2);
    const auto& wh = std::get<PointerWheel>(in[3]);
    EXPECT_EQ(wh.unit, PointerWheel::Unit::Lines);
    EXPECT_GT(wh.dy, 0);  // turned toward the user: content moves up
    EXPECT_EQ(std::get<ImeCommit>(in[4]).text, "日本");
    ASSERT_GE(in.size(), 6u);
    EXPECT_EQ(*std::get<KeyEvent>(in[5]).named(), NamedKey::Tab);
    EXPECT_EQ(std::get<KeyEvent>(in[5]).code, "Tab");
    // The FakeStore supplies a document, so every input hook gets one even though deliver_document
    // was never called.
    EXPECT_TRUE(w.recorder->input_had_document);
}

// Click counts are decided by the window from press positions and timing, not by Qt alone.
TEST(AppWindowInput, TripleClickAndInputMethodComposition) {
    RecorderWindow w;
    auto send = [&](QEvent& e) { QCoreApplication::sendEvent(w.window.get(), &e); };
    auto mouse = [&](QEvent::Type type, QPointF at) {
        QMouseEvent e(type, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        send(e);
    };
    mouse(QEvent::MouseButtonPress, {30, 20});
    mouse(QEvent::MouseButtonDblClick, {30, 20});
    mouse(QEvent::MouseButtonPress, {31, 20});  // the third press, at once and in place
    mouse(QEvent::MouseButtonPress, {31, 20});  // a fourth starts over
    mouse(QEvent::MouseButtonDblClick, {30, 20});
    mouse(QEvent::MouseButtonPress, {200, 20});  // far away: not a triple click

    // A composition with its caret after the first of two characters, then the commit.
    QInputMethodEvent composing(QString::fromUtf8("にほ"),
                                {{QInputMethodEvent::Cursor, 1, 1, QVariant()}});
    send(composing);
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("日本"));
    send(commit);

    const auto& in = w.recorder->inputs;
    std::vector<int> clicks;
    std::vector<ImeCommit> ime;
    for (const InputEvent& e : in) {
        if (const auto* b = std::get_if<PointerButtonEvent>(&e)) clicks.push_back(b->click_count);
        if (const auto* c = std::get_if<ImeCommit>(&e)) ime.push_back(*c);
    }
    // Press 1, double click 2, an immediate press in place 3, the next press starts over at 1,
    // double click 2, and the press 170 units away is 1 again.
    EXPECT_EQ(clicks, (std::vector<int>{1, 2, 3, 1, 2, 1}));
    ASSERT_EQ(ime.size(), 2u);
    EXPECT_EQ(ime[0].text, "");
    EXPECT_EQ(ime[0].preedit, "にほ");
    // Qt reports the caret as one UTF-16 unit; the window converts it to a UTF-8 byte offset, and
    // "に" is three bytes.
    EXPECT_EQ(ime[0].preedit_cursor, 3u);  // bytes of "に"
    EXPECT_EQ(ime[1].text, "日本");
    EXPECT_EQ(ime[1].preedit, "");
}

// A key event makes the window consult wants_frames; while it stays true paints keep arriving
// without further input.
TEST(AppWindowFrames, PaintsContinuouslyOnlyWhileFramesAreWanted) {
    RecorderWindow w;
    w.recorder->frames = true;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, 56, 0, 0, "b");
    QCoreApplication::sendEvent(w.window.get(), &key);
    int start = w.recorder->paints;
    ASSERT_TRUE(wait_for([&] { return w.recorder->paints >= start + 3; }));
    w.recorder->frames = false;
    // One frame may already have been requested when frames was cleared; beyond that no paint may
    // happen in the next 200 ms.
    int settled = w.recorder->paints + 1;  // at most the frame already asked for
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_LE(w.recorder->paints, settled);
}

// A run of frames that ends while a frame is painted (a session's worker finishing) leaves that
// frame showing the running state; the window paints once more, so the screen shows the end.
TEST(AppWindowFrames, ARunEndingDuringAFrameIsFollowedByTheFrameShowingTheEnd) {
    RecorderWindow w;
    w.recorder->frames = true;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, 56, 0, 0, "b");
    QCoreApplication::sendEvent(w.window.get(), &key);
    const int start = w.recorder->paints;
    ASSERT_TRUE(wait_for([&] { return w.recorder->paints >= start + 2; }));
    w.recorder->end_frames_in_paint = true;
    EXPECT_TRUE(wait_for([&] { return !w.recorder->frames && !w.recorder->last_paint_running; }));
}

// Checks each route through the window in turn: document hand-over, outbox to backend with a save,
// the watch descriptor, and posting from another thread.
TEST(AppWindowHooks, OutboxDocumentAndFabricEventsFlowThroughTheWindow) {
    RecorderWindow w;
    w.window->deliver_document();
    EXPECT_EQ(w.recorder->documents, 1);

    // Commands queued by a hook go to the backend; the document is saved.
    w.recorder->outbox.push_back(fabric::CloseStream{7});
    int saves_before = w.saves;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, 56, 0, 0, "b");
    QCoreApplication::sendEvent(w.window.get(), &key);
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(std::get<fabric::CloseStream>(w.delivered[0]).stream, 7u);
    EXPECT_GT(w.saves, saves_before);

    // Another replica wrote: the watch descriptor wakes the window.
    ASSERT_EQ(::write(w.pipe_fds[1], "x", 1), 1);
    EXPECT_TRUE(wait_for([&] { return w.recorder->documents == 2; }));

    // Events posted from a backend thread arrive on the UI thread.
    ASSERT_TRUE(w.post);
    std::thread worker([&] { w.post(fabric::Connecting{3}); });
    worker.join();
    ASSERT_TRUE(wait_for([&] { return !w.recorder->events.empty(); }));
    EXPECT_EQ(std::get<fabric::Connecting>(w.recorder->events[0]).stream, 3u);
    // The event is handled on the thread running the event loop, not on the worker that posted it.
    EXPECT_EQ(w.recorder->event_thread, std::this_thread::get_id());
}

// Matches a child's UserText against an element id; null children and a missing id give nullptr.
QAccessibleInterface* find_child(QAccessibleInterface* parent, const QString& id) {
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* c = parent->child(i);
        if (c && c->text(QAccessible::UserText) == id) return c;
    }
    return nullptr;
}

// The window has neither store nor backend here; the ExampleApp alone defines the tree the bridge
// publishes.
TEST(AccessibilityBridge, PublishesTheTreeAndRoutesReaderActions) {
    auto owned = std::make_unique<ExampleApp>();
    ExampleApp* app = owned.get();
    qt::AppWindow window(std::make_unique<app::App>(std::move(owned)), nullptr, nullptr);
    window.resize(800, 400);
    window.show();

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(root->text(QAccessible::Name), "Vorn UI example");
    ASSERT_EQ(root->childCount(), 3);
    QAccessibleInterface* greet = find_child(root, "example.greet");
    QAccessibleInterface* name = find_child(root, "example.name");
    ASSERT_NE(greet, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(greet->text(QAccessible::Name), "Greet");
    EXPECT_EQ(greet->role(), QAccessible::Button);
    EXPECT_EQ(greet->parent(), root);
    EXPECT_EQ(root->indexOfChild(greet), 2);
    EXPECT_EQ(name->role(), QAccessible::EditableText);
    EXPECT_TRUE(name->state().editable);
    // The greeting label exists only after a greeting, so it is absent from the first tree.
    EXPECT_EQ(find_child(root, "example.greeting"), nullptr);
    EXPECT_EQ(root->focusChild(), nullptr);
    QAccessible::Id greet_id = QAccessible::uniqueId(greet);

    // A reader types into the input, then presses the button.
    ASSERT_NE(name->editableTextInterface(), nullptr);
    // Inserting text through the reader's interface updates the application's state directly.
    name->editableTextInterface()->insertText(0, QString::fromUtf8("Zoë"));
    EXPECT_EQ(app->name(), "Zoë");
    name->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(root->focusChild(), name);
    EXPECT_TRUE(name->state().focused);
    ASSERT_NE(greet->actionInterface(), nullptr);
    EXPECT_EQ(greet->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    greet->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(app->greeting(), "Hello, Zoë!");

    // The rebuilt tree keeps the same objects and shows the new ones.
    QCoreApplication::processEvents();
    ASSERT_EQ(root->childCount(), 4);
    EXPECT_EQ(find_child(root, "example.greet"), greet);
    EXPECT_EQ(QAccessible::uniqueId(greet), greet_id);
    EXPECT_EQ(find_child(root, "example.name")->text(QAccessible::Value), QString::fromUtf8("Zoë"));
    QAccessibleInterface* greeting = find_child(root, "example.greeting");
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->text(QAccessible::Name), QString::fromUtf8("Hello, Zoë!"));
    // A label offers no actions and ignores attempts.
    EXPECT_TRUE(greeting->actionInterface()->actionNames().isEmpty());
    greeting->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// The example program run as users run it.
struct ExampleRun {
    int status;
    QString err;
};

// Runs the built example binary (path from VORN_UI_EXAMPLE) with a private runtime directory,
// waiting up to a minute before killing it.
ExampleRun run_example(const QStringList& args, bool without_display = false,
                       QString display = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Static so the directory outlives every child process and is removed once at exit.
    static QTemporaryDir runtime;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // Removed so a value set where the tests run cannot change what the child draws.
    env.remove("VORN_REDUCED_MOTION");
    if (without_display) {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
    }
    // Forces the X11 path at the given display by removing the Wayland and platform overrides.
    if (!display.isEmpty()) {
        env.insert("DISPLAY", display);
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
    }
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VORN_UI_EXAMPLE), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-1, "timed out"};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

// QRect's right() and bottom() are inclusive, hence <=; pixels brighter than grey 150 count as
// text ink.
int bright_pixels(const QImage& image, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) > 150;
    return n;
}

// Two identical runs must produce byte-identical files; a third renders the "greeted" preview at
// 820 by 360.
TEST(Screenshot, RendersTheExampleOffscreenDeterministically) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.png"), b = dir.filePath("b.png"),
                  greeted = dir.filePath("g.png");
    ASSERT_EQ(run_example({"--screenshot", a}).status, 0);
    ASSERT_EQ(run_example({"--screenshot", b}).status, 0);
    ASSERT_EQ(
        run_example({"--preview", "greeted", "--screenshot", greeted, "--size", "820x360"}).status,
        0);

    QImage image(a);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 400));  // the record's default size
    const Colors& c = Colors::dark();
    EXPECT_EQ(image.pixel(100, 120), rgb(c.danger));
    EXPECT_EQ(image.pixel(int(ExampleApp::kCircleCenter.x), int(ExampleApp::kCircleCenter.y)),
              rgb(c.accent));
    EXPECT_EQ(image.pixel(790, 390), rgb(c.background));
    // The group-opacity layer: one even grey across the overlap.
    EXPECT_EQ(image.pixel(560, 120), image.pixel(620, 120));
    EXPECT_EQ(image.pixel(560, 120), image.pixel(690, 120));
    // White at half opacity over the background lands midway between the background's red and 255.
    EXPECT_NEAR(qRed(image.pixel(560, 120)), (c.background.r + 255) / 2, 2);
    // Unsmoothed image: crisp 20-unit checker cells.
    EXPECT_LT(qGray(image.pixel(715, 85)), 60);
    EXPECT_GT(qGray(image.pixel(735, 85)), 240);
    // Text: the bold title and the button label leave bright pixels.
    EXPECT_GT(bright_pixels(image, QRect(24, 20, 250, 30)), 300);
    EXPECT_GT(bright_pixels(image, QRect(380, 205, 60, 26)), 40);
    // The greeting line is empty until the greeted preview, where it fills with text.
    EXPECT_EQ(bright_pixels(image, QRect(24, 256, 200, 20)), 0);

    QFile fa(a), fb(b);
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    EXPECT_EQ(fa.readAll(), fb.readAll());

    QImage g(greeted);
    EXPECT_EQ(g.size(), QSize(820, 360));
    EXPECT_GT(bright_pixels(g, QRect(24, 256, 200, 20)), 50);  // "Hello, world!"
}

// Each bad start must exit with status 1 and a single line on stderr that contains the expected
// sentence.
TEST(Screenshot, BadStartsEndWithOneSentenceAndStatusOne) {
    QTemporaryDir dir;
    struct Case {
        QStringList args;
        bool without_display;
        const char* says;
        QString display = {};
    };
    const std::vector<Case> cases = {
        {{"--size", "0x5", "--screenshot", dir.filePath("x.png")},
         false,
         "--size must be WIDTHxHEIGHT"},
        {{"--size", "640", "--screenshot", dir.filePath("x.png")},
         false,
         "--size must be WIDTHxHEIGHT"},
        {{"--screenshot"}, false, "--screenshot needs a value"},
        {{"--frobnicate"}, false, "Unknown option --frobnicate"},
        {{"--screenshot", dir.filePath("missing/dir/x.png")},
         false,
         "Could not write the screenshot to "},
        {{}, true, "Example needs a graphical display: set DISPLAY"},
        {{},
         false,
         "Example cannot reach the display :7391: no X server is listening there",
         ":7391"},
    };
    for (const auto& c : cases) {
        ExampleRun r = run_example(c.args, c.without_display, c.display);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_TRUE(r.err.contains(c.says)) << c.says << " / got: " << r.err.toStdString();
        EXPECT_EQ(r.err.trimmed().count('\n'), 0) << r.err.toStdString();
    }
    // No case may leave a screenshot behind, not even one whose arguments were otherwise complete.
    EXPECT_FALSE(QFile::exists(dir.filePath("x.png")));
}

// What the launch did, seen from the application's side.
struct Probe {
    std::string preview;
    bool registered = false;
    bool reduced = false;
    Rect laid_out;
    int documents = 0;
    int opened = 0;
};

// Records the layout rectangle, the reduced-motion flag and each document hand-over.
class ProbeApp final : public app::Application {
  public:
    explicit ProbeApp(Probe& p) : p_(p) {}
    void layout(Rect r) override { p_.laid_out = r; }
    void set_reduced_motion(bool r) override { p_.reduced = r; }
    void on_document(doc::Document&) override { ++p_.documents; }

  private:
    Probe& p_;
};

// opener_fails makes the persistence opener return an error instead of a store, for the
// run-without-a-document case.
launch::LaunchRecord probe_record(Probe& p, bool opener_fails) {
    launch::LaunchRecord record;
    record.application_id = "org.vorn.Probe";
    record.preview_states = {"narrow"};
    record.main_factory = [&p](const app::LaunchContext& c) -> std::unique_ptr<app::Application> {
        p.preview = c.preview;
        return std::make_unique<ProbeApp>(p);
    };
    record.register_actions = [&p](app::App&) { p.registered = true; };
    record.default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{640, 480}; };
    // Static because the FakeStore keeps a reference to the count and may outlive this call.
    static int saves = 0;
    record.persistence_opener =
        [&p,
         opener_fails]() -> std::expected<std::unique_ptr<persist::DocumentStore>, std::string> {
        ++p.opened;
        if (opener_fails) return std::unexpected(std::string("the disk is full"));
        // Descriptor -1 gives the window nothing to watch, so the document never changes after
        // hand-over.
        return std::make_unique<FakeStore>(saves, -1);
    };
    return record;
}

// The argv pointers point into `args`, which lives until run returns; the trailing nullptr ends
// the list as C expects.
int run_with(launch::LaunchRecord record, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return launch::run(std::move(record), int(args.size()), argv.data());
}

TEST(Launch, ScreenshotBuildsTheAppFromTheRecordWithoutTouchingTheDocument) {
    QTemporaryDir dir;
    Probe p;
    std::string path = dir.filePath("shot.png").toStdString();
    ASSERT_EQ(run_with(probe_record(p, false),
                       {"probe", "--preview", "narrow", "--screenshot", path, "--size", "300x200"}),
              0);
    EXPECT_EQ(p.preview, "narrow");
    EXPECT_TRUE(p.registered);
    // Screenshot mode turns on reduced motion and lays out at the requested size without opening
    // persistence.
    EXPECT_TRUE(p.reduced);  // animations settled for a still picture
    EXPECT_EQ(p.laid_out, (Rect{0, 0, 300, 200}));
    EXPECT_EQ(p.opened, 0);
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(300, 200));
}

// A single-shot timer quits the event loop after 300 ms, so run returns 0 in both cases; a failing
// opener still calls once but delivers no document.
TEST(Launch, WindowOpensTheDocumentOrRunsWithoutIt) {
    for (bool fails : {false, true}) {
        Probe p;
        QTimer::singleShot(300, qApp, &QCoreApplication::quit);
        EXPECT_EQ(run_with(probe_record(p, fails), {"probe"}), 0);
        EXPECT_EQ(p.opened, 1);
        EXPECT_EQ(p.documents, fails ? 0 : 1) << fails;
        EXPECT_FALSE(p.reduced);
        EXPECT_EQ(p.laid_out, (Rect{0, 0, 640, 480}));  // the record's default size
    }
}

// Accepts both --preview=narrow and --preview narrow; unrecognised toolkit options like -platform
// are handed on in order.
TEST(LaunchOptions, ParsesBothSpellingsAndLeavesToolkitOptionsToQt) {
    auto o =
        launch::parse_options({"--preview=narrow", "--size", "1280x800", "-platform", "offscreen"});
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->preview, "narrow");
    EXPECT_EQ(o->size, (std::pair{1280, 800}));
    EXPECT_FALSE(o->screenshot.has_value());
    EXPECT_EQ(o->passthrough, (std::vector<std::string>{"-platform", "offscreen"}));
    // Rejected: a width above 16384, a missing side, a negative value, an overflowing number, a
    // trailing x and an uppercase X.
    for (const char* bad :
         {"16385x10", "x10", "10x", "10x10x", "-1x10", "99999999999x1", "10X10"}) {
        EXPECT_FALSE(launch::parse_options({"--size", bad}).has_value()) << bad;
    }
    // An empty value after = counts as missing.
    EXPECT_FALSE(launch::parse_options({"--screenshot="}).has_value());
}

}  // namespace
