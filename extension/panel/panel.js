// Veltrax's panel in the browser: what Veltrax closed from this tab, and what
// the user can do about it. Everything it shows and does goes through the
// extension's background; Veltrax decides and acts.
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
const text = (name, ...values) => api.i18n.getMessage(name, values) || name;

function ask(message) {
  return new Promise((resolve) => {
    try {
      const answer = api.runtime.sendMessage(message, resolve);
      if (answer && typeof answer.then === 'function') {
        answer.then(resolve, () => resolve(null));
      }
    } catch (e) {
      resolve(null);
    }
  });
}

function hostOf(address) {
  try {
    return new URL(address).hostname;
  } catch (e) {
    return '';
  }
}

function show(state, tabId) {
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = text(element.dataset.text);
  }
  const running = state && state.veltrax === 'up';
  document.getElementById('state').textContent = !state ? text('panelNotRunning') :
      state.veltrax === 'nobridge' ? text('panelNoBridge') :
      !running ? text('panelNotRunning') :
      state.enabled ? text('buttonWatching') : text('buttonOff');
  const toggle = document.getElementById('switch');
  toggle.hidden = !running;
  const blocking = document.getElementById('blocking');
  blocking.checked = running && state.enabled;
  blocking.onchange = () => {
    ask({t: 'panel-ask', what: blocking.checked ? 'enable' : 'disable', text: ''});
  };
  const closed = state ? state.closed : [];
  document.getElementById('closed').hidden = !running && closed.length === 0;
  document.getElementById('none').hidden = closed.length > 0;
  const list = document.getElementById('list');
  list.replaceChildren();
  for (const entry of [...closed].reverse()) {
    const item = document.getElementById('entry').content.cloneNode(true);
    item.querySelector('.address').textContent = entry.url;
    item.querySelector('.when').textContent = new Date(entry.at).toLocaleTimeString();
    const open = item.querySelector('.open');
    open.textContent = text('panelOpen');
    open.onclick = () => ask({t: 'panel-open', url: entry.url, tabId});
    const allowAddress = item.querySelector('.allow-address');
    allowAddress.textContent = text('panelAllowAddress');
    allowAddress.disabled = !running;
    allowAddress.onclick = async () => {
      if (await ask({t: 'panel-ask', what: 'allowAddress', text: entry.url})) {
        allowAddress.textContent = text('panelAllowed');
        allowAddress.disabled = true;
      }
    };
    const allowSite = item.querySelector('.allow-site');
    const host = hostOf(entry.url);
    allowSite.hidden = host.length < 3;
    allowSite.textContent = text('panelAllowSite', host);
    allowSite.disabled = !running;
    allowSite.onclick = async () => {
      if (await ask({t: 'panel-ask', what: 'allowSite', text: host})) {
        allowSite.textContent = text('panelAllowed');
        allowSite.disabled = true;
      }
    };
    list.append(item);
  }
}

async function start() {
  // The tab the button belongs to: the window's current tab; or, when the
  // panel is opened as a page of its own, the tab showing the address given.
  const given = new URLSearchParams(location.search).get('for');
  const [tab] = given ? (await api.tabs.query({})).filter((t) => t.url === given) :
                        await api.tabs.query({active: true, currentWindow: true});
  const tabId = tab ? tab.id : -1;
  show(await ask({t: 'panel-state', tabId}), tabId);
  document.body.dataset.ready = 'yes';
}

start();
