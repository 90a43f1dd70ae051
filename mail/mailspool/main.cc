/*
 * Hands the command line to mailspool_main and exits with its result.
 */
#include "mail/mailspool/mailspool.h"
int main(int argc, char** argv) { return mailspool_main(argc, argv); }
