// Feeding throughput of the terminal, side by side with libvterm's screen layer on the same
// generated output, in the 4 KiB chunks an SSH channel delivers. Prints MB/s of both and the
// ratio per corpus. Also: the memory a full history takes per cell, and the time a resize takes
// to reflow it.

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vt/terminal.h"

namespace {

// Each of the first three corpora is 24 MiB (25,165,824 bytes) or slightly more. The generators
// stop after the step that crosses this size, and the extra 256 reserved bytes cover that
// overshoot.
constexpr std::size_t kCorpusBytes = 24u << 20;
// At 4,096 bytes, a 24 MiB corpus takes at least 6,144 feed calls.
constexpr std::size_t kChunk = 4096;

// Plain text lines, as from cat or a build log.
std::string ascii_corpus() {
    // Each corpus has its own fixed seed, so it is identical on every run and for both terminals.
    std::mt19937 rng(1);
    std::string out;
    out.reserve(kCorpusBytes + 256);
    while (out.size() < kCorpusBytes) {
        // Lines are 20 to 79 characters long, and about one character in six is a space.
        const std::size_t len = 20 + rng() % 60;
        for (std::size_t i = 0; i < len; ++i) {
            out += (rng() % 6 == 0) ? ' ' : static_cast<char>('a' + rng() % 26);
        }
        out += "\r\n";
    }
    return out;
}

// Colourful full-screen output: short words between SGR changes, cursor positioning and
// erasing, as from ls --color, top or a syntax-highlighting pager.
std::string sgr_corpus() {
    // Covers reset, bold, normal intensity, basic and bright colours, 256-colour, 24-bit and
    // combined parameter lists, plus the empty-parameter reset.
    static const char* const sgr[] = {
        "\x1b[0m",         "\x1b[1m",        "\x1b[22m",
        "\x1b[31m",        "\x1b[1;32m",     "\x1b[94m",
        "\x1b[39m",        "\x1b[38;5;208m", "\x1b[38;2;10;200;30m",
        "\x1b[0;1;36;44m", "\x1b[m",         "\x1b[97;100m",
    };
    std::mt19937 rng(2);
    std::string out;
    out.reserve(kCorpusBytes + 256);
    while (out.size() < kCorpusBytes) {
        // Cases 0 to 3 each come up one time in eight, and the default comes up four times in
        // eight. Half of the steps therefore change SGR, and every step is followed by 2 to 11
        // letters.
        switch (rng() % 8) {
            case 0: {
                // Rows 1–24 and columns 1–80 stay on the 80 × 24 screen both terminals use.
                const auto row = 1 + rng() % 24;
                const auto col = 1 + rng() % 80;
                out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
                break;
            }
            case 1:
                out += "\x1b[K";
                break;
            case 2:
                out += "\x1b[" + std::to_string(1 + rng() % 8) + "C";
                break;
            case 3:
                out += "\r\n";
                break;
            default:
                out += sgr[rng() % std::size(sgr)];
                break;
        }
        const std::size_t len = 2 + rng() % 10;
        for (std::size_t i = 0; i < len; ++i) out += static_cast<char>('a' + rng() % 26);
    }
    return out;
}

// Text in accented Latin and CJK scripts.
std::string utf8_corpus() {
    // Literals are split where a letter follows a hex escape, because C++ would otherwise read
    // that letter as another hex digit of the escape.
    static const char* const words[] = {
        "caf\xc3\xa9",
        "na\xc3\xafve",
        "\xc3\x86r\xc3\xb8sk\xc3\xb8"
        "bing",
        "Stra\xc3\x9f"
        "e",
        "\xc5\x81\xc3\xb3"
        "d\xc5\xba",
        "se\xc3\xb1or",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6",
        "\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88",
        "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",
    };
    std::mt19937 rng(3);
    std::string out;
    out.reserve(kCorpusBytes + 256);
    while (out.size() < kCorpusBytes) {
        std::size_t col = 0;
        // Every word counts as 8 columns whatever its width, so each line holds exactly 8 words
        // (col 0, 8, …, 56).
        while (col < 60) {
            out += words[rng() % std::size(words)];
            out += ' ';
            col += 8;
        }
        out += "\r\n";
    }
    return out;
}

// A full-screen program redrawing on the alternate screen: 100 MiB of cursor moves, colour
// changes and short runs of text at random places.
std::string alt_random_corpus() {
    // This corpus is about four times larger than the others.
    constexpr std::size_t kBytes = 100u << 20;
    std::mt19937 rng(4);
    // The mode switch is written once, so everything after it lands on the alternate screen.
    // BM_Libvterm enables altscreen so that libvterm follows the switch too.
    std::string out = "\x1b[?1049h";
    out.reserve(kBytes + 256);
    while (out.size() < kBytes) {
        out += "\x1b[" + std::to_string(1 + rng() % 24) + ";" + std::to_string(1 + rng() % 80) +
               "H";
        switch (rng() % 3) {
            case 0: out += "\x1b[" + std::to_string(30 + rng() % 8) + "m"; break;
            case 1: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
            default:
                out += "\x1b[" + std::to_string(40 + rng() % 8) + ";" + std::to_string(90 + rng() % 8) +
                       "m";
                break;
        }
        const std::size_t len = 1 + rng() % 16;
        // Printable ASCII from '!' (33) through '~' (126).
        for (std::size_t i = 0; i < len; ++i) out += static_cast<char>('!' + rng() % 94);
    }
    return out;
}

// The function-local static builds all four corpora together on the first call. Benchmarks call
// this before their timed loop, so generation is never timed. which must be 0–3.
const std::string& corpus(int which) {
    static const std::string corpora[] = {ascii_corpus(), sgr_corpus(), utf8_corpus(),
                                          alt_random_corpus()};
    return corpora[which];
}

// Order matches the corpus indexes chosen by DenseRange(0, 3).
const char* const kCorpusNames[] = {"ascii", "sgr", "utf8", "altrand"};

template <typename Sink>
void feed_in_chunks(const std::string& data, Sink&& sink) {
    // The final chunk holds whatever remains, so it is shorter when the size is not a multiple of
    // 4,096.
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        sink(data.data() + at, std::min(kChunk, data.size() - at));
    }
}

