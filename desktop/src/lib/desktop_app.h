// The desktop program: builds the application context on its own thread,
// opens the window "main" with the embedded interface in a WebKitGTK view,
// starts and supervises the agent, serves the page bridge, and stops the
// agent when the program exits.
#ifndef ORDWYN_DESKTOP_LIB_DESKTOP_APP_H_
#define ORDWYN_DESKTOP_LIB_DESKTOP_APP_H_

namespace ordwyn::desktop {

// Runs the program; returns its exit code when the window's loop ends
// (101 when the application context cannot be built).
int run_application(int argc, char** argv);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_DESKTOP_APP_H_
