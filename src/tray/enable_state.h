#pragma once

#include "shell/program.h"

namespace veltrax {

// Bring the whole program into the enabled or disabled state, whatever it was.
void EnableMe(Program& program);
void DisableMe(Program& program);

void mnuEnable_Click(Program& program);
void mnuDisable_Click(Program& program);

}  // namespace veltrax