void BM_Terminal(benchmark::State& state) {
    const std::string& data = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh terminal each pass starts from a blank screen; its construction and destruction
        // are timed.
        remote::Terminal terminal(80, 24);
        feed_in_chunks(data, [&](const char* p, std::size_t n) {
            terminal.feed({reinterpret_cast<const std::uint8_t*>(p), n});
        });
        // Reading a cell keeps the feeding from being optimised away.
        benchmark::DoNotOptimize(terminal.cell_view(0, 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_Libvterm(benchmark::State& state) {
    const std::string& data = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // libvterm takes rows before columns, unlike Terminal(80, 24).
        VTerm* vt = vterm_new(24, 80);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        feed_in_chunks(data, [&](const char* p, std::size_t n) { vterm_input_write(vt, p, n); });
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
        benchmark::DoNotOptimize(cell);
        // Freed inside the loop, matching the Terminal destroyed at the end of each pass.
        vterm_free(vt);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

// One run per corpus, each repeated for at least one second.
BENCHMARK(BM_Terminal)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Libvterm)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

constexpr std::uint16_t kWideCols = 200;
constexpr std::size_t kHistoryLines = 10000;

// Full 200-column lines of plain text, enough to fill the history and the screen.
std::string full_lines(std::size_t lines) {
    std::mt19937 rng(5);
    std::string out;
    // Each line is 202 bytes: 200 letters plus "\r\n".
    out.reserve(lines * (kWideCols + 2));
    for (std::size_t l = 0; l < lines; ++l) {
        for (std::size_t i = 0; i < kWideCols; ++i) out += static_cast<char>('a' + rng() % 26);
        out += "\r\n";
    }
    return out;
}

// VmRSS is given in KiB. Every other line is skipped up to 1,024 characters, and 0 is returned if
// the key is missing.
std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Heap bytes per history cell of a full 10,000-line x 200-column history of plain text, and
// the growth of the resident set while it was filled.
void BM_ScrollbackMemory(benchmark::State& state) {
    // The 10,060 lines scroll more than 10,000 of them past the 50-row screen, so the history
    // fills.
    const std::string data = full_lines(kHistoryLines + 60);
    double per_cell = 0;
    double rss = 0;
    for (auto _ : state) {
        // Returning freed memory first keeps leftovers of corpus generation out of the baselines.
        malloc_trim(0);
        const std::size_t heap_before = mallinfo2().uordblks;
        const std::size_t rss_before = resident_bytes();
        auto terminal = std::make_unique<remote::Terminal>(kWideCols, 50, kHistoryLines);
        feed_in_chunks(data, [&](const char* p, std::size_t n) {
            terminal->feed({reinterpret_cast<const std::uint8_t*>(p), n});
        });
        // This heap growth includes the visible screen but is divided only by history cells. For
        // example, 16,000,000 bytes / (10,000 × 200) gives 8 bytes per cell.
        const std::size_t heap = mallinfo2().uordblks - heap_before;
        rss = static_cast<double>(resident_bytes() - rss_before);
        per_cell = static_cast<double>(heap) / (static_cast<double>(kHistoryLines) * kWideCols);
        // Confirms that the divisor used above matches the lines actually held.
        if (terminal->scrollback_size() != kHistoryLines) state.SkipWithError("history not full");
        benchmark::DoNotOptimize(terminal);
    }
    state.counters["bytes_per_cell"] = per_cell;
    state.counters["rss_MiB"] = rss / (1 << 20);
}
BENCHMARK(BM_ScrollbackMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One resize of a terminal whose history holds 10,000 full 200-column lines: narrower (every
// line splits in two) or wider after a narrowing (every pair joins again).
void BM_ReflowFullHistory(benchmark::State& state) {
    const std::string data = full_lines(kHistoryLines + 60);
    // Arg 0 narrows from 200 to 150 columns, and Arg 1 widens from 150 to 200.
    const bool widen = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = std::make_unique<remote::Terminal>(kWideCols, 50, kHistoryLines);
        // At 150 columns each 200-letter line wraps into two rows, 150 + 50, which the later
        // widening joins again.
        if (widen) terminal = std::make_unique<remote::Terminal>(150, 50, kHistoryLines);
        feed_in_chunks(data, [&](const char* p, std::size_t n) {
            terminal->feed({reinterpret_cast<const std::uint8_t*>(p), n});
        });
        state.ResumeTiming();
        // Only the resize itself is timed; filling the history and tearing it down are paused.
        terminal->resize(widen ? kWideCols : 150, 50);
        benchmark::DoNotOptimize(terminal->scrollback_size());
        state.PauseTiming();
        terminal.reset();
        state.ResumeTiming();
    }
    state.SetLabel(widen ? "150 to 200 columns" : "200 to 150 columns");
}
BENCHMARK(BM_ReflowFullHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The console report plus, at the end, one line per corpus comparing the two.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // After the normal console output, records each labelled run's bytes_per_second in MB/s. Runs
    // without that counter or without a label are ignored, which leaves only the throughput runs.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end() || run.report_label.empty()) continue;
            // Any labelled throughput run not from BM_Terminal is counted as libvterm's.
            const bool ours = run.benchmark_name().starts_with("BM_Terminal");
            (ours ? ours_ : theirs_)[run.report_label] = it->second.value / 1e6;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %14s %14s %8s\n", "corpus", "remote MB/s", "libvterm MB/s", "ratio");
        // std::map sorts the lines by corpus name. A corpus missing from either side is skipped. A
        // ratio above 1 means ours is faster: 600 MB/s against 200 MB/s prints 3.0x.
        for (const auto& [name, ours] : ours_) {
            const auto it = theirs_.find(name);
            if (it == theirs_.end()) continue;
            std::printf("%-8s %14.1f %14.1f %7.1fx\n", name.c_str(), ours, it->second,
                        ours / it->second);
        }
    }

  private:
    std::map<std::string, double> ours_;
    std::map<std::string, double> theirs_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits with 1 on an unknown flag instead of running anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Replaces the default console reporter so the ratio table is printed at the end.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
