#include "pinned_peer.h"

#include "ssh/known_hosts.h"

namespace remote::testing {
namespace {

PinnedPeer make(const std::string& key_name) {
    PinnedPeer made;
    auto sshd = Sshd::start();
    if (!sshd) {
        made.error = sshd.error();
        return made;
    }
    made.sshd = std::move(*sshd);
    auto key = made.sshd->add_client_key(key_name, "ed25519");
    if (!key) {
        made.error = key.error();
        return made;
    }
    made.key = *key;
    const auto store_dir = made.sshd->dir() / "store";
    std::filesystem::create_directory(store_dir);
    std::filesystem::permissions(store_dir, std::filesystem::perms::owner_all);
    made.store = store_dir / "known-hosts.json";
    const auto listing =
        run_shell("ssh-keygen -lf " + shell_quote(made.sshd->host_key_pub().string()));
    if (!listing) {
        made.error = listing.error();
        return made;
    }
    const auto from = listing->find("SHA256:");
    const HostKeyIdentity identity{"ssh-ed25519",
                                   listing->substr(from, listing->find(' ', from) - from)};
    if (auto pinned = pin_host_key(made.store, "127.0.0.1", made.sshd->port(), identity); !pinned) {
        made.error = pinned.error();
    }
    return made;
}

}  // namespace

PinnedPeer& pinned_peer(const std::string& key_name) {
    // Built once, on the first call. Later calls get the same peer, and their key_name goes
    // unused.
    static PinnedPeer peer = make(key_name);
    return peer;
}

}  // namespace remote::testing
