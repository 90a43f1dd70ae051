/*
 * Runs gate_main on the command line and exits with its result.
 */
#include "gate/gate.h"

int main(int argc, char** argv) { return gate_main(argc, argv); }
