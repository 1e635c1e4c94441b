#pragma once

#include "tray/tray_context.h"

namespace veltrax {

// Bring the whole program into the enabled or disabled state, whatever it was.
void EnableMe(const TrayContext& tray);
void DisableMe(const TrayContext& tray);

void mnuEnable_Click(const TrayContext& tray);
void mnuDisable_Click(const TrayContext& tray);

}  // namespace veltrax
