// The window's handling of bytes that others choose: a program's title and screen (selection
// text over it), and pasted text. The title shown never holds a control character or broken
// UTF-8; pasted text never carries an ESC except the bracket's own markers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "term/selection.h"
#include "term/terminal_pane.h"

namespace {

void check_title(const std::string& title) {
    for (std::size_t i = 0; i < title.size();) {
        const auto b = static_cast<unsigned char>(title[i]);
        if (b < 0x20 || b == 0x7F) std::abort();
        const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (b >= 0x80 && b < 0xC0) std::abort();  // a sequence must start here
        if (i + n > title.size()) std::abort();
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(title[i + 1]) < 0xA0) std::abort();
        i += n;
    }
}

void check_paste(std::string_view text, bool bracketed) {
    const std::string out = remote::term::paste_bytes(text, bracketed);
    std::string_view body = out;
    if (bracketed) {
        if (!body.starts_with("\x1b[200~") || !body.ends_with("\x1b[201~")) std::abort();
        body = body.substr(6, body.size() - 12);
    }
    if (body.find('\x1b') != std::string_view::npos) std::abort();
    if (body.find('\n') != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
    check_paste(text, (data[0] & 1) != 0);
    check_title(remote::term::display_title(text));

    remote::Terminal terminal(12, 4, 50);
    terminal.feed(std::span(data + 4, size - 4));
    check_title(remote::term::display_title(terminal.title()));
    remote::term::Selection selection;
    const std::size_t lines = remote::term::buffer_lines(terminal);
    selection.start({data[1] % (lines + 2), static_cast<std::uint16_t>(data[2] % 14)},
                    static_cast<remote::term::SelectUnit>(data[0] % 3));
    selection.extend({data[3] % (lines + 2), static_cast<std::uint16_t>(data[1] % 14)});
    (void)selection.text(terminal);
    return 0;
}
