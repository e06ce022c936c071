#pragma once
// The benchmarks' SSH peer: a private sshd with one ed25519 client key and a private host-key
// store that already pins the server's key for 127.0.0.1, fingerprinted by OpenSSH's own tool so
// nothing of ours is trusted blindly. Made once per program; needs root like the sshd fixture.

#include <filesystem>
#include <memory>
#include <string>

#include "sshd_fixture.h"

namespace remote::testing {

struct PinnedPeer {
    std::unique_ptr<Sshd> sshd;
    std::filesystem::path key;    // the client's private key
    std::filesystem::path store;  // the host-key store with the server pinned
    std::string error;            // why the peer could not be made; empty when it could
};

// Starts the peer on first use and keeps it for the rest of the program.
PinnedPeer& pinned_peer(const std::string& key_name);

}  // namespace remote::testing
