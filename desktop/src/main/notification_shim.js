(() => {
  window.__VELTO_DESKTOP__ = true;
  const invoke = (cmd, args) => window.__APPSHELL_INVOKE__(cmd, args);
  const key = "velto.desktop.notifications";
  class VeltoNotification {
    static get permission() {
      return localStorage.getItem(key) || "default";
    }
    static async requestPermission(callback) {
      let result = "denied";
      try {
        result = await invoke("notification_permission");
      } catch (_) {}
      localStorage.setItem(key, result);
      if (typeof callback === "function") callback(result);
      return result;
    }
    constructor(title, options = {}) {
      this.title = title;
      this.body = options.body || "";
      this.tag = options.tag;
      this.onclick = null;
      invoke("notify", { title: String(title), body: String(this.body) }).catch(() => {});
    }
    close() {}
    addEventListener() {}
    removeEventListener() {}
  }
  Object.defineProperty(window, "Notification", {
    value: VeltoNotification,
    writable: true,
    configurable: true,
  });
})();
