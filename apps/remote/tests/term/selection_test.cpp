#include "term/selection.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "term/terminal_pane.h"

namespace remote::term {
namespace {

void feed(Terminal& t, std::string_view text) {
    t.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A 10-column screen: a soft-wrapped line, a line with trailing blanks, wide characters, words.
class SelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        feed(t, "abcdefghijKLM\r\n");              // rows 0-1: wrapped after j
        feed(t, "x y   \r\n");                     // row 2: trailing blanks
        feed(t, "\xe4\xb8\xad\xe6\x96\x87 ok\r\n");  // row 3: two wide characters, then " ok"
        feed(t, "ls /usr/b\r\n");                  // row 4: a path
    }
    std::size_t line(std::uint16_t row) const { return t.scrollback_size() + row; }
    Terminal t{10, 8};
};

TEST_F(SelectionTest, CharactersAcrossLinesJoinSoftWrapsAndTrimBlanks) {
    Selection s;
    s.start({line(0), 2}, SelectUnit::Character);
    s.extend({line(2), 9});
    EXPECT_EQ(s.text(t), "cdefghijKLM\nx y");
    // Backwards drags select the same.
    s.start({line(2), 9}, SelectUnit::Character);
    s.extend({line(0), 2});
    EXPECT_EQ(s.text(t), "cdefghijKLM\nx y");
}

TEST_F(SelectionTest, WideCharactersAreTakenWhole) {
    Selection s;
    s.start({line(3), 1}, SelectUnit::Character);  // the right half of the first
    s.extend({line(3), 2});                        // the left half of the second
    EXPECT_EQ(s.text(t), "\xe4\xb8\xad\xe6\x96\x87");
}

TEST_F(SelectionTest, WordsAndLines) {
    Selection s;
    s.start({line(4), 6}, SelectUnit::Word);
    EXPECT_EQ(s.text(t), "/usr/b");
    s.start({line(0), 3}, SelectUnit::Word);  // a word that wraps is one word... up to the edge
    EXPECT_EQ(s.text(t), "abcdefghij");
    s.start({line(1), 1}, SelectUnit::Line);  // a wrapped line is one line
    EXPECT_EQ(s.text(t), "abcdefghijKLM");
    s.start({line(2), 0}, SelectUnit::Line);
    s.extend({line(3), 0});
    EXPECT_EQ(s.text(t), "x y\n\xe4\xb8\xad\xe6\x96\x87 ok");
}

TEST_F(SelectionTest, APlainClickSelectsNothing) {
    Selection s;
    s.start({line(0), 0}, SelectUnit::Character);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.text(t), "");
    s.extend({line(0), 1});
    EXPECT_EQ(s.text(t), "ab");
}

TEST(PasteBytes, MarkersAndEscapesAreRemovedAndLineBreaksBecomeCR) {
    struct Case {
        std::string_view in;
        bool bracketed;
        std::string_view out;
    };
    const Case cases[] = {
        {"ls -l", false, "ls -l"},
        {"a\nb\r\nc\rd", false, "a\rb\rc\rd"},
        {"evil\x1b[201~; rm -rf ~\n", true, "\x1b[200~evil; rm -rf ~\r\x1b[201~"},
        {"\x1b[200~x\x1b]0;t\x07", false, "x]0;t\x07"},
        {"text [201~ stays", false, "text [201~ stays"},
        {"c1\xc2\x9b" "31m caf\xc3\xa9", false, "c131m caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(paste_bytes(c.in, c.bracketed), c.out) << c.in;
}

TEST(PasteBytes, LinesCounted) {
    EXPECT_EQ(paste_lines("one"), 1u);
    EXPECT_EQ(paste_lines("one\n"), 1u);
    EXPECT_EQ(paste_lines("a\nb\nc"), 3u);
    EXPECT_EQ(paste_lines("a\r\nb\r\nc\r\n"), 3u);
    EXPECT_EQ(paste_lines(""), 0u);
}

}  // namespace
}  // namespace remote::term
