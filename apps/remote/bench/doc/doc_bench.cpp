// The connections document at 10,000 profiles: opening it from disk and reconciling memory with
// it, reading it, and upserting one profile into it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "doc/connections.h"
#include "vorn/doc/persist.h"

namespace {

namespace fs = std::filesystem;
using namespace remote;
using vorn_ui::doc::Document;

constexpr int kProfiles = 10'000;

ConnectionProfile nth_profile(int i) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "Machine " + std::to_string(i);
    p.host = "host-" + std::to_string(i) + ".lab.lan";
    p.port = static_cast<std::uint16_t>(22 + i % 3);
    p.user = "admin";
    p.kind = static_cast<ConnectionKind>(i % 4);
    p.group = i % 2 ? "lab" : "prod";
    p.last_used = "2h ago";
    p.favorite = i % 10 == 0;
    return p;
}

// A document grown one profile per change, as a user adding machines over time would.
Document& big_document() {
    static Document doc = [] {
        Document d;
        for (int i = 0; i < kProfiles; ++i) {
            write_profile(d, nth_profile(i));
            d.commit();
        }
        return d;
    }();
    return doc;
}

void write_log(const fs::path& file, const std::vector<vorn_ui::doc::Change>& changes) {
    auto bytes = vorn_ui::persist::log_header();
    for (const auto& c : changes) {
        auto rec = vorn_ui::persist::log_record(vorn_ui::doc::encode_change(c));
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A private folder of logs, made once per run by `fill` and removed at exit.
vorn_ui::persist::Location folder(const char* name,
                                  const std::function<void(const fs::path&)>& fill) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    fs::path root = ::mkdtemp(tmpl.data());
    vorn_ui::persist::Location l{root / "connections", root / "state"};
    fs::create_directories(l.data_dir);
    fill(l.data_dir);
    static std::vector<fs::path> made;
    if (made.empty()) {
        std::atexit([] {
            for (const auto& p : made) fs::remove_all(p);
        });
    }
    made.push_back(root);
    return l;
}

// 10,000 profiles added over time on five devices that sync now and then: five logs whose
// changes depend on one another.
const vorn_ui::persist::Location& five_devices() {
    static vorn_ui::persist::Location loc = folder("remote-doc-bench-5", [](const fs::path& dir) {
        std::vector<Document> devices(5);
        int n = 0;
        while (n < kProfiles) {
            for (Document& d : devices) {
                for (int k = 0; k < 50 && n < kProfiles; ++k) {
                    write_profile(d, nth_profile(n++));
                    d.commit();
                }
            }
            for (Document& d : devices) (void)d.merge(devices[0]);
            for (Document& d : devices) (void)devices[0].merge(d);
        }
        for (Document& d : devices) {
            std::vector<vorn_ui::doc::Change> own;
            for (auto& c : d.get_changes()) {
                if (c.actor == d.actor_id()) own.push_back(std::move(c));
            }
            write_log(dir / (vorn_ui::doc::to_hex(d.actor_id()) + ".log"), own);
        }
    });
    return loc;
}

// Years of use: one profile renamed `renames` times, one change each.
const vorn_ui::persist::Location& long_history(int renames) {
    static std::map<int, vorn_ui::persist::Location> made;
    auto it = made.find(renames);
    if (it != made.end()) return it->second;
    auto loc = folder("remote-doc-bench-long", [renames](const fs::path& dir) {
        Document d;
        ConnectionProfile p = nth_profile(0);
        write_profile(d, p);
        d.commit();
        for (int i = 0; i < renames; ++i) {
            rename_profile(d, p.id, "Machine " + std::to_string(i % 2 ? i : i / 7));
            d.commit();
        }
        write_log(dir / (vorn_ui::doc::to_hex(d.actor_id()) + ".log"), d.get_changes());
    });
    return made.emplace(renames, loc).first->second;
}

// `cold`: every open replays the logs from their first record, as the first start after the logs
// arrived does (no checkpoint yet, or one the logs no longer match). Otherwise the open starts
// from the checkpoint an earlier clean close left, as every later start does.
void open_and_reconcile(benchmark::State& state, const vorn_ui::persist::Location& loc,
                        std::size_t want, bool cold) {
    auto open = [&] { return vorn_ui::persist::Store::open_at(loc, [](std::string_view) {}); };
    fs::remove_all(loc.state_dir);
    if (!cold) open()->reset();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            fs::remove_all(loc.state_dir);
            state.ResumeTiming();
        }
        auto store = open();
        if (!store) {
            state.SkipWithError(store.error().c_str());
            return;
        }
        bool synced = false;
        std::vector<ConnectionProfile> profiles;
        std::string search;
        std::optional<Uuid> selected, session;
        auto out =
            sync_with_document({synced, profiles, search, selected, session}, (*store)->document());
        if (profiles.size() != want) state.SkipWithError("profiles missing");
        benchmark::DoNotOptimize(out);
        // Closing (freeing the document, leaving the clean-close mark) happens at exit, not
        // while the user waits for the list.
        state.PauseTiming();
        store->reset();
        state.ResumeTiming();
    }
    std::uintmax_t bytes = 0;
    for (const auto& f : fs::directory_iterator(loc.data_dir)) bytes += f.file_size();
    state.counters["log_bytes"] = static_cast<double>(bytes);
    if (!cold) {
        state.counters["checkpoint_bytes"] =
            static_cast<double>(fs::file_size(loc.state_dir / "actor-0.checkpoint"));
    }
}

