/*
 * Hands the process arguments to runCommandLine and returns its status as the exit code.
 */
#include "options.h"

int main(int argc, char** argv) { return tiffproof::runCommandLine(argc, argv); }
