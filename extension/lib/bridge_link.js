// The link to Veltrax: a native-messaging port to veltrax-bridge, which the
// browser starts and which relays to the running Veltrax. Tried again, less
// and less often, while the bridge cannot be started.

const RETRY_FIRST_MS = 100;
const RETRY_MOST_MS = 10000;
// How long news that can wait waits for more to go with it. Each message
// costs the browser a turn of its own on the way to the bridge (Firefox
// writes them one at a time): in a burst of pop-ups, each told step by step,
// what Veltrax acts on would queue behind the steps.
export const LATER_MS = 50;
// What goes into one batch: messages of a usual size (a page's address of a
// megabyte goes alone), and few enough that a batch stays far below what
// the bridge takes in one message (4 MiB) whatever the texts' escapes.
const BATCHED_MOST_CHARS = 2048;
const BATCH_MOST = 100;

// About how many characters a message's texts have.
function size(message) {
  let n = 0;
  for (const value of Object.values(message)) {
    n += typeof value === 'string' ? value.length : Array.isArray(value) ? 16 * value.length : 8;
  }
  return n;
}

export class BridgeLink {
  constructor(api, host, {onMessage, onDown}, timers = globalThis) {
    this.api = api;
    this.host = host;
    this.onMessage = onMessage;
    this.onDown = onDown;
    this.timers = timers;
    this.port = null;
    this.retryMs = RETRY_FIRST_MS;
    this.retryTimer = null;
    // Whether Veltrax takes several messages as one.
    this.batching = false;
    // What waits, by what it is about: a later message about the same
    // replaces it.
    this.waiting = new Map();
    this.waitTimer = null;
    // Told of each batch as it is posted (the benchmark's stamps).
    this.onBatch = null;
  }

  connect() {
    this.retryTimer = null;
    let port;
    try {
      port = this.api.runtime.connectNative(this.host);
    } catch (e) {
      this.retry();
      return;
    }
    this.port = port;
    port.onMessage.addListener((m) => {
      if (port === this.port) {
        this.retryMs = RETRY_FIRST_MS;
        this.onMessage(m);
      }
    });
    port.onDisconnect.addListener(() => {
      if (port === this.port) {
        this.port = null;
        this.waiting.clear();
        this.onDown();
        this.retry();
      }
    });
  }

  // Sent now, and nothing waits any more about the same.
  send(message, about = null) {
    if (about !== null) {
      this.waiting.delete(about);
    }
    return this.post(message);
  }

  // Sent within LATER_MS, with whatever else waits then; at once where
  // Veltrax does not take batches.
  later(message, about) {
    if (!this.port) {
      return false;
    }
    if (!this.batching) {
      return this.post(message);
    }
    this.waiting.delete(about);
    this.waiting.set(about, message);
    if (this.waitTimer === null) {
      this.waitTimer = this.timers.setTimeout(() => this.flush(), LATER_MS);
    }
    return true;
  }

  // Whatever waits goes now.
  flush() {
    if (this.waitTimer !== null) {
      this.timers.clearTimeout(this.waitTimer);
      this.waitTimer = null;
    }
    let batch = [];
    const postBatch = () => {
      if (batch.length === 1) {
        this.post(batch[0]);
      } else if (batch.length > 1) {
        const m = {t: 'batch', of: batch};
        if (this.onBatch) {
          this.onBatch(m);
        }
        this.post(m);
      }
      batch = [];
    };
    for (const message of this.waiting.values()) {
      if (size(message) > BATCHED_MOST_CHARS) {
        postBatch();
        this.post(message);
        continue;
      }
      batch.push(message);
      if (batch.length >= BATCH_MOST) {
        postBatch();
      }
    }
    postBatch();
    this.waiting.clear();
  }

  post(message) {
    if (!this.port) {
      return false;
    }
    try {
      this.port.postMessage(message);
      return true;
    } catch (e) {
      // The port is going; its disconnect follows.
      return false;
    }
  }

  retry() {
    if (this.retryTimer === null) {
      this.retryTimer = this.timers.setTimeout(() => this.connect(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, RETRY_MOST_MS);
    }
  }
}
