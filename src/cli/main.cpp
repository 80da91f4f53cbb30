/*
 * Passes the arguments to TarvolinMain and exits with its status.
 */
#include "cli/Tarvolin.h"

int main(int argc, char** argv) { return TarvolinMain(argc, argv); }
