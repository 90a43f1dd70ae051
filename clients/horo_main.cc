/*
 * Runs horo_main on standard output and returns its exit code.
 */
#include "clients/horo.h"

int main(int argc, char** argv) { return horo_main(argc, argv); }
