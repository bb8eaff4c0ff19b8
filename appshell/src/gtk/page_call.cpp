#include "page_call.hpp"

#include <memory>
#include <string>
#include <utility>

#include "gobject_ptr.hpp"
#include "support/boundary.hpp"

namespace appshell::gtk {
namespace {

using ReplyPtr = CPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

constexpr const char* dropped_message = "the call was dropped without an answer";

// The answer goes back as its JSON text, which the page's side of the bridge reads: it crosses
// from the isolated world to the page's as text in any case.
void resolve(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, json.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// Shared by every copy of one ReplyFn; the reference of the WebKit reply is what keeps the
// page's promise pending, so it is held exactly until the answer is given.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, const MainThread& main_thread)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(GObjectPtr<JSCContext>::retain(context)),
          main_thread_(main_thread) {}
    PendingReply(const PendingReply&) = delete;

    ~PendingReply() {
        if (!reply_) return;
        if (main_thread_.is_current()) {
            reject(reply_.get(), dropped_message);
            return;
        }
        auto* reply = reply_.release();
        queue_on_main([owned = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref)] {
            reject(owned.get(), dropped_message);
        });
    }

    void settle(bool ok, const std::string& text) {
        if (!reply_) return;
        auto reply = std::move(reply_);
        if (ok)
            resolve(reply.get(), context_.get(), text);
        else
            reject(reply.get(), text.c_str());
    }

private:
    ReplyPtr reply_;
    GObjectPtr<JSCContext> context_;
    MainThread main_thread_;
};

}  // namespace

void reject(WebKitScriptMessageReply* reply, const char* message) {
    webkit_script_message_reply_return_error_message(reply, message);
}

backend::ReplyFn make_reply_fn(WebKitScriptMessageReply* reply, JSCContext* context, const MainThread& main_thread) {
    auto pending = std::make_shared<PendingReply>(reply, context, main_thread);
    return [pending](bool ok, std::string text) { pending->settle(ok, text); };
}

}  // namespace appshell::gtk
