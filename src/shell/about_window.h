#pragma once

#include "shell/program.h"

namespace veltrax {

// The About window's design text, line by line with CR LF.
extern const char* const kDisclaimerDesignText;
inline constexpr const char* kLegalNotice =
    "Copyright (C) 2004-2026 the Veltrax project. All rights reserved.";
inline constexpr const char* kDonationAddress = "https://veltrax.example.org/donate";
inline constexpr const char* kDonationTooltip =
    "Make a donation with PayPal - it's fast, free and secure!";

// Load handling of the About window: version line, disclaimer upper-cased once
// and followed by the legal notice.
void frmSplash_Form_Load(Program& program);
void frmSplash_Command1_Click(Program& program);
void frmSplash_Command2_Click(Program& program);
void frmSplash_Command2_MouseMove(Program& program);

// Shows the About window without making it modal; loads it first when closed.
void mnuAbout_Click(Program& program);

}  // namespace veltrax
