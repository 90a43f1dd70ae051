// The make-bbs command line: writes a sample installation (installation.h) into a new
// directory and says what it made and how to run the programs on it.
#pragma once

// make-bbs DIR [options]; 0 when the installation was written, 1 when it could not be, 2 for a
// bad command line.
int make_bbs_main(int argc, char** argv);
