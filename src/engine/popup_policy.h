#pragma once

// The scan pass's rule as one question with every answer known beforehand,
// for a window source that can keep a pop-up's document from showing before
// a pass gets to it (a browser extension holding back its response). Such a
// hold may happen only where a pass would close the window; the close, its
// count, list, log lines, sound and flash stay the pass's.

#include "engine/engine_context.h"
#include "platform/browser_windows.h"

namespace veltrax {

// Whether a pass would close a window with these facts under this policy:
// blocking on, an HTML page, opened by another page, its address neither on
// the whitelist (an empty address always counts as listed) nor containing a
// name of the exclusion list, and its handle not in the snapshot.
bool wouldClosePopup(const platform::PopupPolicy& policy, const platform::PopupFacts& facts);

// The policy as the program holds it now.
platform::PopupPolicy currentPopupPolicy(EngineContext& ctx);

// Hands the policy to the window source when it differs from what it was
// handed last. Cheap when nothing changed; safe to call after any handler.
void publishPopupPolicy(EngineContext& ctx);

}  // namespace veltrax
