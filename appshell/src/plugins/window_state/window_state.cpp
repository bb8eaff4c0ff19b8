#include "appshell/plugins/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

#include "appshell/app.hpp"
#include "state_file.hpp"
#include "state_store.hpp"
#include "support/boundary.hpp"

namespace appshell::plugins {
namespace {

// A person drags a window back by its title bar, so a strip of that bar at least this big must lie on
// one monitor. The strip is measured from the frame's top edge, where the saved position points.
constexpr long long title_bar_height = 32;
constexpr long long grab_width = 64;
constexpr long long grab_height = 16;

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool title_bar_on_a_monitor(int x, int y, int width, const std::vector<MonitorArea>& monitors) {
    // 64-bit: monitor rectangles come from the window system and are not bounded like saved values.
    for (const auto& m : monitors) {
        long long left = std::max<long long>(x, m.x);
        long long right = std::min<long long>(0LL + x + width, 0LL + m.x + m.width);
        long long top = std::max<long long>(y, m.y);
        long long bottom = std::min<long long>(0LL + y + title_bar_height, 0LL + m.y + m.height);
        if (right - left >= std::min<long long>(grab_width, width) && bottom - top >= grab_height) return true;
    }
    return false;
}

int at_least(int value, double minimum) {
    if (!(minimum > 0)) return value;  // also NaN
    return std::max(value, static_cast<int>(std::ceil(std::min<double>(minimum, window_state_max_extent))));
}

// What to apply to a window that is about to be shown for the first time, or nothing. Properties the
// flags leave out keep the window's own values; the position is only set when it is on a monitor.
std::optional<WindowGeometry> restored_geometry(const Window& window, const WindowGeometry& saved,
                                                std::uint32_t flags) {
    if ((flags & state_all) == 0) return std::nullopt;
    WindowGeometry target = window.geometry();
    target.has_position = false;
    // Not the window's own value: before its first show it may report itself hidden, yet it is about
    // to be shown, and handing that back could keep it hidden.
    target.visible = true;
    const auto monitors = window.monitors();

    if (flags & state_size) {
        target.width = saved.width;
        target.height = saved.height;
        // Bigger than every monitor helps nobody; the window system would cut it anyway, badly.
        if (!monitors.empty()) {
            auto widest = std::max_element(monitors.begin(), monitors.end(),
                                           [](auto& a, auto& b) { return a.width < b.width; });
            auto tallest = std::max_element(monitors.begin(), monitors.end(),
                                            [](auto& a, auto& b) { return a.height < b.height; });
            if (widest->width > 0) target.width = std::min(target.width, widest->width);
            if (tallest->height > 0) target.height = std::min(target.height, tallest->height);
        }
        if (auto minimum = window.min_inner_size()) {
            target.width = at_least(target.width, minimum->width);
            target.height = at_least(target.height, minimum->height);
        }
    }
    // No monitors known means no way to tell whether the position can be seen; the window
    // system's own placement is the safe choice then.
    if ((flags & state_position) && saved.has_position &&
        title_bar_on_a_monitor(saved.x, saved.y, target.width, monitors)) {
        target.x = saved.x;
        target.y = saved.y;
        target.has_position = true;
    }
    if (flags & state_maximized) target.maximized = saved.maximized;
    // Never restored hidden, whatever was saved: a window that starts invisible is an application
    // that seems not to start, with nothing on screen to bring it back by.
    if (flags & state_decorations) target.decorated = saved.decorated;
    if (flags & state_fullscreen) target.fullscreen = saved.fullscreen;
    return target;
}

class WindowStatePlugin final : public Plugin {
public:
    explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}

    std::string_view name() const override { return "window-state"; }

    std::expected<void, Error> initialize(App& app, const Json&) override {
        // Without an identifier the folder would be the shared config root, which is not ours.
        if (app.config().identifier.empty()) return {};
        file_ = app.config_dir() / options_.filename;
        if (auto text = read_window_state_file(file_)) read_at_start_ = parse_window_state(*text);
        return {};
    }

    // The hooks run inside toolkit callbacks; a window state is never worth ending the program for.
    void on_window_created(const Window& window) override {
        guarded([&] {
            const auto& label = window.label();
            open_.insert(label);
            if (contains(options_.skip_initial_state, label)) return;
            auto saved = latest(label);
            if (!saved) return;
            if (auto target = restored_geometry(window, *saved, options_.flags)) window.apply_geometry(*target);
        });
    }

    void on_window_closing(const Window& window) override {
        guarded([&] {
            open_.erase(window.label());
            if (remember(window)) write();
        });
    }

    void on_exit(App& app) override {
        guarded([&] {
            bool changed = false;
            for (const auto& label : open_) {
                if (auto window = app.window(label)) changed = remember(*window) || changed;
            }
            open_.clear();
            if (changed) write();
        });
    }

private:
    std::optional<WindowGeometry> latest(const std::string& label) const {
        if (auto found = saved_.find(label); found != saved_.end()) return found->second;
        if (auto found = read_at_start_.find(label); found != read_at_start_.end()) return found->second;
        return std::nullopt;
    }

    bool remember(const Window& window) {
        const auto& label = window.label();
        if (file_.empty() || contains(options_.denylist, label)) return false;
        WindowGeometry now = window.geometry();
        if (!now.has_position) {
            // Where the window system hides positions (Wayland), 0,0 is not where the window was;
            // the last real position is still the best guess for a window system that has them.
            auto before = latest(label);
            if (before && before->has_position) {
                now.x = before->x;
                now.y = before->y;
                now.has_position = true;
            } else {
                now.x = now.y = 0;
            }
        }
        // A window that reports no usable geometry (not yet mapped, say) keeps its last good entry.
        if (!window_state_in_bounds(now)) return false;
        saved_[label] = now;
        return true;
    }

    // Another window's entry may have been written since the start (by a window of an earlier
    // instance that was still closing, or by hand), so the file is read again: what it holds now
    // wins over what it held at the start, and what this run saved wins over both. A file that has
    // become unreadable in the meantime loses nothing that was read at the start.
    void write() {
        auto merged = read_at_start_;
        if (auto text = read_window_state_file(file_)) {
            for (auto& [label, geometry] : parse_window_state(*text)) merged[label] = geometry;
        }
        for (const auto& [label, geometry] : saved_) merged[label] = geometry;
        // A failure (read-only folder, a folder in the file's place) leaves the old file; nothing
        // would be gained by telling anyone while a window closes.
        (void)replace_window_state_file(file_, serialize_window_state(merged));
    }

    WindowStateOptions options_;
    std::filesystem::path file_;  // empty: nowhere to keep state
    std::map<std::string, WindowGeometry> read_at_start_;
    std::map<std::string, WindowGeometry> saved_;
    std::set<std::string> open_;
};

}  // namespace

std::unique_ptr<Plugin> window_state(WindowStateOptions options) {
    return std::make_unique<WindowStatePlugin>(std::move(options));
}

}  // namespace appshell::plugins
