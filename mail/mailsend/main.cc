/*
 * The program's exit code is whatever mailsend_main returns.
 */
#include "mail/mailsend/mailsend.h"
int main(int argc, char** argv) { return mailsend_main(argc, argv); }
