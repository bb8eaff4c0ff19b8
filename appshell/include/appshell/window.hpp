#pragma once
// Windows with one web view, and the operations the program asks of them.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appshell/error.hpp"

namespace weburl {
class Url;
}

namespace appshell {

class App;
class Window;
namespace detail {
struct WindowCore;
}

enum class MediaKind { microphone, camera, other };
// ask_user: the layer shows its own prompt naming the page's origin.
enum class MediaAnswer { grant, deny, ask_user };
// allow: the web view opens a window of its own. The layer never hands it a window of the program's.
enum class NewWindowAnswer { allow, deny };
enum class AttentionKind { informational, critical };

// What a page asked of a new window; sizes and position are in logical units.
struct WindowFeatures {
    std::optional<int> x, y, width, height;
};

// Who started a navigation of the main frame or a request for a new window, as far as the layer
// can tell before anything of it is sent.
struct Initiator {
    // A person's click or key press started it, not a script on its own.
    bool user_gesture = false;
    // A frame inside the page started it (another origin's frame setting top.location or following
    // a target=_top link), or the layer could not trace it to the page itself or to the program.
    bool frame = false;
};

struct Size {
    double width = 0, height = 0;
};

// How a window is created. Callbacks are called on the main thread, one at a time, while the web
// view waits for the answer; they are owned by the window and released with its web view.
struct WindowSettings {
    std::string label;
    // A path of the embedded content ("index.html") or an absolute URL.
    std::string url;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    // Run at document start in the main frame only, in this order, after the layer's own bridge.
    std::vector<std::string> init_scripts;
    // Every navigation of the main frame, asked before its request is sent (a script's, a link's, a
    // form's, a redirect's, the program's own); true lets it load. A frame's navigations inside
    // itself load in the frame and are not asked.
    std::function<bool(const weburl::Url&, const Initiator&)> on_navigation;
    // A page of the window, or a frame in it, asked for a new window.
    std::function<NewWindowAnswer(const weburl::Url&, const WindowFeatures&, const Initiator&)> on_new_window;
    std::function<MediaAnswer(const Window&, MediaKind)> on_media_request;
    // The main frame has begun a load (where to is not known yet), and a load has committed to the
    // page at `url`. Unlike the callbacks above, called from the main loop once the web view's
    // event is over, never inside it, so they may navigate the window.
    std::function<void()> on_load_started;
    std::function<void(const weburl::Url&)> on_load_committed;
};

// Geometry that the window-state plugin keeps, in logical units: the position of the outer frame
// and the inner size. While the window is maximised or full screen they are its normal geometry,
// the one it returns to.
struct WindowGeometry {
    int x = 0, y = 0;
    bool has_position = false;  // false where the window system does not report positions
    int width = 0, height = 0;
    bool maximized = false, fullscreen = false, visible = true, decorated = true;
};

struct MonitorArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// A handle of a window; copies refer to the same window. Operations may be called from any thread:
// on the main thread they take effect at once; from another thread they are posted to the main loop
// in call order and succeed without waiting. An error means the window is gone or the loop no
// longer takes work.
class Window {
public:
    const std::string& label() const;

    std::expected<void, Error> unminimize() const;
    std::expected<void, Error> show() const;
    std::expected<void, Error> set_focus() const;
    std::expected<void, Error> navigate(const weburl::Url& url) const;
    // Informational: the window is marked until it gains focus. Critical is the same on X11.
    std::expected<void, Error> request_user_attention(AttentionKind kind) const;

    // Main thread only; for the window-state plugin.
    WindowGeometry geometry() const;
    void apply_geometry(const WindowGeometry& geometry) const;
    std::optional<Size> min_inner_size() const;
    std::vector<MonitorArea> monitors() const;

    explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
    const std::shared_ptr<detail::WindowCore>& core() const { return core_; }
    bool operator==(const Window& other) const { return core_ == other.core_; }

private:
    std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace appshell
