// In-process costs of the client's own code paths, without a display: the access check of one
// call, the deep-link handler for one return link, and the URL parser. Built with the program's
// code and the VELTO_URL of this build, so the figures are for the site the client would open.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <appshell/acl.hpp>
#include <appshell/app.hpp>
#include <appshell/plugins/deep_link.hpp>
#include <appshell/plugins/notification.hpp>
#include <appshell/plugins/opener.hpp>
#include <appshell/testing.hpp>
#include <velto_start_page.hpp>
#include <weburl/url.hpp>

#include "app_description.hpp"
#include "deep_links.hpp"
#include "linear_shapes.hpp"
#include "pending_sign_in.hpp"
#include "setup.hpp"
#include "site.hpp"
#include "startup.hpp"

namespace {

// Exactly what a sign-in return carries: a token and the 48-digit state the client drew.
const std::string sign_in_state = "00112233445566778899aabbccddeeff0011223344556677";
const std::string return_link =
    "velto://auth?token=eyJhbGciOiJIUzI1NiJ9.c2lnbmVkLWluLXVzZXI.dGhlLXNpZ25hdHVyZQ&state=" + sign_in_state;

std::string site_base_text() { return velto_desktop::site_base(velto_desktop::site_url()); }

// The program on the headless backend, as its unit tests run it: set-up has run, window "main"
// exists, and the opener and the notification service only count.
class Program {
public:
    Program() {
        velto_desktop::Seams seams;
        seams.backend = headless.factory();
        seams.launcher = [this](const std::string&) { ++opened; };
        seams.notifications = [this](const appshell::plugins::Notification&) { ++shown; };
        seams.arguments = std::vector<std::string>{};
        seams.runtime_dir = folder.path;
        seams.window_state_file = folder.path / "window-state.json";
        auto built = velto_desktop::make_builder(std::move(seams))
                         .build(velto_desktop::build_app_context(velto_desktop::make_embedded_assets()));
        if (!built) throw std::runtime_error(built.error().message);
        app.emplace(std::move(*built));
        headless.start(*app);
        // The start page has found the site and left for it, so links open their pages at once.
        headless.load_committed("main", site_base_text() + "/app");
        headless.run_posted();
    }
    ~Program() { appshell::testing::shutdown(*app); }

    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder;
    appshell::testing::Headless headless;
    std::optional<appshell::App> app;
    int opened = 0, shown = 0;
};

// The check a call from the site's /app page in window "main" goes through, with the one grant
// set-up adds at run time.
void access_check_site_page(benchmark::State& state) {
    appshell::RuntimeAuthority authority(velto_desktop::app_permission_manifest());
    if (!authority.add_capability(velto_desktop::site_capability(site_base_text())))
        return state.SkipWithError("the site capability was refused");
    auto page = weburl::Url::parse(site_base_text() + "/app");
    appshell::Caller caller{"main", *page, false};
    if (!authority.resolve("notification_permission", caller)) return state.SkipWithError("the site page was refused");
    for (auto _ : state) benchmark::DoNotOptimize(authority.resolve("notification_permission", caller));
}
BENCHMARK(access_check_site_page);

// Everything the layer does for one page call once WebKit has handed the message over: the
// message read, the key compared, the page URL parsed, the access check, the handler, the answer.
// The whole-process bridge figure is this plus WebKit's own cost of carrying the call.
void bridge_call_native_side(benchmark::State& state) {
    Program program;
    std::string page = site_base_text() + "/app";
    if (program.headless.invoke("main", page, "notification_permission").value != "granted")
        return state.SkipWithError("the call was not granted");
    std::string message = program.headless.invoke_key("main") + "\n" +
                          appshell::Json{{"cmd", "notification_permission"}, {"args", appshell::Json::object()}}.dump();
    for (auto _ : state) benchmark::DoNotOptimize(program.headless.page_message("main", page, message));
}
BENCHMARK(bridge_call_native_side);

// The event a hand-over carrying one return link becomes, with a sign-in pending, as the
// listener sees it on the main thread: payload read, link parsed, state compared, completion
// URL built, navigate and focus carried out (recorded by the headless backend).
void deep_link_return_link(benchmark::State& state) {
    Program program;
    const appshell::Event event{1, appshell::Json::array({return_link}).dump()};
    auto& pending = program.app->state<velto_desktop::PendingSignIn>();
    pending.replace(sign_in_state);
    velto_desktop::deep_link_listener(*program.app, event);
    if (program.headless.operations().size() < 2) return state.SkipWithError("the return link was not taken");
    std::size_t count = 0;
    for (auto _ : state) {
        pending.replace(sign_in_state);
        velto_desktop::deep_link_listener(*program.app, event);
        // The headless backend keeps every operation; emptied now and then so it does not grow.
        if (++count % 1024 == 0) program.headless.clear_operations();
    }
}
BENCHMARK(deep_link_return_link);

void url_parse_site(benchmark::State& state) {
    const std::string text(velto_desktop::DEFAULT_SITE_URL);
    for (auto _ : state) benchmark::DoNotOptimize(weburl::Url::parse(text));
}
BENCHMARK(url_parse_site);

void url_parse_return_link(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(weburl::Url::parse(return_link));
}
BENCHMARK(url_parse_return_link);

// The long inputs of the parser's linearity test, each at 100 KB and 1 MB (and the serialization
// parsed again), with the fitted complexity: the figure the unit test leaves out, since it counts
// work rather than timing it.
void url_parse_scaling(benchmark::State& state) {
    const auto& shape = weburl_test::linear_shapes[state.range(0)];
    const std::string input = shape.make(static_cast<std::size_t>(state.range(1)));
    state.SetLabel(shape.name);
    for (auto _ : state) {
        auto url = weburl::Url::parse(input);
        if (url) benchmark::DoNotOptimize(weburl::Url::parse(url->href()));
    }
    state.SetComplexityN(state.range(1));
}
BENCHMARK(url_parse_scaling)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(weburl_test::linear_shapes) - 1, 1),
                   {100 * 1024, 1024 * 1024}});

}  // namespace

// The rate of the time-stamp counter, which the dynamic loader's statistics count in: bench/run
// turns a launch's loader cycles into milliseconds with it.
double tsc_hz() {
#if defined(__x86_64__)
    auto start = std::chrono::steady_clock::now();
    auto first = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto cycles = __rdtsc() - first;
    return static_cast<double>(cycles) /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#else
    return 0;
#endif
}

int main(int argc, char** argv) {
    benchmark::AddCustomContext("tsc_hz", std::to_string(tsc_hz()));
    // Carried in the report's context, so bench/run reads the start page's size from the build.
    benchmark::AddCustomContext("start_page_brotli_bytes", std::to_string(velto_desktop::assets::index_html_br_size));
    benchmark::AddCustomContext("start_page_bytes", std::to_string(velto_desktop::assets::index_html_br_original_size));
    benchmark::AddCustomContext("site", std::string(velto_desktop::DEFAULT_SITE_URL));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
