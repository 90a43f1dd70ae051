/*
 * Hands the command line to uucodec_main and returns its result.
 */
#include "uucodec/uucodec.h"

int main(int argc, char** argv) { return uucodec_main(argc, argv); }
