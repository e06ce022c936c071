#pragma once
// The resources and actions the application publishes to other clients (assistants, automation),
// rebuilt from the connections document and the application state on every call. UI thread only.

#include <vector>

#include "app/remote_app.h"
#include "vorn/actions/resource.h"
#include "vorn/doc/document.h"

namespace remote {

// The one root resource "remote.connections": a connection resource per profile of `document`
// in its order, then the session resource while a session of a listed profile is open. Without
// a document (nothing opened yet) the in-memory list stands in for it.
[[nodiscard]] std::vector<vorn_actions::Resource> build_catalogue(
    const RemoteApp& app, const vorn_ui::doc::Document* document);

}  // namespace remote
