# The extension's files as they are shipped, beside its manifest (made from
# manifest.json.in) and its icons: one list for every system's build.
set(VELTRAX_EXTENSION_FILES background.js held.html
    lib/bridge_link.js lib/button.js lib/holds.js lib/media_type.js lib/policy.js lib/tabs.js
    lib/text.js lib/user_actions.js lib/watcher.js
    content/page_watch.js
    panel/panel.html panel/panel.css panel/panel.js
    _locales/en/messages.json)
