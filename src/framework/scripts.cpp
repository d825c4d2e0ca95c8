/*
 * Supplies the JavaScript that gives a page its end of the bridge to the native process. A call
 * goes out through WebKit's ipc message handler, and the text that answers it is read by its first
 * character: raw bytes, plain text, text that came ahead in parts, or a JSON object holding ok or
 * err. Events and channel messages come in as text and are decoded before the page's handlers see
 * them. The maps for listeners, channels and unfinished parts live in one closure, so they start
 * empty with each page load, and parts must arrive before the message that completes them.
 */
#include "framework/scripts.h"

namespace lumisk::framework {

// A channel id stays an exact JavaScript number: the generation runs from 1 to 0x1fffff and the
// count from 1 to 0xffffffff, so the largest id is 2^53 - 1. Generation 5 and count 3 give
// 21474836483. The early return keeps the first bridge, with its listeners and channels, if the
// script runs again in the same page. dispatch loops over a copy of the handlers, so one may
// listen or unlisten while it runs. An answer "T7/3" joins the parts of reply 7 and rejects the
// call unless exactly three were gathered; the parts are forgotten either way.
std::string ipc_bootstrap_script() {
  // The native side passes payloads as JSON text in arguments, never as
  // script source, so nothing a peer sends can run as code here.
  return R"JS((function () {
  if (window.__LUMISK_IPC__) return;
  const listeners = new Map();
  const channels = new Map();
  const partials = new Map();
  const textReplies = new Map();
  let nextListener = 1;
  // A channel id carries this page's generation in its high bits (random per
  // load) over a count: a frame still on its way to a channel of the page
  // before a reload finds no channel here.
  const newGeneration = () => (crypto.getRandomValues(new Uint32Array(1))[0] % 0x1fffff) + 1;
  let generation = newGeneration();
  let nextChannel = 1;
  const bytesOf = (base64) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(base64);
    const binary = atob(base64);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  };
  // Decodes base64 into `target` from `at` on, in place where the engine
  // can (no array per part to wait for the collector); throws when the
  // bytes do not fit or the text is no base64.
  const bytesInto = (target, at, base64) => {
    if (typeof target.setFromBase64 === 'function') {
      const { read, written } = target.subarray(at).setFromBase64(base64);
      if (read !== base64.length) throw new RangeError('the bytes do not fit');
      return written;
    }
    const part = bytesOf(base64);
    target.set(part, at);
    return part.length;
  };
  const ipc = {
    invoke(cmd, args) {
      const value = args === undefined ? {} : args;
      // Raw bytes go as an object {cmd, args}; every other call as one
      // string: the name, a NUL, and the arguments as JSON text (which never
      // holds a NUL), cheaper for both processes than an object.
      let message;
      if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) {
        message = { cmd: String(cmd), args: value };
      } else {
        let json;
        try {
          json = JSON.stringify(value);
        } catch (e) {
          // A BigInt or a cycle: the call fails as calls do, not with a throw.
          return Promise.reject('invalid call: the arguments cannot be written as JSON (' + String(e && e.message) + ')');
        }
        message = String(cmd) + '\u0000' + (json ?? 'null');
      }
      return window.webkit.messageHandlers.ipc.postMessage(message).then((text) => {
        // A result of raw bytes comes as "b" and their base64, one of text as
        // "t" and the text; every other answer as JSON text, which never
        // starts so.
        if (text.charCodeAt(0) === 98) return bytesOf(text.substring(1));
        if (text.charCodeAt(0) === 116) return text.substring(1);
        if (text.charCodeAt(0) === 84) return ipc.replyText(text.substring(1));
        const answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
        throw answer.err;
      });
    },
    // A large text answer comes first in parts: "t" and the text, or "b"
    // and its UTF-8 bytes in base64, each ending where a character ends;
    // then the answer, "T", the reply's number, "/" and the count of parts,
    // which joins them.
    replyPart(id, payload) {
      let parts = textReplies.get(id);
      // A part that could not be read spoils the text: its answer fails.
      if (parts === null) return;
      try {
        if (!parts) {
          parts = [];
          textReplies.set(id, parts);
        }
        const mark = payload.charCodeAt(0);
        if (mark === 116) parts.push(payload.substring(1));
        // The UTF-8 is valid (the native side replaced what was not); a BOM is kept.
        else if (mark === 98) parts.push(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytesOf(payload.substring(1))));
        else throw new RangeError('a part of no known form');
      } catch (e) {
        textReplies.set(id, null);
      }
    },
    replyText(answer) {
      const [id, count] = answer.split('/').map(Number);
      const parts = textReplies.get(id);
      textReplies.delete(id);
      if (!parts || parts.length !== count) throw 'the text read did not arrive whole';
      return parts.join('');
    },
    listen(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return id;
    },
    unlisten(event, id) {
      const set = listeners.get(event);
      if (set) set.delete(id);
    },
    dispatch(event, payloadJson) {
      const set = listeners.get(event);
      if (!set || set.size === 0) return;
      const payload = JSON.parse(payloadJson);
      for (const handler of Array.from(set.values())) {
        try { handler(payload); } catch (e) { console.error(e); }
      }
    },
    channel(callback) {
      if (nextChannel > 0xffffffff) {
        generation = newGeneration();
        nextChannel = 1;
      }
      const id = generation * 0x100000000 + nextChannel++;
      channels.set(id, callback);
      return id;
    },
    channelMessage(id, payloadJson) {
      const callback = channels.get(id);
      if (!callback) return;
      // A message with raw bytes: "b", the message as JSON, U+0001 (never
      // raw in JSON text), and the bytes in base64, which become its data;
      // a large one after parts of its bytes: "p", the byte count of the
      // whole, U+0001 and the part in base64, gathered into one array.
      // A message that cannot be read (cut, or a part that does not fit) is
      // dropped with what was gathered of it; the next one reads afresh.
      let payload;
      try {
        const mark = payloadJson.charCodeAt(0);
        if (mark === 112) {
          const cut = payloadJson.indexOf('\u0001');
          let gathered = partials.get(id);
          if (!gathered) {
            gathered = { bytes: new Uint8Array(Number(payloadJson.substring(1, cut))), at: 0 };
            partials.set(id, gathered);
          }
          gathered.at += bytesInto(gathered.bytes, gathered.at, payloadJson.substring(cut + 1));
          return;
        }
        if (mark === 98) {
          const cut = payloadJson.indexOf('\u0001');
          payload = JSON.parse(payloadJson.substring(1, cut));
          const gathered = partials.get(id);
          partials.delete(id);
          if (gathered) bytesInto(gathered.bytes, gathered.at, payloadJson.substring(cut + 1));
          payload.data = gathered ? gathered.bytes : bytesOf(payloadJson.substring(cut + 1));
        } else {
          payload = JSON.parse(payloadJson);
        }
      } catch (e) {
        partials.delete(id);
        console.error('[IPC] Unreadable payload on channel ' + id + ': ' + e);
        return;
      }
      try { callback(payload); } catch (e) { console.error(e); }
    },
    closeChannel(id) {
      channels.delete(id);
      partials.delete(id);
    },
  };
  Object.defineProperty(window, '__LUMISK_IPC__', { value: ipc, writable: true, configurable: true });
})();)JS";
}

}  // namespace lumisk::framework
