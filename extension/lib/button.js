// Veltrax's button in the browser's toolbar: its look says whether Veltrax
// blocks, is off, or cannot be reached; its badge, per tab, how many pop-ups
// Veltrax closed that this tab's pages opened. The texts are the extension's
// own, in its locale files.

const SIZES = [16, 32];

function message(api, name, ...values) {
  return (api.i18n && api.i18n.getMessage(name, values)) || name;
}

export class Button {
  constructor(api) {
    this.api = api;
    this.action = api.action || api.browserAction || null;
    this.state = {veltrax: 'nobridge', enabled: false};
    this.counts = new Map();
    this.grey = null;
  }

  // 'up', 'down' (the bridge runs, Veltrax does not) or 'nobridge'.
  show(veltrax, enabled) {
    if (this.state.veltrax === veltrax && this.state.enabled === enabled) {
      return;
    }
    this.state = {veltrax, enabled};
    if (!this.action) {
      return;
    }
    const active = veltrax === 'up' && enabled;
    this.icon(active);
    this.action.setTitle({title: this.stateText()}).catch(() => {});
    for (const [tabId, count] of this.counts) {
      this.tab(tabId, count);
    }
  }

  stateText() {
    const {veltrax, enabled} = this.state;
    if (veltrax === 'up') {
      return message(this.api, enabled ? 'buttonWatching' : 'buttonOff');
    }
    return message(this.api, veltrax === 'down' ? 'buttonNotRunning' : 'buttonNoBridge');
  }

  // The count of pop-ups Veltrax closed from this tab.
  tab(tabId, count) {
    this.counts.set(tabId, count);
    if (!this.action) {
      return;
    }
    const text = count > 0 ? String(Math.min(count, 999)) : '';
    this.action.setBadgeText({tabId, text}).catch(() => {});
    const title = count > 0 ?
        message(this.api, 'buttonClosedHere', this.stateText(), String(count)) :
        this.stateText();
    this.action.setTitle({tabId, title}).catch(() => {});
  }

  forget(tabId) {
    this.counts.delete(tabId);
  }

  // The icon as it is while Veltrax blocks, greyed otherwise.
  async icon(active) {
    try {
      if (active) {
        await this.action.setIcon({path: Object.fromEntries(
            SIZES.map((size) => [size, `/icons/${size}.png`]))});
        return;
      }
      this.grey = this.grey || await this.greyed();
      await this.action.setIcon({imageData: this.grey});
    } catch (e) {
      // The title still says it.
    }
  }

  async greyed() {
    const out = {};
    for (const size of SIZES) {
      const response = await fetch(this.api.runtime.getURL(`icons/${size}.png`));
      const bitmap = await createImageBitmap(await response.blob());
      const canvas = new OffscreenCanvas(size, size);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0, size, size);
      const image = context.getImageData(0, 0, size, size);
      const data = image.data;
      for (let i = 0; i < data.length; i += 4) {
        const grey = Math.round(0.3 * data[i] + 0.59 * data[i + 1] + 0.11 * data[i + 2]);
        data[i] = data[i + 1] = data[i + 2] = grey;
        data[i + 3] = Math.round(data[i + 3] * 0.6);
      }
      out[size] = image;
    }
    return out;
  }
}
