// The page's one channel to the backend: window.__CRESK__.
//
// Injected by the window at document start into the top frame of the app's own origin. Every
// call goes to the window as one plain message object; answers come back as JSON text and are
// parsed here, so no answer is ever run as script. An answer too large for the reply (the map's
// pins) comes as {kept: name} instead: its JSON text is fetched once from the app's own origin
// under that name and parsed the same way. A refused call rejects with the error text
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
  // Where the window serves an answer it kept for a fetch, followed by the answer's name.
  const KEPT_ANSWER_PATH = "@KEPT_ANSWER_PATH@";

  const asText = (error) => {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  };

  const fetchKept = async (name) => {
    const response = await fetch(location.origin + KEPT_ANSWER_PATH + encodeURIComponent(name), {
      cache: "no-store",
    });
    if (!response.ok) throw "the answer was lost before the page could read it";
    // Faster here than response.json(), and the page's main thread is held for less.
    return JSON.parse(await response.text());
  };

  const post = (message) =>
    new Promise((resolve) => {
      if (!send) throw "the backend is not reachable from this page";
      resolve(send({ ...message, key: KEY }));
    }).then(
      (answer) => {
        if (typeof answer === "string") return JSON.parse(answer);
        if (answer && typeof answer.kept === "string") {
          return fetchKept(answer.kept).catch((error) => {
            throw asText(error);
          });
        }
        return answer;
      },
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
