// Arbitrary remote output in arbitrary chunkings, with resizes between chunks. The first byte
// picks the terminal size and the next four the chunk lengths (cycled), so the fuzzer learns to
// cut sequences and UTF-8 characters anywhere; a chunk length with its top bit set also resizes
// the terminal before that chunk. Afterwards the screen must keep its shape, the cursor stay on
// it, every cell be readable, and the replies stay within a small constant per input byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "vt/terminal.h"

namespace {

struct Size {
    std::uint16_t cols;
    std::uint16_t rows;
};
constexpr Size kSizes[] = {{80, 24}, {1, 1}, {0, 0}, {3, 2}, {132, 5}, {8, 40}, {80, 1}, {2, 80}};

// The longest reply is a colour report of about 30 bytes for a 4-byte query.
constexpr std::size_t kReplyBytesPerInputByte = 8;

void check(const remote::Terminal& t, std::uint16_t cols, std::uint16_t rows) {
    const remote::CursorState c = t.cursor();
    bool ok = t.cols() == cols && t.rows() == rows && c.row < rows && c.col < cols;
    for (std::uint16_t r = 0; ok && r < rows; ++r) {
        for (std::uint16_t col = 0; col < cols; ++col) {
            const remote::CellView v = t.cell_view(r, col);
            // a right half always follows a left half, and a left half has its right half
            if (v.width == 0) ok = ok && col > 0 && t.cell_view(r, col - 1).width == 2;
            if (v.width == 2) ok = ok && col + 1 < cols && t.cell_view(r, col + 1).width == 0;
            ok = ok && (v.width == 0) == v.text.empty();
        }
    }
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    Size dims = kSizes[data[0] % std::size(kSizes)];
    const std::uint8_t* chunks = data + 1;
    data += 5;
    size -= 5;
    remote::Terminal terminal(dims.cols, dims.rows, 50);
    std::size_t replies = 0;
    for (std::size_t at = 0, i = 0; at < size; ++i) {
        const std::uint8_t code = chunks[i % 4];
        if ((code & 0x80) != 0 && at + 1 < size) {
            dims = kSizes[data[at] % std::size(kSizes)];
            terminal.resize(dims.cols, dims.rows);
        }
        const std::size_t len = code & 0x7F;
        // 0 means "the rest", so one-chunk inputs stay reachable
        const std::size_t want = len == 0 ? size : len;
        const std::size_t n = want < size - at ? want : size - at;
        terminal.feed({data + at, n});
        replies += terminal.take_replies().size();
        at += n;
        check(terminal, dims.cols < 1 ? 1 : dims.cols, dims.rows < 1 ? 1 : dims.rows);
    }
    if (replies > kReplyBytesPerInputByte * size) std::abort();
    return 0;
}
