#pragma once

// The program: start-up, the main window, shutdown.
//
// Start-up creates the process-wide package, language catalogue and skin before any worker
// thread starts, makes sure only one copy runs (a second copy shows the already-running
// warning in the chosen language and ends), anchors the shared clock, creates the main window
// and the communication centre, and runs the window. When the window closes everything is
// torn down in reverse order: the centre (stopping its thread and the cradle thread), the
// window, the skin, the package and the catalogue.
//
// Thread contract: constructed and run on the process's main thread, which becomes the
// user-interface thread.
class CKiteManagerApp
{
public:
    CKiteManagerApp(int& argc, char** argv);
    ~CKiteManagerApp();

    CKiteManagerApp(const CKiteManagerApp&) = delete;
    CKiteManagerApp& operator=(const CKiteManagerApp&) = delete;

    // Runs the program; the process's exit code (0 whenever the main window closes).
    int InitInstance();

private:
    int& m_argc;
    char** m_argv;
};
