// The page's one channel to the backend: window.__CRESK__.
//
// Injected by the window at document start into the top frame of the app's own origin. Every
// call goes to the window as one plain message object; answers come back as JSON text and are
// parsed here, so no answer is ever run as script. A refused call rejects with the error text
// as a plain string. Events arrive through __CRESK_EVENT__(name, payloadJson), which the window
// calls with its arguments passed as data.
(() => {
  "use strict";
  if (window.top !== window || window.__CRESK__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cresk;
  const send = channel && channel.postMessage.bind(channel);
  // The window's key for this run, written in when the script is injected. Only this script
  // holds it: frames of other pages can reach the channel, but their calls are refused.
  const KEY = "@BRIDGE_KEY@";
  // "on" only in a window started for automation with diagnostics: the end-to-end tests then
  // post raw calls (with the key) through __CRESK_TEST_POST__.
  const TEST_POST = "@TEST_POST@" === "on";

  const asText = (error) => {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  };

  const post = (message) =>
    new Promise((resolve) => {
      if (!send) throw "the backend is not reachable from this page";
      resolve(send({ ...message, key: KEY }));
    }).then(
      (answer) => (typeof answer === "string" ? JSON.parse(answer) : answer),
      (error) => {
        throw asText(error);
      },
    );

  // event name -> Set of subscriptions; a subscription is an object so that the same handler
  // may listen twice and each unlisten removes its own.
  const listeners = new Map();

  const deliver = (name, payloadJson) => {
    const subscriptions = listeners.get(name);
    if (!subscriptions) return;
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (error) {
      console.error("event", name, "carries no JSON:", error);
      return;
    }
    for (const subscription of [...subscriptions]) {
      try {
        subscription.handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const listen = (name, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const subscription = { handler };
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    listeners.get(key).add(subscription);
    const unlisten = () => {
      const subscriptions = listeners.get(key);
      if (subscriptions) subscriptions.delete(subscription);
    };
    return Promise.resolve(unlisten);
  };

  const api = {
    core: Object.freeze({
      invoke: (cmd, args) => post({ call: "invoke", cmd: String(cmd), args: args === undefined ? {} : args }),
    }),
    event: Object.freeze({ listen }),
    dialog: Object.freeze({
      open: (options) => post({ call: "dialog.open", options: options === undefined ? {} : options }),
    }),
    app: Object.freeze({
      getVersion: () => post({ call: "app.getVersion" }),
    }),
  };

  Object.defineProperty(window, "__CRESK__", { value: Object.freeze(api), enumerable: false });
  Object.defineProperty(window, "__CRESK_EVENT__", { value: deliver, enumerable: false });
  if (TEST_POST) Object.defineProperty(window, "__CRESK_TEST_POST__", { value: post, enumerable: false });
})();
