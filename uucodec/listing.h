// Entering a filed file into its BBS directory's listing (.DIR, .EXT), and making the entry's
// description: the message's own, or the first line of a FILE_ID.DIZ or DESC.SDI that the
// archive program CONFIG.DAT names for the file's extension unpacks from the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bbsdata_format.h"
#include "uucodec/listing_format.h"
#include "uucodec/run.h"

// The description files asked of the archive program, and how much of one is read.
inline constexpr char kDescriptionFiles[] = "FILE_ID.DIZ DESC.SDI";
inline constexpr size_t kDescriptionFileCapacity = 2560;
inline constexpr int kArchiverCannotStart = 255;

// A command template's values: %1 to %5.
inline constexpr size_t kTemplateValueCount = 5;

// The template with "%k" replaced by values[k - 1] for k from 1 to 5; a "%" before any other
// character is dropped with that character, a "%" at the very end is dropped.
std::string fill_template(std::string_view command_template,
                          const std::string_view (&values)[kTemplateValueCount]);

// Completes the program part of a command line to a path that can be started: a bare name is
// tried with .COM, .EXE, .BAT and .CMD (and, as programs are named here, without one) in
// program_dir and along PATH; one found nowhere is taken as program_dir + name.
std::string resolve_program(std::string_view command_line, std::string_view program_dir);

// The command of the given selector (0, 1 or 2; 1 is extraction) of the archiver whose
// extension the file has, filled with the file path as %1 and second as %2, its program
// resolved. Empty when the name has no dot, no archiver matches, or the template is empty.
std::string archiver_command(const BbsConfig& config, std::string_view file_path, int selector,
                             std::string_view second, std::string_view program_dir);

// One directory's listing files and its entry count as last read.
struct DirListing {
  std::string dir_path;  // data_dir + dir_file_name + ".DIR"
  std::string ext_path;  // ... ".EXT"
  uint32_t count = 0;
  bool usable = false;  // false: the listing could not be opened (it counts as empty)
};

// Sets the listing's paths, gives the .DIR file a valid header (creating it, or repairing a
// header without the marker while keeping its count) and reads its entry count.
DirListing open_dir_listing(const UuRun& run, const DirRecord& dir);

// The number (1 to count) of the first entry whose name match_name accepts, or -1.
long find_in_listing(const DirListing& listing, std::string_view listing_name);

// Appends one .EXT entry for the entry's name, whole or not at all.
bool append_ext_description(const DirListing& listing, const FileEntry& entry,
                            std::string_view text);

// The archiver whose extension (without regard to case) the file name has, or null.
const Archiver* find_archiver(const BbsConfig& config, std::string_view file_path);

// Runs the extraction command on the filed archive (dir's directory + filed_name) in
// input_dir, and takes the description (and the extended description) from the description
// file it unpacked. 1 when the file is no archive of a configured type (entry unchanged), else
// 0, whether a description was found or not.
int get_description(const UuRun& run, const DirListing& listing, const DirRecord& dir,
                    std::string_view filed_name, FileEntry* entry);

// Builds the entry of a file just filed into dir under received_name, appends it to the
// listing (opened with open_dir_listing) and leaves the "uploaded" note for the operator, also
// when the listing cannot be written.
void add_to_listing(const UuRun& run, const DirRecord& dir, const DirListing& listing,
                    std::string_view received_name, std::string_view description,
                    std::string_view origin);