// The 10,000 profiles as one device's log.
const vorn_ui::persist::Location& one_device() {
    static vorn_ui::persist::Location loc = folder("remote-doc-bench-1", [](const fs::path& dir) {
        Document& d = big_document();
        write_log(dir / (vorn_ui::doc::to_hex(d.actor_id()) + ".log"), d.get_changes());
    });
    return loc;
}

// range(0): 1 for a cold open (replaying every log), 0 for a start from the checkpoint.
void BM_OpenAndReconcile10k(benchmark::State& state) {
    open_and_reconcile(state, one_device(), kProfiles, state.range(0) != 0);
}
BENCHMARK(BM_OpenAndReconcile10k)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenAndReconcile10kFromFiveDevices(benchmark::State& state) {
    open_and_reconcile(state, five_devices(), kProfiles, state.range(0) != 0);
}
BENCHMARK(BM_OpenAndReconcile10kFromFiveDevices)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Every rename leaves the replaced characters behind as tombstones that later renames insert in
// front of; the figure at 100,000 renames is the one years of use would reach.
void BM_OpenAndReconcileRenamedNTimes(benchmark::State& state) {
    open_and_reconcile(state, long_history(static_cast<int>(state.range(0))), 1,
                       state.range(1) != 0);
}
BENCHMARK(BM_OpenAndReconcileRenamedNTimes)
    ->ArgNames({"renames", "cold"})
    ->ArgsProduct({{2'500, 20'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Writing the checkpoint, which a clean close does when the document changed (and a start that
// replayed many changes does at once).
void BM_SaveCheckpoint10k(benchmark::State& state) {
    Document& d = big_document();
    for (auto _ : state) benchmark::DoNotOptimize(d.save_checkpoint());
}
BENCHMARK(BM_SaveCheckpoint10k)->Unit(benchmark::kMillisecond);

void BM_LoadProfiles10k(benchmark::State& state) {
    Document& d = big_document();
    for (auto _ : state) benchmark::DoNotOptimize(load_profiles(d));
}
BENCHMARK(BM_LoadProfiles10k)->Unit(benchmark::kMillisecond);

void BM_UpsertOneInto10k(benchmark::State& state) {
    Document& d = big_document();
    const std::vector<ConnectionProfile> all = load_profiles(d);
    std::size_t i = 0;
    for (auto _ : state) {
        // Each iteration edits the name of the next machine in turn, as a user would: one small
        // change each time, without piling every edit onto one text.
        const ConnectionProfile& p = all[i % all.size()];
        bool edited = (i / all.size()) % 2 == 0;
        RemoteAction::UpsertConnection up{
            p.id,   edited ? p.name + " (edited)" : p.name, p.host, p.port, p.user, p.kind, p.auth,
            p.group};
        ++i;
        (void)d.transact([&](Document& doc) { return apply_remote_action(up, doc); });
    }
}
BENCHMARK(BM_UpsertOneInto10k)->Unit(benchmark::kMillisecond);

void BM_UpsertUnchangedInto10k(benchmark::State& state) {
    Document& d = big_document();
    ConnectionProfile p = load_profiles(d)[kProfiles / 3];
    RemoteAction::UpsertConnection up{p.id,   p.name, p.host, p.port,
                                      p.user, p.kind, p.auth, p.group};
    for (auto _ : state) {
        (void)d.transact([&](Document& doc) { return apply_remote_action(up, doc); });
    }
}
BENCHMARK(BM_UpsertUnchangedInto10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
