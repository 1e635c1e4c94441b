/*
 * Handles the About window's events. Loading applies the skin, the version label and the
 * upper-cased disclaimer; the two buttons close the window or open the donation page. The menu
 * item loads the window on demand before showing it.
 */
#include "shell/about_window.h"

#include <cctype>

namespace veltrax {

void frmSplash_Form_Load(Program& program) {
    auto& about = program.about;
    program.log.WriteLog("Veltrax - Form_Load (splash): About screen loading...", 3);
    about.applySkin();
    about.setVersionLabel(versionCaption());
    std::string text = about.disclaimer();
    // Each byte goes through unsigned char so that bytes above 127 are valid input to toupper.
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    about.setDisclaimer(text + "\r\n" + kLegalNotice);
}

void frmSplash_Command1_Click(Program& program) {
    program.about.close();
}

void frmSplash_Command2_Click(Program& program) {
    program.runtime.openWebPage(kDonationAddress);
}

void frmSplash_Command2_MouseMove(Program& program) {
    program.about.showHandCursor();
}

void mnuAbout_Click(Program& program) {
    // Nothing opens once the unload has begun: it would keep the program alive.
    if (unloadBegun(program.state)) {
        return;
    }
    if (!program.about.isLoaded()) {
        program.about.load();
    }
    program.about.show();
}

}  // namespace veltrax
