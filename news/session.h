// One news session with the connected server: the listing refresh it starts with, SLAVE, the
// walk over the group list, and its end (pointers saved, QUIT). The walk's steps (selecting a
// group, posting, fetching and spooling articles) are named here and filled in later.
#pragma once

#include "news/run.h"

// 1 when the session ran to its end, 0 when it failed (the connection was lost during the
// listing, or a step of the walk failed); on 0 nothing is saved and no QUIT is sent.
int news_session(NewsRun& run);

// Steps of the walk over the groups; each does nothing yet.
void choose_temp_packet(NewsRun& run);
// True while the session may go on.
bool walk_groups(NewsRun& run, size_t first_group);
