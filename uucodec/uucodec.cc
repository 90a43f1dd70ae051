#include "uucodec/uucodec.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "uucodec/codec.h"
#include "uucodec/place.h"
#include "uucodec/route.h"

namespace {

// Argument counts, the program's own word included.
constexpr int kEncodeArgc = 4;
constexpr int kDecodeArgc = 5;
constexpr size_t kMessageBuffer = 64 * 1024;

// The path as given when absolute, else behind base; no component is resolved, so a symlink in
// it stays what the operator wrote.
std::string absolute(std::string_view path, std::string_view base) {
  if (is_absolute(path)) return std::string(path);
  return std::string(base) + std::string(path);
}

std::string with_separator(std::string dir) {
  if (!dir.empty() && !plat::ends_with_separator(dir)) dir += '/';
  return dir;
}

// Started through the search path the first word has no directory; the executable's own
// directory is then the best guess of where the BBS keeps it.
std::string executable_dir() { return program_dir_of(plat::own_executable()); }

int encode_mode(const char* input_name, const char* output_name) {
  FILE* in = open_job_input(input_name);
  // Without an input there is nothing to append, so no empty output file is left behind.
  const bool output_existed = file_exists(output_name);
  FILE* out = in != nullptr ? fopen_retry(output_name, "at+") : nullptr;
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    if (out != nullptr) fclose(out);
    return kExitNotDone;
  }
  const long bytes = uu_encode_file(in, out, input_name);
  fclose(in);
  if (bytes < 0) {
    // Not done: the driver must not mail a text that holds no whole encoding. The text is as
    // it was, and one this run created goes again.
    if (!output_existed) plat::remove_file(output_name);
    net_print("\n \xFE Unable to write %s.", output_name);
    return kExitNotDone;
  }
  net_print(" %ld bytes.", bytes);
  return kExitDone;
}

int decode_mode(char** argv) {
  const std::string start_dir = get_dir(true);
  UuRun run;
  std::string own_dir = program_dir_of(argv[0]);
  if (own_dir.empty()) own_dir = executable_dir();
  run.program_dir = with_separator(absolute(own_dir, start_dir));
  run.message_name = argv[2];
  run.input_dir = with_separator(absolute(argv[3], start_dir));
  run.output_dir = with_separator(absolute(argv[4], start_dir));

  if (read_config(run) == 1) net_log(1, "\n \xFE Failed to initialize UU variables.");
  change_dir(run.input_dir);

  FILE* message = open_job_input(message_path(run).c_str());
  if (message == nullptr) {
    change_dir(run.program_dir);
    net_log(1, "\n \xFE Input file %s not found.", run.message_name.c_str());
    return kExitNotDone;
  }
  // The readers of the message apply the text rules themselves; a binary stream hands them
  // whole blocks instead of one character per call. The stream reads the disk through its own
  // buffer, whatever a reader asks for: one of the readers' block size makes that one read per
  // block instead of one per 8 KB (a message of 64 MB is read whole twice).
  plat::set_stream_binary(message, true);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kMessageBuffer]);
  if (buffer) setvbuf(message, buffer.get(), _IOFBF, kMessageBuffer);
  clear_transfer_fields(run);
  parse_transfer_header(run, message);
  rewind(message);
  find_begin("begin", message);
  UuDecoded decoded;
  const UuResult result = uu_decode_file(message, run.input_dir, &decoded);
  fclose(message);

  const RouteResult routed = decode_outcome(run, result, decoded);
  change_dir(run.program_dir);
  return routed == RouteResult::kDone ? kExitDone : kExitNotDone;
}

}  // namespace

FILE* open_job_input(const char* name) {
  // A stream's open: a file the network driver or the mail fetcher still holds is waited for
  // about a second, not the half second of a descriptor's open.
  return fopen_regular(name, "r");
}

std::string program_dir_of(std::string_view first_word) {
  const size_t cut = first_word.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::string();
  return std::string(first_word.substr(0, cut + 1));
}

std::string message_path(const UuRun& run) {
  return is_absolute(run.message_name) ? run.message_name : run.input_dir + run.message_name;
}

void clear_transfer_fields(UuRun& run) {
  run.transfer_description.clear();
  run.fdl_number = 0;
  run.origin_system.clear();
}

int read_config(UuRun& run) {
  const std::string path = run.program_dir + "CONFIG.DAT";
  run.config_read = read_bbs_config(path, &run.config);
  run.data_dir.clear();
  if (!run.config.data_dir.empty())
    run.data_dir = with_separator(absolute(run.config.data_dir, run.program_dir));
  set_data_dir(run.data_dir);
  if (!run.config_read) {
    net_print("\n \xFE Unable to read %s.", path.c_str());
    return 1;
  }
  return 0;
}

int uucodec_main(int argc, char** argv) {
  plat::ignore_file_size_signal();
  if (argc != kEncodeArgc && argc != kDecodeArgc) {
    net_print("\n \xFE %s\n", kUucodecBanner);
    return kExitNotDone;
  }
  if (argc == kEncodeArgc && equal_nocase(argv[1], "-encode")) return encode_mode(argv[2], argv[3]);
  if (argc == kDecodeArgc && equal_nocase(argv[1], "-decode")) return decode_mode(argv);
  return kExitNotDone;
}
