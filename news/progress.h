// The pointers of the articles stored since the group file was last saved, one line per article
// appended to NEWS.PTR (NEWS<d>.PTR) beside the group file. Rewriting the group file after
// every article would cost a new file and a rename each time; an appended line costs one
// write, and a run that is killed before its next save leaves the lines for the next run,
// which takes them into its group list before it fetches anything. The file goes once the
// group file is saved.
#pragma once

#include <cstddef>
#include <string>

#include "news/run.h"

std::string progress_path(const NewsRun& run);

// Appends "<index> <pointer> <name>" for the entry. False when the line could not be written
// (the caller then saves the group file instead).
bool note_progress(const NewsRun& run, size_t index);

// Raises the pointers of the group list to those a killed run noted (matched by index and
// name; a line that matches no entry is passed over). How many lines raised a pointer.
size_t take_progress(NewsRun& run);

// Removes the file (after the group file was saved).
void forget_progress(const NewsRun& run);
