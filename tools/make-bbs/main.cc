/*
 * Hands the command line to make_bbs_main and returns its exit status.
 */
#include "tools/make-bbs/make_bbs.h"
int main(int argc, char** argv) { return make_bbs_main(argc, argv); }
