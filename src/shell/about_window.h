#pragma once

#include "shell/program.h"

namespace veltrax {

inline constexpr const char* kLegalNotice =
    "Copyright (C) 2004-2026 the Veltrax project. All rights reserved.";
inline constexpr const char* kDonationAddress = "https://veltrax.example.org/donate";

// Load handling of the About window: version line, disclaimer upper-cased once
// and followed by the legal notice.
void frmSplash_Form_Load(Program& program);
void frmSplash_Command1_Click(Program& program);
void frmSplash_Command2_Click(Program& program);
void frmSplash_Command2_MouseMove(Program& program);

// mnuAbout_Click, which shows the About window, is declared with the program,
// whose settings loading shows it on a first run.

}  // namespace veltrax
