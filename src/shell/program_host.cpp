#include "shell/program_host.h"

#include <cstdio>

#include "tray/systray.h"

namespace veltrax {

ProgramHost::ProgramHost(const HostServices& services,
                         std::unique_ptr<platform::BrowserShell> browser, const FaceMaker& makeFace)
    : m_log(m_state.log, services.runtime, services.files,
            [file = services.logFile] { return file; }),
      m_browser(std::move(browser)),
      m_store(m_log, services.registry),
      m_whitelist{m_log, services.runtime, services.files, services.whitelistFile,
                  m_state.lifecycle},
      m_events(
          [](const std::string& line) { std::fprintf(stderr, "veltrax: %s\n", line.c_str()); }),
      m_face(makeFace(m_events)),
      m_controls(std::make_unique<MainWindowControls>(m_face->controls())),
      m_program(std::make_unique<Program>(m_state, m_log, services.runtime, *m_browser, m_store,
                                          m_whitelist, *m_controls, m_face->tray(), m_face->about(),
                                          services.keyboard)) {
    m_events.attach(m_program.get());
    m_events.setAfterUnload([this] { unloadDone(); });
    m_browser->setEvents(&m_events);
}

ProgramHost::~ProgramHost() {
    // Nothing reaches the program once it begins to go: the windows go after
    // it, and may still report.
    m_browser->setEvents(nullptr);
    m_events.attach(nullptr);
    m_program.reset();
    m_controls.reset();
    m_face.reset();
}

void ProgramHost::start() {
    Form_Load(*m_program, m_keyHandler);
    if (unloaded()) {
        return;
    }
    // The window appears once loaded, unless the settings start it in the
    // tray; without a notification area it starts on the task bar instead.
    auto& window = m_controls->window;
    if (window.state() != platform::WindowState::Minimized) {
        window.show();
        // The About window of a first run stays in front of the window.
        m_face->raiseAbout();
    } else if (!m_program->tray.available()) {
        m_face->showMinimized();
    }
}

int ProgramHost::run() {
    m_running = true;
    const int status = m_face->runLoop();
    m_running = false;
    return status;
}

void ProgramHost::exit() {
    mnuExit_Click(*m_program);
}

void ProgramHost::terminate() {
    Form_Terminate(*m_program);
}

int ProgramHost::exec() {
    int status = 0;
    start();
    if (!unloaded()) {
        status = run();
    }
    exit();
    terminate();
    return status;
}

bool ProgramHost::unloaded() const {
    return unloadBegun(m_state);
}

void ProgramHost::bringForward() {
    if (m_state.lifecycle == Lifecycle::Running) {
        restoreMainWindow(m_program->trayContext);
    }
}

void ProgramHost::unloadDone() {
    if (onUnloaded) {
        onUnloaded();
    }
    // The program ends with its unload: leave the event loop (one that a
    // handler below us runs stops at its next step). Before the loop runs
    // there is none to leave, and the start-up ends by itself.
    if (m_running) {
        m_face->leaveLoop();
    }
}

}  // namespace veltrax
