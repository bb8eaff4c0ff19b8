/*
 * Settles WebKit permission requests for media capture and device names, and denies every other
 * kind. wanted_by turns a request into the media kinds to ask the host about, plus a phrase for a
 * person to read. ask_host combines the host's answers: a grant or deny settles the request at
 * once, while ask_user opens a modal dialog without blocking the signal. The dialog's Prompt holds
 * its own reference to the request, so the request is answered exactly once, either by the
 * response handler or, if the dialog goes unanswered, by the handler's destroy notify.
 */
#include "media_prompt.hpp"

#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "support/boundary.hpp"

namespace appshell::gtk {
namespace {

// One request can need several answers: a page asking for audio and video puts both kinds in
// questions.
struct Wanted {
    std::vector<MediaKind> questions;
    std::string what;  // completes "… wants to …"
};

std::optional<Wanted> wanted_by(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media))
            return Wanted{{MediaKind::other}, "share your screen"};
        bool audio = webkit_user_media_permission_is_for_audio_device(media);
        bool video = webkit_user_media_permission_is_for_video_device(media);
        if (audio && video) return Wanted{{MediaKind::microphone, MediaKind::camera}, "use your microphone and camera"};
        if (audio) return Wanted{{MediaKind::microphone}, "use your microphone"};
        if (video) return Wanted{{MediaKind::camera}, "use your camera"};
        return Wanted{{MediaKind::other}, "capture media"};
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return Wanted{{MediaKind::microphone, MediaKind::camera}, "see the names of your microphones and cameras"};
    return std::nullopt;
}

// The first deny ends the questions, and a host that throws counts as a deny. Otherwise all grants
// make a grant, and any ask_user among grants makes an ask_user; for example, microphone grant
// plus camera ask_user leads to the dialog.
MediaAnswer ask_host(backend::WindowHost& host, const std::vector<MediaKind>& questions) {
    bool all_granted = true;
    for (auto kind : questions) {
        auto answer = guarded(MediaAnswer::deny, [&] { return host.on_media_request(kind); });
        if (answer == MediaAnswer::deny) return MediaAnswer::deny;
        all_granted = all_granted && answer == MediaAnswer::grant;
    }
    return all_granted ? MediaAnswer::grant : MediaAnswer::ask_user;
}

// scheme://host[:port] of the page, as a person would recognise the site.
std::string origin_of(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return "This page";
    CPtr<WebKitSecurityOrigin, webkit_security_origin_unref> origin(webkit_security_origin_new_for_uri(uri));
    if (origin) {
        // NULL for an opaque origin (data:, sandboxed); then the URI is the best name there is.
        GCharPtr text(webkit_security_origin_to_string(origin.get()));
        if (text) return text.get();
    }
    return uri;
}

// Owned by the dialog's response handler and freed with it: a dialog destroyed unanswered (its
// window closed) denies.
struct Prompt {
    GObjectPtr<WebKitPermissionRequest> request;
    bool answered = false;
};

// Setting answered before deciding keeps free_prompt from denying a second time. The dialog is
// destroyed outside the guard, so it goes even if the decision throws.
void on_prompt_response(GtkDialog* dialog, gint response, gpointer data) {
    guarded([&] {
        auto& prompt = *static_cast<Prompt*>(data);
        prompt.answered = true;
        if (response == GTK_RESPONSE_ACCEPT)
            webkit_permission_request_allow(prompt.request.get());
        else
            webkit_permission_request_deny(prompt.request.get());
    });
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs when the handler is dropped with the dialog. An unanswered request is denied here, and
// deleting the Prompt gives back its reference to the request.
void free_prompt(gpointer data, GClosure*) {
    auto* prompt = static_cast<Prompt*>(data);
    if (!prompt->answered) webkit_permission_request_deny(prompt->request.get());
    delete prompt;
}

void show_prompt(WebKitWebView* view, WebKitPermissionRequest* request, GtkWindow* parent, const std::string& what) {
    std::string question = origin_of(view) + " wants to " + what + ".";
    // Not gtk_dialog_run: the signal must return at once, and the answer comes later.
    GtkWidget* dialog = gtk_message_dialog_new(parent,
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    if (const char* name = g_get_application_name()) gtk_window_set_title(GTK_WINDOW(dialog), name);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Allow", GTK_RESPONSE_ACCEPT);
    // Enter or a default activation picks Deny.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    // The request from the signal is borrowed and is answered after the signal returns, so the
    // Prompt takes its own reference for that later answer.
    auto* prompt = new Prompt{GObjectPtr<WebKitPermissionRequest>::retain(request)};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_prompt_response), prompt, free_prompt, GConnectFlags(0));
    gtk_widget_show(dialog);
}

}  // namespace

void decide_permission(WebKitWebView* view, WebKitPermissionRequest* request, GtkWindow* parent,
                       backend::WindowHost& host) {
    auto wanted = wanted_by(request);
    // Permission kinds other than user media and device info are denied without asking the host.
    if (!wanted) {
        webkit_permission_request_deny(request);
        return;
    }
    switch (ask_host(host, wanted->questions)) {
    case MediaAnswer::grant:
        webkit_permission_request_allow(request);
        return;
    case MediaAnswer::deny:
        webkit_permission_request_deny(request);
        return;
    case MediaAnswer::ask_user:
        show_prompt(view, request, parent, wanted->what);
        return;
    }
}

}  // namespace appshell::gtk
