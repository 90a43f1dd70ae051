/*
 * Hands the command line to pktdump_main and returns its exit status.
 */
#include "tools/pktdump/pktdump.h"
int main(int argc, char** argv) { return pktdump_main(argc, argv); }
