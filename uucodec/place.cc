#include "uucodec/place.h"

#include <cerrno>

#include "common/files.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

bool is_directory(std::string_view path) { return plat::file_info(path).is_dir; }

bool is_absolute(std::string_view path) {
  return !path.empty() && (path[0] == '/' || path[0] == '\\' || plat::has_drive(path));
}

PlaceResult place_new(std::string_view from, std::string_view to) {
  if (file_exists(to)) return PlaceResult::kExists;
  if (plat::rename_new(from, to)) return PlaceResult::kPlaced;
  if (errno == EEXIST) return PlaceResult::kExists;
  if (errno != EXDEV) return PlaceResult::kFailed;
  // Another file system: the copy is made under a name the network driver and the BBS do not
  // look at, so nobody ever picks up half a file under the final name.
  const std::string target(to);
  const size_t sep = target.find_last_of("/\\");
  const std::string dir = sep == std::string::npos ? std::string() : target.substr(0, sep + 1);
  const std::string temp = dir + ".uucodec-" + std::to_string(plat::process_id()) + ".tmp";
  if (!plat::copy_new(from, temp)) return PlaceResult::kFailed;
  if (!plat::rename_new(temp, target)) {
    const bool exists = errno == EEXIST;
    plat::remove_file(temp);
    return exists ? PlaceResult::kExists : PlaceResult::kFailed;
  }
  plat::remove_file(from);
  return PlaceResult::kPlaced;
}

std::string absolute_dir(std::string_view path, std::string_view base) {
  const std::string joined =
      is_absolute(path) ? std::string(path) : std::string(base) + std::string(path);
  std::string result;
  if (is_directory(joined)) {
    result = full_path(path, base);
  } else {
    change_dir(base);  // where full_path would have left us
    result = joined;
  }
  if (!plat::ends_with_separator(result)) result += '/';
  return result;
}

void split_name(std::string_view name, std::string* stem, std::string* extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    stem->assign(name);
    extension->clear();
  } else {
    stem->assign(name.substr(0, dot));
    extension->assign(name.substr(dot));
  }
}
