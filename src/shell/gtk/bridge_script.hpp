// The page-global object injected at document start: window.__ZIRORA__.core.invoke(name, args)
// returns a promise that resolves with the command's JSON value or rejects with its error text.
#pragma once

namespace zv::shell::gtk {

inline constexpr const char* bridge_handler_name = "zirora";

inline constexpr const char* bridge_script = R"JS((function () {
  "use strict";
  if (window.__ZIRORA__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zirora;
  function invoke(cmd, args) {
    try {
      var message = { cmd: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                               : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = Array.from(view);
      } else {
        message.args = args === undefined ? {} : args;
      }
      return channel.postMessage(JSON.stringify(message)).then(function (reply) {
        var settled = JSON.parse(reply);
        if (Object.prototype.hasOwnProperty.call(settled, "ok")) return settled.ok;
        throw settled.err;
      });
    } catch (e) {
      return Promise.reject(typeof e === "string" ? e : String(e));
    }
  }
  var core = Object.freeze({ invoke: invoke });
  Object.defineProperty(window, "__ZIRORA__", { value: Object.freeze({ core: core }), enumerable: true });
})();
)JS";

}  // namespace zv::shell::gtk
