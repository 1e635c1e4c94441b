// The link to Veltrax: a native-messaging port to veltrax-bridge, which the
// browser starts and which relays to the running Veltrax. Tried again, less
// and less often, while the bridge cannot be started.

const RETRY_FIRST_MS = 100;
const RETRY_MOST_MS = 10000;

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
        this.onDown();
        this.retry();
      }
    });
  }

  send(message) {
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
