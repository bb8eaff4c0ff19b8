// The GTK 3 + WebKitGTK backend, loaded at run time by the program once it is the first instance.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "appshell/backend.hpp"
#include "backend_context.hpp"
#include "gobject_ptr.hpp"
#include "main_loop.hpp"
#include "notification_service.hpp"
#include "support/boundary.hpp"
#include "web_context.hpp"
#include "window.hpp"

namespace appshell::gtk {
namespace {

class GtkBackend final : public backend::Backend {
public:
    std::expected<void, Error> initialize(const backend::BackendOptions& options, backend::AppHost& host) override {
        if (context_.app_host) return std::unexpected(make_error("the GTK backend is initialised already"));
        context_.main_thread.claim();
        // Before gtk_init: the program name becomes the window class the desktop entry matches.
        if (!options.application_id.empty()) g_set_prgname(options.application_id.c_str());
        if (!options.application_name.empty()) g_set_application_name(options.application_name.c_str());

        GError* raw_error = nullptr;
        bool opened = gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (!opened) return std::unexpected(make_error(error ? error->message : "cannot open the display"));

        auto context = make_web_context(options, host);
        if (!context) return std::unexpected(context.error());
        context_.web_context = std::move(*context);
        context_.app_host = &host;
        // A logout or a kill(1) ends the loop as a quit does, so the plugins still save on exit.
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_termination_signal, this);
        return {};
    }

    int run(std::function<void()> on_ready) override {
        if (!accepting_) return exit_code_;
        queue_on_main(std::move(on_ready));
        running_ = true;
        gtk_main();
        running_ = false;
        return exit_code_;
    }

    void quit(int code) override {
        exit_code_ = code;
        accepting_ = false;
        // GTK is not thread-safe: a stray call from another thread stops the loop from within it.
        if (!on_main_thread()) {
            queue_on_main([this] { stop_loop(); });
            return;
        }
        stop_loop();
    }

    bool post(std::function<void()> work) override {
        if (!accepting_) return false;
        queue_on_main(std::move(work));
        return true;
    }

    bool on_main_thread() const override { return context_.main_thread.is_current(); }

    std::expected<std::unique_ptr<backend::NativeWindow>, Error> create_window(const backend::WindowConfig& config,
                                                                               backend::WindowHost& host) override {
        if (!context_.app_host) return std::unexpected(make_error("the GTK backend is not initialised"));
        return std::make_unique<ToplevelWindow>(context_, config, host);
    }

    void set_activation_token(std::string token) override { context_.activation.set(std::move(token)); }

    void open_uri(const std::string& url) override {
        g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, &on_launched, nullptr);
    }

    backend::NotifyFn notification_service(backend::NotificationServiceSettings settings) override {
        return session_notification_service(std::move(settings));
    }

private:
    static void on_launched(GObject*, GAsyncResult* result, gpointer) noexcept {
        GError* raw_error = nullptr;
        // The outcome is nobody's business but the desktop's: a missing handler stays silent.
        g_app_info_launch_default_for_uri_finish(result, &raw_error);
        GErrorPtr error(raw_error);
    }

    static gboolean on_termination_signal(gpointer self) {
        static_cast<GtkBackend*>(self)->quit(0);
        return G_SOURCE_CONTINUE;
    }

    void stop_loop() {
        if (running_) gtk_main_quit();
    }

    BackendContext context_;
    std::atomic<bool> accepting_{true};
    std::atomic<int> exit_code_{0};
    bool running_ = false;  // main thread only
};

}  // namespace
}  // namespace appshell::gtk

extern "C" __attribute__((visibility("default"))) appshell::backend::Backend* appshell_gtk_backend_create() {
    return appshell::guarded(static_cast<appshell::backend::Backend*>(nullptr),
                             [] { return new appshell::gtk::GtkBackend(); });
}

static_assert(std::is_same_v<decltype(&appshell_gtk_backend_create), appshell::backend::BackendEntry>);
