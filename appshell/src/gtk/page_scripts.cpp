#include "page_scripts.hpp"

namespace appshell::gtk::page_scripts {

// Calls and answers cross between the worlds as text in DOM events on the document, each side
// listening on the window in the capture phase: a listener of the page's comes after ours there,
// since ours are added before any script of the page runs, so it cannot hold a call back. WebKit
// runs the two worlds' document-start scripts in an order of its own, so each side says it is
// there when it starts, and the isolated side answers the page's side too:
//   page -> isolated  "appshell:hello"
//   isolated -> page  "appshell:ready"
//   page -> isolated  "appshell:call"    "<id> <call JSON>"
//   isolated -> page  "appshell:answer"  "<id> 1 <answer JSON>" or "<id> 0 <error message>"

std::string bridge(std::string_view invoke_key) {
    std::string script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.appshell;
  if (!handler) return;
  const key = ")JS";
    script += invoke_key;
    script += R"JS(";
  const doc = document;
  const answer = (id, ok, text) =>
    doc.dispatchEvent(new CustomEvent("appshell:answer", {detail: id + (ok ? " 1 " : " 0 ") + text}));
  const ready = () => doc.dispatchEvent(new CustomEvent("appshell:ready"));
  addEventListener("appshell:hello", ready, true);
  addEventListener("appshell:call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    if (space < 1) return;
    const id = detail.slice(0, space);
    handler.postMessage(key + "\n" + detail.slice(space + 1)).then(
      (json) => answer(id, true, String(json)),
      (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  }, true);
  ready();
})();)JS";
    return script;
}

// Everything it uses is taken before any script of the page runs; a page that breaks what its own
// calls go through later breaks only its own calls, since nothing here knows the key.
const char invoke_function[] = R"JS((() => {
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent, Failure = Error, Settle = Promise;
  const stringify = JSON.stringify, parse = JSON.parse;
  const mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  const doc = document;
  const pending = new Map();
  let next = 0, bridged = false;
  apply(listen, window, ["appshell:ready", () => { bridged = true; }, true]);
  apply(listen, window, ["appshell:answer", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = +detail.slice(0, space);
    const settle = apply(mapGet, pending, [id]);
    if (!settle) return;
    apply(mapDelete, pending, [id]);
    const text = detail.slice(space + 3);
    if (detail[space + 1] !== "1") return settle[1](new Failure(text));
    let value;
    try { value = parse(text); } catch (error) { return settle[1](error); }
    settle[0](value);
  }, true]);
  apply(dispatch, doc, [new Custom("appshell:hello")]);
  Object.defineProperty(window, "__APPSHELL_INVOKE__", {
    value: (cmd, args) => new Settle((resolve, reject) => {
      if (!bridged) return reject(new Failure("the application's bridge is not available in this page"));
      let call;
      try { call = stringify({cmd: String(cmd), args: args === undefined ? {} : args}); }
      catch (error) { return reject(error); }
      const id = ++next;
      apply(mapSet, pending, [id, [resolve, reject]]);
      apply(dispatch, doc, [new Custom("appshell:call", {detail: id + " " + call})]);
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// A navigation's own frame fires `navigate` for what a same-origin document started; a link's
// click is told too, for what no `navigate` reports: a link into another frame (target=_top) or to
// a scheme that loads nothing (mailto:). A frame's document also tells which frames it loads
// itself; the top document is asked that only when it matters (frames_in_page), so that the site's
// own document carries no observer of its changes.
const char navigation_reports[] = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["appshell-navigation"];
  if (!handler) return;
  const top = window === window.top;
  const send = (text) => { if (text.length <= 65536) handler.postMessage(text); };
  if (window.navigation)
    navigation.addEventListener("navigate", (event) => send("navigate " + (top ? "1 " : "0 ") + event.destination.url));
  const linkTarget = (link) => {
    let name = link.target;
    if (!name) {
      const base = document.querySelector("base[target]");
      name = base ? base.target : "";
    }
    name = name.toLowerCase();
    if (name === "" || name === "_self") return "self";
    if (name === "_top" || (name === "_parent" && window.parent === window.top)) return top ? "self" : "top";
    return name === "_blank" ? "blank" : "other";
  };
  addEventListener("click", (event) => {
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute("href")) {
        send("click " + (top ? "1 " : "0 ") + linkTarget(node) + " " + node.href);
        return;
      }
    }
  }, true);
  if (top) return;
  const loads = (element) => {
    if (element instanceof HTMLIFrameElement || element instanceof HTMLFrameElement || element instanceof HTMLEmbedElement)
      return element.src;
    return element instanceof HTMLObjectElement ? element.data : "";
  };
  const tell = (element) => {
    const url = loads(element);
    if (url) send("frame 0 " + url);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") {
        tell(record.target);
        continue;
      }
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        tell(node);
        for (const inner of node.querySelectorAll("iframe, frame, embed, object")) tell(inner);
      }
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ["src", "data"]});
})();)JS";

const char frames_in_page[] = R"JS((() => {
  const found = [];
  const walk = (doc) => {
    for (const element of doc.querySelectorAll("iframe, frame, embed, object")) {
      const url = element instanceof HTMLObjectElement ? element.data : element.src;
      if (url) found.push(url);
      let inner = null;
      try { inner = element.contentDocument; } catch (e) {}
      if (inner) walk(inner);
    }
  };
  walk(document);
  return found.join("\n");
})())JS";

const char hide_navigation_api[] = R"JS((() => {
  for (const name of ["navigation", "Navigation", "NavigateEvent", "NavigationHistoryEntry", "NavigationTransition",
                      "NavigationDestination", "NavigationCurrentEntryChangeEvent", "NavigationActivation",
                      "NavigationPrecommitController"]) {
    delete window[name];
    if (name in window) delete Window.prototype[name];
  }
})();)JS";

}  // namespace appshell::gtk::page_scripts
