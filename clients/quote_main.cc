/*
 * Hands the command line to quote_main, whose result becomes the exit status.
 */
#include "clients/quote.h"

int main(int argc, char** argv) { return quote_main(argc, argv); }
