#pragma once
// The reply of one page call: how the page's promise settles.

#include <webkit2/webkit2.h>

#include "appshell/backend.hpp"
#include "main_loop.hpp"

namespace appshell::gtk {

// A ReplyFn that settles `reply` once: ok resolves the promise with the JSON text itself, an
// error rejects it with the message; a second call does nothing. If every copy is destroyed
// unanswered, the promise is rejected, so a page never hangs (WebKit itself would resolve it
// with undefined). The values are made in `context`, the context of the message. Must be called
// on the main thread; destroying it elsewhere queues the rejection there.
backend::ReplyFn make_reply_fn(WebKitScriptMessageReply* reply, JSCContext* context, const MainThread& main_thread);

// Rejects `reply` at once; main thread.
void reject(WebKitScriptMessageReply* reply, const char* message);

}  // namespace appshell::gtk
