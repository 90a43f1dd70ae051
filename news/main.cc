/*
 * Hands the command line to news_main and returns its exit code.
 */
#include "news/news.h"

int main(int argc, char** argv) { return news_main(argc, argv); }
