#pragma once
// A toplevel GTK window holding one web view: the backend's NativeWindow.

#include <memory>
#include <string>
#include <vector>

#include "appshell/backend.hpp"
#include "backend_context.hpp"

namespace appshell::gtk {

class ToplevelWindow final : public backend::NativeWindow {
public:
    // Builds the window and its web view, not yet shown and with nothing loaded. Main thread.
    ToplevelWindow(BackendContext& context, const backend::WindowConfig& config, backend::WindowHost& host);
    ToplevelWindow(const ToplevelWindow&) = delete;
    ToplevelWindow& operator=(const ToplevelWindow&) = delete;
    // Disconnects from the host and destroys the window if it is still there.
    ~ToplevelWindow() override;

    void start() override;

    std::expected<void, Error> unminimize() override;
    std::expected<void, Error> show() override;
    std::expected<void, Error> set_focus() override;
    std::expected<void, Error> navigate(const std::string& uri) override;
    std::expected<void, Error> request_user_attention(AttentionKind kind) override;
    WindowGeometry geometry() const override;
    void apply_geometry(const WindowGeometry& geometry) override;
    std::vector<MonitorArea> monitors() const override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace appshell::gtk
