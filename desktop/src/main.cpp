// The desktop program's entry; it reads no command-line arguments.
#include "desktop/src/lib/desktop_app.h"

int main(int argc, char** argv) { return ordwyn::desktop::run_application(argc, argv); }
