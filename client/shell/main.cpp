// zav-client: the desktop client of the tracking system.

#include "shell/ClientStartup.h"

int main(int argc, char** argv) {
    return RunClient(argc, argv);
}
