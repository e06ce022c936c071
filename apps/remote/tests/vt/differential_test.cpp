// What real programs wrote to an 80 x 24 xterm-256color pseudo-terminal (recorded by
// record/record-fixtures) is replayed into the terminal and into libvterm's screen layer, with
// the same resizes at the same offsets; at every checkpoint both must show the same characters
// (wide and combining included), cursor, colours and attributes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vt/terminal.h"
#include "vterm_reference.h"

namespace remote {
namespace {

using vt_testing::Skip;

// Where libvterm 0.1.4 and xterm's documentation (ctlseqs, and the DEC manuals it follows)
// disagree. The documentation wins, so exactly these comparisons are skipped: everywhere, or at
// the one checkpoint named.
struct KnownDifference {
    Skip skip;
    const char* program;     // nullptr: every recording
    const char* checkpoint;  // nullptr: every checkpoint
    const char* libvterm;
    const char* xterm;
};
constexpr KnownDifference kKnownDifferences[] = {
    {Skip::Faint, nullptr, nullptr, "drops SGR 2: its screen cells have no faint attribute",
     "SGR 2 is Faint, decreased intensity; SGR 22 ends it together with bold"},
    {Skip::Invisible, nullptr, nullptr, "ignores SGR 8",
     "SGR 8 is Invisible (hidden); SGR 28 makes it visible again"},
    {Skip::ErasedCellPen, nullptr, nullptr,
     "erasing (ED, EL, ECH, scrolled-in lines) copies the whole pen, underline and reverse "
     "included, into the erased cells",
     "erased cells take the pen's colours and none of its other attributes (back colour erase, "
     "the bce capability of xterm-256color); their background is still compared"},
    {Skip::Cursor, "nano", "quit",
     "keeps one saved cursor for both screens, and restoring it (DECRC, leaving 1049) also "
     "restores the cursor's visibility: nano's ESC 7 on the alternate screen replaces what 1049 "
     "saved, so leaving puts the cursor on row 4, hidden",
     "each screen buffer has its own saved cursor; DECSC saves position, rendition, character "
     "sets, wrap flag and origin mode, not the cursor's visibility: row 0, visible"},
};

std::vector<Skip> skips_at(std::string_view program, std::string_view checkpoint) {
    std::vector<Skip> out;
    for (const KnownDifference& d : kKnownDifferences) {
        if ((d.program == nullptr || d.program == program) &&
            (d.checkpoint == nullptr || d.checkpoint == checkpoint)) {
            out.push_back(d.skip);
        }
    }
    return out;
}

struct Event {
    enum Kind { Mark, Resize } kind;
    std::size_t offset;
    std::string label;
    std::uint16_t cols = 0, rows = 0;
};

struct Recording {
    std::vector<std::uint8_t> bytes;
    std::uint16_t cols = 0, rows = 0;
    std::vector<Event> events;
};

std::filesystem::path fixture_dir() {
    const char* root = std::getenv("REMOTE_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "apps/remote/tests/vt/fixtures";
}

// NAME.out holds the bytes, NAME.events the size line, checkpoints and resizes (see the
// recording script's header).
::testing::AssertionResult load(const std::string& name, Recording& rec) {
    const auto dir = fixture_dir();
    std::ifstream out(dir / (name + ".out"), std::ios::binary);
    std::ifstream events(dir / (name + ".events"));
    if (!out || !events) {
        return ::testing::AssertionFailure() << "fixture " << name << " is missing in " << dir;
    }
    rec.bytes.assign(std::istreambuf_iterator<char>(out), {});
    std::string line;
    std::size_t last = 0;
    while (std::getline(events, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "size") {
            in >> rec.cols >> rec.rows;
            continue;
        }
        Event e{};
        in >> e.offset;
        if (kind == "mark") {
            e.kind = Event::Mark;
            in >> e.label;
        } else if (kind == "resize") {
            e.kind = Event::Resize;
            in >> e.cols >> e.rows;
            e.label = "resize to " + std::to_string(e.cols) + "x" + std::to_string(e.rows);
        } else {
            return ::testing::AssertionFailure() << name << ".events: unknown line: " << line;
        }
        if (!in || e.offset < last || e.offset > rec.bytes.size()) {
            return ::testing::AssertionFailure() << name << ".events: bad line: " << line;
        }
        last = e.offset;
        rec.events.push_back(e);
    }
    if (rec.cols == 0 || rec.rows == 0 || rec.events.empty()) {
        return ::testing::AssertionFailure() << name << ".events has no size or no checkpoints";
    }
    return ::testing::AssertionSuccess();
}

class Recorded : public ::testing::TestWithParam<const char*> {};

TEST_P(Recorded, MatchesLibvtermAtEveryCheckpoint) {
    Recording rec;
    ASSERT_TRUE(load(GetParam(), rec));

    // The terminal gets the stream in odd-sized chunks, so sequences and UTF-8 characters are cut
    // anywhere: 509-byte chunks mostly keep a sequence whole, 7-byte chunks rarely do, and the two
    // take different paths through the parser. libvterm gets each stretch whole.
    for (const std::size_t chunk : {std::size_t{509}, std::size_t{7}}) {
        Terminal ours(rec.cols, rec.rows);
        vt_testing::VtermReference reference(rec.cols, rec.rows);
        std::size_t at = 0;
        int checkpoints = 0;
        for (const Event& e : rec.events) {
            const std::span<const std::uint8_t> stretch(rec.bytes.data() + at, e.offset - at);
            for (std::size_t i = 0; i < stretch.size(); i += chunk) {
                ours.feed(stretch.subspan(i, std::min(chunk, stretch.size() - i)));
                (void)ours.take_replies();
            }
            reference.feed(stretch);
            at = e.offset;
            if (e.kind == Event::Resize) {
                ours.resize(e.cols, e.rows);
                reference.resize(e.cols, e.rows);
                continue;
            }
            ++checkpoints;
            const std::string diff =
                vt_testing::compare_screens(ours, reference, skips_at(GetParam(), e.label));
            EXPECT_TRUE(diff.empty())
                << GetParam() << " in " << chunk << "-byte chunks, at checkpoint \"" << e.label
                << "\" (byte " << e.offset << " of " << rec.bytes.size() << "): " << diff;
        }
        EXPECT_GT(checkpoints, 0);
    }
}

// The comparison itself: each kind of difference is reported, agreement is not, and a skip
// hides exactly what it names.
TEST(Comparison, ReportsEachKindOfDifferenceAndOnlyThose) {
    struct Case {
        std::string_view ours, reference, report;
        std::vector<Skip> skips = {};
    };
    const Case cases[] = {
        {"x\x1b[1;31mhello\x1b[0m \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81",
         "x\x1b[1;31mhello\x1b[0m \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81", ""},
        {"a", "b", "(character)"},
        {"\x1b[41mx", "x", "(background)"},
        {"\x1b[32mx", "x", "(foreground)"},
        {"\x1b[1mx", "x", "(bold)"},
        {"\x1b[3mx", "x", "(italic)"},
        {"\x1b[7mx", "x", "(reverse)"},
        {"\x1b[9mx", "x", "(strike)"},
        {"\x1b[4mx", "\x1b[21mx", "(underline)"},
        {"\x1b[2mx", "x", "(faint)"},
        {"\x1b[2mx", "x", "", {Skip::Faint}},
        {"\x1b[2mx", "\x1b[1mx", "(bold)", {Skip::Faint}},
        {"x\x1b[3;5H", "x", "cursor:"},
        {"\x1b[?25l", "", "cursor:"},
        {"x\x1b[3;5H", "x", "", {Skip::Cursor}},
        {"\x1b[?1049h", "", "screen in use"},
        {"\x1b[?5h", "", "reverse video"},
    };
    for (const Case& c : cases) {
        Terminal ours(20, 4);
        vt_testing::VtermReference reference(20, 4);
        ours.feed({reinterpret_cast<const std::uint8_t*>(c.ours.data()), c.ours.size()});
        reference.feed(
            {reinterpret_cast<const std::uint8_t*>(c.reference.data()), c.reference.size()});
        const std::string diff = vt_testing::compare_screens(ours, reference, c.skips);
        if (c.report.empty()) {
            EXPECT_EQ(diff, "") << "ours " << c.ours << ", reference " << c.reference;
        } else {
            EXPECT_NE(diff.find(c.report), std::string::npos)
                << "ours " << c.ours << ", reference " << c.reference << ": " << diff;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Recorded,
                         ::testing::Values("shell", "vim", "nano", "less", "man", "htop", "tmux",
                                           "mc"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace remote
