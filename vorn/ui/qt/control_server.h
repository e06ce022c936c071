#pragma once
// Serves an application's local control endpoint from the window's event loop: listing its
// resources, invoking actions (document edits through the registered handlers, operations through
// the application's operation hooks) and following background operations by token.
// UI thread only; nothing here ever blocks the event loop.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "vorn/actions/endpoint.h"

namespace vorn_ui::qt {

class AppWindow;

class ControlServer final : public QObject {
    Q_OBJECT

  public:
    // Serves $XDG_RUNTIME_DIR/vorn/{name}/control.sock for `window`. When the endpoint cannot be
    // opened (no runtime directory, an unsafe one, another instance serving), says why on stderr
    // once and returns nullptr: the window runs on without it.
    static std::unique_ptr<ControlServer> start(std::string_view name, std::string display_name,
                                                AppWindow& window);
    ~ControlServer() override;

  private:
    ControlServer(std::unique_ptr<vorn_actions::endpoint::ControlEndpoint> endpoint,
                  std::unique_ptr<vorn_actions::endpoint::ControlHost> host);
    void serve();
    void watch();

    std::unique_ptr<vorn_actions::endpoint::ControlEndpoint> endpoint_;
    std::unique_ptr<vorn_actions::endpoint::ControlHost> host_;
    std::map<int, std::unique_ptr<QSocketNotifier>> readers_;
    std::map<int, std::unique_ptr<QSocketNotifier>> writers_;
    QTimer tick_;
    bool serving_ = false;
    bool again_ = false;
};

}  // namespace vorn_ui::qt
