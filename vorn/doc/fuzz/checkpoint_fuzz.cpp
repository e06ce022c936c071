// Any bytes as a document checkpoint: loading must be bounded and either refuse them or give a
// document that every edit can be made to, and whose own checkpoint loads back to itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vorn/doc/document.h"

namespace {

using namespace vorn_ui::doc;

ActorId actor(std::uint8_t n) {
    ActorId a{};
    a.fill(n);
    return a;
}

// Edits every map and text reachable from the root (a bounded number of them).
void edit_everything(Document& d) {
    std::vector<ObjId> maps{ObjId::root()};
    for (std::size_t i = 0; i < maps.size() && i < 64; ++i) {
        auto keys = d.keys(maps[i]);
        if (!keys) __builtin_trap();
        for (const std::string& k : *keys) {
            auto v = d.get(maps[i], k);
            if (!v || !*v) __builtin_trap();
            const auto* o = std::get_if<ObjectRef>(&**v);
            if (!o) continue;
            if (o->type == ObjType::Map) {
                maps.push_back(o->id);
            } else {
                auto len = d.text_length(o->id);
                if (!len) __builtin_trap();
                if (!d.splice_text(o->id, *len, 0, "z") ||
                    !d.splice_text(o->id, 0, *len / 2, "a")) {
                    __builtin_trap();
                }
                (void)d.text(o->id);
            }
        }
        if (!d.put(maps[i], "fuzzed", std::int64_t{1})) __builtin_trap();
    }
    d.commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Document d(actor(0xAA));
    if (!d.load_checkpoint(std::span(data, size))) {
        // Refused: the document is as empty and usable as before.
        if (!d.keys(ObjId::root()) || !d.keys(ObjId::root())->empty()) __builtin_trap();
        return 0;
    }
    const auto saved = d.save_checkpoint();
    Document again(actor(0xAA));
    if (!again.load_checkpoint(saved) || again.save_checkpoint() != saved) __builtin_trap();
    edit_everything(d);
    // The edits are changes another replica that loaded the same state applies to the same
    // state (its checkpoint, which has one byte form, is the same). The fuzzer learns hashes it
    // sees compared, and a change made within the same millisecond as an earlier run hashes the
    // same: bytes that already hold the edits' change, or a waiting change that depends on it
    // (which the replica applying it then releases), are left out.
    auto edits = d.get_changes();
    for (const Change& c : edits) {
        if (again.has_change(hash_of(encode_change(c)))) return 0;
    }
    const bool applied = again.apply_changes(edits).has_value();
    if (again.pending_changes() != d.pending_changes()) return 0;
    if (!applied || again.save_checkpoint() != d.save_checkpoint()) __builtin_trap();
    return 0;
}
