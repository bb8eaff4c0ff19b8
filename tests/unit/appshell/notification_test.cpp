/*
 * Tests the notification plugin against a real D-Bus message bus. Each test starts a private
 * dbus-daemon (PrivateBus) and points DBUS_SESSION_BUS_ADDRESS at it through ScopedEnv. Where the
 * test needs one, a Recorder thread takes the name org.freedesktop.Notifications and records every
 * Notify call under a mutex. NotifyingApp builds an application with the plugin and appends each
 * delivery's outcome as it settles. The main thread moves the plugin along by spinning the default
 * main context with spin_until, while the Recorder dispatches on its own context and thread.
 * Declaration order matters: bus, then environment, then recorder, then app, so teardown shuts the
 * app down first and kills the bus last.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <appshell/app.hpp>
#include <appshell/plugins/notification.hpp>
#include <appshell/testing.hpp>

#include "scoped_env.hpp"

namespace appshell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plugins::Notification;
using plugins::NotificationOptions;
using plugins::Notifications;
using Clock = std::chrono::steady_clock;
using test_support::ScopedEnv;

// Sent as the desktop-entry hint; the tests expect exactly this string there and no other hint.
constexpr const char* identifier = "app.velto.notification-test";
// Expected as the Notify app_name; the non-ASCII letter checks that it passes through as UTF-8.
constexpr const char* product_name = "Velto Tëst";

// Turns a C release function, given as a non-type template parameter, into a stateless deleter, so
// each unique_ptr alias below is as small as a raw pointer.
template <auto release>
struct Release {
    template <class T>
    void operator()(T* value) const noexcept {
        // unique_ptr calls its deleter only for a non-null pointer, so the release functions never
        // see null.
        release(value);
    }
};
// For GObject-derived types, each of which is released with g_object_unref.
template <class T>
using Owned = std::unique_ptr<T, Release<g_object_unref>>;
using OwnedError = std::unique_ptr<GError, Release<g_error_free>>;
using OwnedVariant = std::unique_ptr<GVariant, Release<g_variant_unref>>;
using OwnedContext = std::unique_ptr<GMainContext, Release<g_main_context_unref>>;
using OwnedLoop = std::unique_ptr<GMainLoop, Release<g_main_loop_unref>>;
using OwnedNode = std::unique_ptr<GDBusNodeInfo, Release<g_dbus_node_info_unref>>;
using OwnedChars = std::unique_ptr<gchar, Release<g_free>>;

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer.
        std::string pattern = (fs::temp_directory_path() / "notification-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs the default main context, as GTK's loop would, until `done` or the limit.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    // The time check runs only between rounds, so one long dispatch can run past the limit; done()
    // is checked first, so a condition that already holds returns true without spinning.
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        // Dispatches everything that is ready without blocking (may_block is FALSE).
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // The short sleep lets timers and socket events come due without a busy loop.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Keeps the main context running for about `span`; spin_until's 10 s limit caps any longer span.
void spin_for(std::chrono::milliseconds span) {
    auto end = Clock::now() + span;
    spin_until([&] { return Clock::now() > end; });
}

// A session bus of our own. Its configuration has no service folders, so that nothing installed on
// the machine can be started in the recorder's place.
class PrivateBus {
public:
    PrivateBus() {
        auto config = dir_.path() / "bus.conf";
        // unix:dir= makes the daemon create its socket inside the temporary directory, so it
        // disappears with dir_; the policy lets any client own any name and send anywhere.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << dir_.path().string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        GError* raw = nullptr;
        // With --print-address the daemon writes its address as the first line of standard output
        // once it is listening.
        daemon_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &raw, "dbus-daemon", "--config-file",
                                       config.c_str(), "--print-address", "--nofork", nullptr));
        // Held only so that the error, if any, is freed; a failed start leaves daemon_ null and
        // the address empty, which every test asserts against.
        OwnedError error(raw);
        if (!daemon_) return;
        Owned<GDataInputStream> out(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
        // Blocks until the daemon prints its address, so once the constructor returns, a non-empty
        // address means the bus accepts connections.
        OwnedChars line(g_data_input_stream_read_line_utf8(out.get(), nullptr, nullptr, nullptr));
        if (line) address_ = line.get();
    }
    ~PrivateBus() {
        if (!daemon_) return;
        // Kill, then reap; members are destroyed after this body, so the directory holding the
        // socket goes last.
        g_subprocess_force_exit(daemon_.get());
        g_subprocess_wait(daemon_.get(), nullptr, nullptr);
    }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    Owned<GSubprocess> daemon_;
    std::string address_;
};

// The arguments of one Notify call as the recorder saw them; actions are only counted.
struct Received {
    std::string app_name;
    guint32 replaces_id = 0;
    std::string app_icon, summary, body;
    std::size_t actions = 0;
    std::map<std::string, std::string> hints;  // string hints only; any other is recorded as "?"
    gint32 expire_timeout = 0;
};

std::string string_child(GVariant* tuple, gsize index) {
    OwnedVariant child(g_variant_get_child_value(tuple, index));
    // The string is copied into the std::string before `child` releases the variant that owns the
    // returned pointer.
    return g_variant_get_string(child.get(), nullptr);
}

// The notification service, owned on a bus by a thread of its own with its own main context, so that
// the test's main thread stays free to run the plugin's. It answers GetCapabilities with
// `capabilities` when it answers anything, or when `answers_capabilities` says so.
class Recorder {
public:
    // With `answers` false, Notify calls are kept pending rather than answered, so the caller
    // waits for a reply that never comes until the recorder stops.
    Recorder(std::string address, bool answers, std::vector<std::string> capabilities = {"actions", "body"},
             std::optional<bool> answers_capabilities = std::nullopt)
        : answers_(answers),
          answers_capabilities_(answers_capabilities.value_or(answers)),
          capabilities_(std::move(capabilities)) {
        // The constructor blocks on this future until the thread has tried to take the name, so
        // ready() is final once construction ends.
        std::promise<bool> ready;
        auto owned = ready.get_future();
        // The thread captures `this`; ready_ is written only after the future resolves, on the
        // constructing thread.
        thread_ = std::thread(
            [this, address = std::move(address), ready = std::move(ready)]() mutable { run(address, ready); });
        ready_ = owned.get();
    }
    ~Recorder() {
        if (context_) {
            // The quit is run by the recorder's own context on its own thread; run() then refuses
            // pending calls and closes the connection before the join below returns.
            g_main_context_invoke(
                context_.get(),
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return FALSE;
                },
                loop_.get());
        }
        thread_.join();
    }
    bool ready() const { return ready_; }
    std::vector<Received> received() const {
        std::lock_guard guard(lock_);
        return received_;
    }
    std::size_t count() const {
        std::lock_guard guard(lock_);
        return received_.size();
    }
    std::size_t capability_questions() const {
        std::lock_guard guard(lock_);
        return capability_questions_;
    }

private:
    // The introspection data for the two methods, with the argument types in the standard Notify
    // order: app name, replaces id, icon, summary, body, actions, hints, expire timeout.
    static constexpr const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method><method name='GetCapabilities'><arg type='as' direction='out'/></method></interface></node>";

    void run(const std::string& address, std::promise<bool>& ready) {
        context_.reset(g_main_context_new());
        loop_.reset(g_main_loop_new(context_.get(), FALSE));
        // Making the context thread-default before connecting binds the connection's callbacks,
        // including on_method_call, to this thread.
        g_main_context_push_thread_default(context_.get());
        bool owned = serve(address);
        // Resolved before the loop runs, so the constructor can return while the loop starts.
        ready.set_value(owned);
        if (owned) g_main_loop_run(loop_.get());
        // Whatever was never answered is refused now, so that the bus forgets it.
        for (auto& call : unanswered_)
            g_dbus_method_invocation_return_dbus_error(call.release(), "org.velto.Test.Gone", "the recorder stops");
        if (connection_) {
            if (object_id_) g_dbus_connection_unregister_object(connection_.get(), object_id_);
            g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
            connection_.reset();
        }
        // Drains what the close and the error replies queued before the context stops being this
        // thread's default.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context_.get());
    }

    bool serve(const std::string& address) {
        // Authenticates as a client and sends Hello, which a connection to a message bus needs
        // before it can request a name.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection_.reset(g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr));
        if (!connection_) return false;
        node_.reset(g_dbus_node_info_new_for_xml(xml, nullptr));
        // Static because the connection keeps using the table for as long as the object stays
        // registered.
        static const GDBusInterfaceVTable vtable{&on_method_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so no call can reach the name
        // before the object exists.
        object_id_ = g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/Notifications",
                                                       node_->interfaces[0], &vtable, this, nullptr, nullptr);
        if (!object_id_) return false;
        // Flag 4 is the standard DO_NOT_QUEUE flag: if the name is taken, the request fails at
        // once instead of waiting in line.
        OwnedVariant reply(g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus",
                                                       "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                                                       g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                       G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                       nullptr));
        guint32 result = 0;
        // A failed call leaves result at 0, so serve reports failure.
        if (reply) g_variant_get(reply.get(), "(u)", &result);
        return result == 1;  // the primary owner
    }

    // Runs on the recorder's thread. It is the only place that writes received_ and
    // capability_questions_, and it does so under lock_ so that the test thread can read them.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
        auto* self = static_cast<Recorder*>(data);
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            std::lock_guard guard(self->lock_);
            ++self->capability_questions_;
            if (!self->answers_capabilities_) {
                // Keeping the invocation leaves the question pending; it is refused only when the
                // recorder stops.
                self->unanswered_.emplace_back(invocation);
                return;
            }
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& capability : self->capabilities_) g_variant_builder_add(&list, "s", capability.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
            return;
        }
        if (g_strcmp0(method, "Notify") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.velto.Test.Unknown", "unknown method");
            return;
        }
        Received call;
        // Child indices follow the argument order declared in `xml`.
        call.app_name = string_child(parameters, 0);
        OwnedVariant replaces(g_variant_get_child_value(parameters, 1));
        call.replaces_id = g_variant_get_uint32(replaces.get());
        call.app_icon = string_child(parameters, 2);
        call.summary = string_child(parameters, 3);
        call.body = string_child(parameters, 4);
        OwnedVariant actions(g_variant_get_child_value(parameters, 5));
        call.actions = g_variant_n_children(actions.get());
        OwnedVariant hints(g_variant_get_child_value(parameters, 6));
        // Each hint is a {sv} dictionary entry; only string values are recorded as they are.
        for (gsize i = 0; i < g_variant_n_children(hints.get()); ++i) {
            OwnedVariant entry(g_variant_get_child_value(hints.get(), i));
            std::string key = string_child(entry.get(), 0);
            OwnedVariant boxed(g_variant_get_child_value(entry.get(), 1));
            OwnedVariant value(g_variant_get_variant(boxed.get()));
            call.hints[key] = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
                                  ? g_variant_get_string(value.get(), nullptr)
                                  : "?";
        }
        OwnedVariant expire(g_variant_get_child_value(parameters, 7));
        call.expire_timeout = g_variant_get_int32(expire.get());

        std::lock_guard guard(self->lock_);
        self->received_.push_back(std::move(call));
        if (self->answers_) {
            // The reply id is the running count, so the first notification gets 1, the second 2,
            // and so on.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", static_cast<guint32>(self->received_.size())));
        } else {
            self->unanswered_.emplace_back(invocation);
        }
    }

    const bool answers_;
    const bool answers_capabilities_;
    const std::vector<std::string> capabilities_;
    std::size_t capability_questions_ = 0;
    // Set once in the constructor, from the thread's result.
    bool ready_ = false;
    std::thread thread_;
    OwnedContext context_;
    OwnedLoop loop_;
    Owned<GDBusConnection> connection_;
    OwnedNode node_;
    guint object_id_ = 0;
    std::vector<Owned<GDBusMethodInvocation>> unanswered_;  // touched on the recorder's thread only
    mutable std::mutex lock_;
    std::vector<Received> received_;
};

// An application with the plugin's default sink; records how each delivery ended.
class NotifyingApp {
public:
    // `timeout` overrides whatever the options carried. The callback captures `this`, which is why
    // the type cannot be copied. A failed build leaves `app` empty, and the tests assert that it
    // is not.
    explicit NotifyingApp(std::chrono::milliseconds timeout = 5s, NotificationOptions options = {}) {
        options.timeout = timeout;
        options.on_settled = [this](bool delivered) { settled.push_back(delivered); };
        Description description;
        description.config.identifier = identifier;
        description.config.product_name = product_name;
        auto built = Builder()
                         .plugin(plugins::notification(std::move(options)))
                         .backend(headless_.factory())
                         .build(std::move(description));
        if (built) app.emplace(*built);
    }
    NotifyingApp(const NotifyingApp&) = delete;
    ~NotifyingApp() {
        // Shut down before headless_ goes, since the application's backend uses it.
        if (app) testing::shutdown(*app);
    }

    // How long show() took to return.
    std::chrono::milliseconds show(const Notification& notification) {
        // Measures only the synchronous part; the tests require under 1 s, so show() must not wait
        // for the bus.
        auto start = Clock::now();
        app->state<Notifications>().show(notification);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    bool settle(std::size_t count) {
        // Delivery happens on the default main context, so the outcomes appear only while
        // spin_until runs it.
        return spin_until([&] { return settled.size() >= count; });
    }

private:
    testing::Headless headless_;  // first: the application's backend refers to it

public:
    // Outcomes in the order the callback reported them: true for delivered, false for failed or
    // dropped.
    std::vector<bool> settled;
    std::optional<App> app;
};

// Checks that texts arrive exactly and in order, and that every call carries the same fixed
// fields.
TEST(Notification, reaches_the_service_in_order_with_the_exact_texts) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    Recorder recorder(bus.address(), true);
    ASSERT_TRUE(recorder.ready());
    NotifyingApp notifying;
    ASSERT_TRUE(notifying.app);

    // Covers non-ASCII text, an empty title, an empty body, surrounding whitespace and a byte that
    // is not valid UTF-8.
    const std::vector<Notification> shown{
        {"Grüße, Welt ✓", ""},
        {"", "Zweite Zeile\nmit Ümlaut 🎉 <b>&amp;</b>"},
        {"  spaces kept  ", "\tand tabs\t"},
        {"bad \xff byte", "fine"},
    };
    for (const auto& notification : shown) EXPECT_LT(notifying.show(notification), 1s);
    ASSERT_TRUE(notifying.settle(shown.size()));
    EXPECT_EQ(notifying.settled, std::vector<bool>(shown.size(), true));

    auto received = recorder.received();
    ASSERT_EQ(received.size(), shown.size());
    // The last case is left out here; its summary is checked on its own below.
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        EXPECT_EQ(received[i].summary, shown[i].title);
        EXPECT_EQ(received[i].body, shown[i].body);
    }
    // Not UTF-8 cannot travel over D-Bus; the bad byte becomes U+FFFD and the rest stays.
    EXPECT_EQ(received.back().summary, "bad \xef\xbf\xbd byte");
    for (const auto& call : received) {
        EXPECT_EQ(call.app_name, product_name);
        // Every call is a new notification, with no icon, no actions, only the desktop-entry hint,
        // and -1 for the expiry, which leaves it to the service.
        EXPECT_EQ(call.replaces_id, 0u);
        EXPECT_EQ(call.app_icon, "");
        EXPECT_EQ(call.actions, 0u);
        EXPECT_EQ(call.hints, (std::map<std::string, std::string>{{"desktop-entry", identifier}}));
        EXPECT_EQ(call.expire_timeout, -1);
    }
}

TEST(Notification, a_service_that_reads_markup_gets_the_body_escaped_and_is_asked_once) {
    const std::vector<Notification> shown{
        {"<b>title</b> & co", "<b>bold</b> & <a href=\"https://evil.example\">x</a> <img src='y'/> &amp; 5 > 3"},
        {"plain", "no markup at all"},
        {"", "\"quoted\" and 'apostrophes' ✓"},
    };
    struct Case {
        const char* what;
        std::vector<std::string> capabilities;
        bool answers_capabilities;
        bool escaped;
    };
    // The third case never answers GetCapabilities, yet it expects escaping, the same as when
    // body-markup is offered; only a service known to lack body-markup gets the text as it is.
    for (const auto& c : std::vector<Case>{{"body-markup", {"actions", "body", "body-markup"}, true, true},
                                           {"no body-markup", {"actions", "body", "body-hyperlinks"}, true, false},
                                           {"no answer about capabilities", {}, false, true}}) {
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty());
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        Recorder recorder(bus.address(), true, c.capabilities, c.answers_capabilities);
        ASSERT_TRUE(recorder.ready());
        // Each case uses its own bus and recorder, so the question count covers that case's three
        // notifications only.
        NotifyingApp notifying(300ms);
        ASSERT_TRUE(notifying.app);
        for (const auto& notification : shown) notifying.show(notification);
        ASSERT_TRUE(notifying.settle(shown.size())) << c.what;
        auto received = recorder.received();
        ASSERT_EQ(received.size(), shown.size()) << c.what;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            OwnedChars escaped(g_markup_escape_text(shown[i].body.c_str(), -1));
            EXPECT_EQ(received[i].body, c.escaped ? std::string(escaped.get()) : shown[i].body) << c.what;
            // The summary is never markup.
            EXPECT_EQ(received[i].summary, shown[i].title) << c.what;
        }
        if (c.answers_capabilities) {
            // One question for three notifications, so the answer is reused; the unanswered case
            // is not counted because it may ask again.
            EXPECT_EQ(recorder.capability_questions(), 1u) << c.what;
        }
    }
    // What the escaping gives, as a service that reads markup would show it: the page's text.
    OwnedChars escaped(g_markup_escape_text(shown[0].body.c_str(), -1));
    EXPECT_EQ(std::string(escaped.get()),
              "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;https://evil.example&quot;&gt;x&lt;/a&gt; "
              "&lt;img src=&apos;y&apos;/&gt; &amp;amp; 5 &gt; 3");
}

struct Bounds {
    const char* name;
    // Whether the first three are shown after the connection is up, or everything is shown before
    // the main context has run.
    bool bus_at_first;  // false: the first notifications wait for the connection
};

class NotificationBounds : public ::testing::TestWithParam<Bounds> {};

// A service that takes every notification and answers none: the calls await its answer until the
// timeout, and what comes meanwhile waits behind them, within the bounds.
TEST_P(NotificationBounds, at_most_the_bounds_wait_and_the_oldest_waiting_give_way) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Takes every Notify and answers none, so each call in flight stays until the plugin's 600 ms
    // timeout.
    Recorder recorder(bus.address(), false, {"body"}, true);
    ASSERT_TRUE(recorder.ready());
    NotificationOptions options;
    options.max_in_flight = 3;
    options.max_waiting = 5;
    NotifyingApp notifying(600ms, options);
    ASSERT_TRUE(notifying.app);
    // Counted straight after the shows, before any spinning, so any drop counted here happened
    // inside show() itself.
    auto failed = [&] { return std::count(notifying.settled.begin(), notifying.settled.end(), false); };
    auto body = [](int i) { return std::to_string(i); };

    int next = 1;
    if (GetParam().bus_at_first) {
        for (; next <= 3; ++next) notifying.show({"n", body(next)});
        // Spinning lets the connection come up and the three calls go out, which fills
        // max_in_flight.
        ASSERT_TRUE(spin_until([&] { return recorder.count() == 3; }));
    }
    // Shown at once, while 3 await the answer (or the connection is still being made). Of those,
    // only the last 5 are kept; every one pushed out counts as failed there and then.
    for (; next <= 20; ++next) notifying.show({"n", body(next)});
    // With the bus up, 1–3 are in flight and 4–20 (17 notifications) wait, of which 16–20 are
    // kept, so 12 fail. Without it, all 20 wait, 16–20 are kept, and 15 fail.
    EXPECT_EQ(failed(), GetParam().bus_at_first ? 12 : 15);
    EXPECT_LE(recorder.count(), 3u);

    // As the unanswered ones time out, the kept ones go, in order: the newest all reach it.
    ASSERT_TRUE(notifying.settle(20));
    std::vector<std::string> bodies;
    for (const auto& call : recorder.received()) bodies.push_back(call.body);
    std::vector<std::string> expected = GetParam().bus_at_first
                                            ? std::vector<std::string>{"1", "2", "3", "16", "17", "18", "19", "20"}
                                            : std::vector<std::string>{"16", "17", "18", "19", "20"};
    EXPECT_EQ(bodies, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationBounds,
                         ::testing::Values(Bounds{"awaiting_the_answer", true},
                                           Bounds{"awaiting_the_connection", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the byte bounds: a notification that pushes the waiting bytes past the limit forces the
// oldest waiting one out, while one larger than either bound by itself is still delivered.
TEST(Notification, the_bytes_that_wait_are_bounded_too_but_one_notification_always_goes) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    Recorder recorder(bus.address(), true);
    ASSERT_TRUE(recorder.ready());
    NotificationOptions options;
    // 1000 bytes: two 400-byte bodies fit, a third makes 1200 and forces the oldest out.
    options.max_waiting_bytes = 1000;
    options.max_in_flight_bytes = 1000;
    NotifyingApp notifying(5s, options);
    ASSERT_TRUE(notifying.app);
    // While the connection is made: two of 400 bytes fit, the third pushes the first out; one of
    // 5000 bytes, more than the bound alone, pushes out all the others and still goes.
    const std::string long_body(400, 'x'), longer_body(5000, 'y');
    notifying.show({"a", long_body});
    notifying.show({"b", long_body});
    notifying.show({"c", long_body});
    // Three outcomes: "a" dropped, "b" and "c" delivered.
    ASSERT_TRUE(notifying.settle(3));
    notifying.show({"d", long_body});
    notifying.show({"e", longer_body});
    // Five outcomes in all: "d" and the 5000-byte "e" both reach the service as well.
    ASSERT_TRUE(notifying.settle(5));
    std::vector<std::string> summaries;
    for (const auto& call : recorder.received()) summaries.push_back(call.summary);
    EXPECT_EQ(summaries, (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_EQ(recorder.received().back().body, longer_body);
}

// Accepts connections and never says a word: a bus that hangs.
class SilentSocket {
public:
    // Listens without ever accepting or reading, so a client's connection completes in the kernel
    // backlog and then waits for an answer that never comes.
    explicit SilentSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf truncates a path too long for sun_path rather than overflowing it; bind then
        // uses whatever fits.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(fd_, 8) == 0;
    }
    ~SilentSocket() {
        // Only the descriptor is closed; the socket file stays until the TempDir holding it is
        // removed.
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

struct MissingBus {
    const char* name;
    // No address at all, an address with no socket behind it, or a socket that never answers.
    enum { unset, bogus, silent } kind;
};

class NotificationWithoutBus : public ::testing::TestWithParam<MissingBus> {};

TEST_P(NotificationWithoutBus, show_returns_at_once_and_a_bus_that_appears_later_is_used) {
    // Declared before the environment and the socket, so the directory outlives both.
    TempDir runtime;
    // Nothing for GLib to fall back on: no $XDG_RUNTIME_DIR/bus, no X display to autolaunch a bus on.
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    // Unset: an unset variable cannot be read as an address or a display.
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    std::optional<SilentSocket> silent;
    switch (GetParam().kind) {
    case MissingBus::unset:
        break;
    case MissingBus::bogus:
        address.set("unix:path=" + (runtime.path() / "no-such-bus").string());
        break;
    case MissingBus::silent:
        silent.emplace(runtime.path() / "silent-bus");
        ASSERT_TRUE(silent->ok());
        address.set("unix:path=" + (runtime.path() / "silent-bus").string());
        break;
    }
    // A short timeout; in the silent case nothing answers, so the two notifications can settle
    // only through a limit.
    NotifyingApp notifying(300ms);
    ASSERT_TRUE(notifying.app);

    EXPECT_LT(notifying.show({"first", "lost"}), 1s);
    EXPECT_LT(notifying.show({"second", "lost"}), 1s);
    ASSERT_TRUE(notifying.settle(2));
    EXPECT_EQ(notifying.settled, (std::vector<bool>{false, false}));

    // A failure is not remembered: once there is a bus, the next notification gets through.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The plugin reads the changed environment on its next attempt; the recorder is ready before
    // the third show.
    address.set(bus.address());
    Recorder recorder(bus.address(), true);
    ASSERT_TRUE(recorder.ready());
    EXPECT_LT(notifying.show({"third", "arrives"}), 1s);
    ASSERT_TRUE(notifying.settle(3));
    EXPECT_TRUE(notifying.settled.back());
    // The two earlier notifications are not sent again; only the third reaches the service.
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.received()[0].summary, "third");
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationWithoutBus,
                         ::testing::Values(MissingBus{"no_address", MissingBus::unset},
                                           MissingBus{"an_address_with_nothing_there", MissingBus::bogus},
                                           MissingBus{"a_bus_that_never_speaks", MissingBus::silent}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Notification, a_bus_that_went_away_is_connected_again) {
    auto first_bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(first_bus->address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", first_bus->address());
    auto first = std::make_unique<Recorder>(first_bus->address(), true);
    ASSERT_TRUE(first->ready());
    NotifyingApp notifying;
    ASSERT_TRUE(notifying.app);
    notifying.show({"before", "first bus"});
    ASSERT_TRUE(notifying.settle(1));
    ASSERT_EQ(first->count(), 1u);
    // The recorder goes before its bus, so its connection closes while the daemon is still there
    // to see it.
    first.reset();
    first_bus.reset();

    PrivateBus second_bus;
    ASSERT_FALSE(second_bus.address().empty());
    address.set(second_bus.address());
    Recorder second(second_bus.address(), true);
    ASSERT_TRUE(second.ready());
    // The loss of the old connection may be noticed only by the call that fails on it.
    for (int attempt = 0; attempt < 3 && second.count() == 0; ++attempt) {
        notifying.show({"after", "second bus"});
        ASSERT_TRUE(notifying.settle(notifying.settled.size() + 1));
    }
    ASSERT_EQ(second.count(), 1u);
    EXPECT_EQ(second.received()[0].body, "second bus");
}

// With no owner of the name and no service folders to start one, the bus refuses each call, and
// each notification settles false.
TEST(Notification, a_bus_without_the_service_is_silent) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    NotifyingApp notifying;
    ASSERT_TRUE(notifying.app);
    EXPECT_LT(notifying.show({"nobody", "listens"}), 1s);
    EXPECT_LT(notifying.show({"still", "nobody"}), 1s);
    ASSERT_TRUE(notifying.settle(2));
    EXPECT_EQ(notifying.settled, (std::vector<bool>{false, false}));
}

TEST(Notification, a_service_that_never_answers_is_abandoned_after_the_timeout) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Takes both Notify calls and answers neither, so both can end only through the timeout.
    Recorder recorder(bus.address(), false);
    ASSERT_TRUE(recorder.ready());
    constexpr auto timeout = 300ms;
    NotifyingApp notifying(timeout);
    ASSERT_TRUE(notifying.app);

    auto start = Clock::now();
    EXPECT_LT(notifying.show({"unanswered", "one"}), 1s);
    EXPECT_LT(notifying.show({"unanswered", "two"}), 1s);
    ASSERT_TRUE(notifying.settle(2));
    // Neither settled before the timeout had passed since the first show.
    EXPECT_GE(Clock::now() - start, timeout);
    EXPECT_EQ(notifying.settled, (std::vector<bool>{false, false}));
    // Both were asked for, in order, although the first was never answered.
    auto received = recorder.received();
    // The second call was sent while the first still waited, rather than after the first timed
    // out.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].body, "one");
    EXPECT_EQ(received[1].body, "two");
    spin_for(50ms);
}

}  // namespace
}  // namespace appshell
