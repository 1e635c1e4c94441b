// Veltrax's extension, one source for Chromium-family browsers and Firefox:
// tells Veltrax, through its bridge, every tab of this browser and what it
// shows, and closes the tabs Veltrax names. Veltrax decides every close.
import {Watcher} from './lib/watcher.js';

new Watcher(globalThis.browser ?? globalThis.chrome).start();
