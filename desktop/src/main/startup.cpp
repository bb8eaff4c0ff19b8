/*
 * Assembles and starts the application. make_builder registers the plugins, the PendingSignIn
 * state, the command handler and set-up, with any filled Seams field replacing the desktop's own
 * part. build_description_on_thread builds the description on a new thread with a fixed stack.
 * main then builds the application from both and hands it to the event loop. The description
 * thread shares only a DescriptionJob on the caller's stack, which stays alive because the caller
 * joins the thread before reading it.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include <appshell/plugins/deep_link.hpp>
#include <appshell/plugins/notification.hpp>
#include <appshell/plugins/opener.hpp>
#include <appshell/plugins/single_instance.hpp>
#include <appshell/plugins/window_state.hpp>

#include "app_description.hpp"
#include "commands.hpp"
#include "pending_sign_in.hpp"
#include "setup.hpp"
#include "window_focus.hpp"

namespace velto_desktop {
namespace {

// The stack the description is built on, whatever the stack of the thread that asks for it.
constexpr std::size_t description_stack_size = 8 * 1024 * 1024;

// `work` is a reference, valid because the caller blocks in pthread_join until the thread has
// finished with it.
struct DescriptionJob {
    const DescriptionWork& work;
    appshell::EmbeddedAssets assets;
    std::optional<appshell::Description> result;
};

// Catches every exception so that none escapes the thread; an empty result tells the caller the
// work failed.
void* build_description(void* argument) {
    auto* job = static_cast<DescriptionJob*>(argument);
    try {
        job->result = job->work(std::move(job->assets));
    } catch (...) {
        job->result.reset();
    }
    return nullptr;
}

}  // namespace

appshell::Builder make_builder(Seams seams) {
    appshell::Builder builder;
    appshell::plugins::SingleInstanceOptions single_instance_options;
    // A launch whose arguments cannot all be handed over still hands over its links.
    single_instance_options.essential_arguments = appshell::plugins::deep_link_arguments;
    single_instance_options.runtime_dir = std::move(seams.runtime_dir);
    // Copied here, because the deep-link plugin below takes seams.arguments by move.
    single_instance_options.arguments = seams.arguments;
    appshell::plugins::WindowStateOptions window_state_options;
    // Without a file the window-state plugin keeps its own default.
    if (seams.window_state_file) window_state_options.filename = seams.window_state_file->string();
    builder.plugin(appshell::plugins::single_instance(on_second_instance, std::move(single_instance_options)))
        .plugin(appshell::plugins::deep_link(std::move(seams.arguments)))
        .plugin(appshell::plugins::opener(std::move(seams.launcher)))
        .plugin(appshell::plugins::notification({}, std::move(seams.notifications)))
        .plugin(appshell::plugins::window_state(std::move(window_state_options)))
        .manage(PendingSignIn{})
        .invoke_handler(invoke_handler)
        .setup(setup);
    if (seams.backend) builder.backend(std::move(seams.backend));
    return builder;
}

appshell::Description build_description_on_thread(appshell::EmbeddedAssets assets, const DescriptionWork& work) {
    DescriptionJob job{work, std::move(assets), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, description_stack_size);
    pthread_t thread;
    int failure = pthread_create(&thread, &attributes, build_description, &job);
    // Destroyed before the failure check, so the attributes are released on both paths.
    pthread_attr_destroy(&attributes);
    if (failure != 0)
        appshell::stop(std::string("failed to spawn the thread that builds the application description: ") +
                       std::strerror(failure));
    // Joining before reading job.result makes the thread's write visible and keeps `job` alive for
    // its whole use.
    pthread_join(thread, nullptr);
    if (!job.result) appshell::stop("the application description failed while it was being created");
    return std::move(*job.result);
}

void main() {
    auto builder = make_builder();
    auto description = build_description_on_thread(make_embedded_assets());
    auto app = builder.build(std::move(description));
    if (!app) appshell::stop("error while running Velto: " + app.error().message);
    appshell::run(std::move(*app));
}

}  // namespace velto_desktop
