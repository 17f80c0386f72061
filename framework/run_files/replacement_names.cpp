/*
 * Works on the text of a path alone, split at its last slash, so the path need not exist.
 */
#include "framework/run_files/replacement_names.h"

namespace quellix {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string HiddenBeside(const std::string& target, const std::string& suffix) {
  const std::size_t slash = target.find_last_of('/');
  if (slash == std::string::npos) return "." + target + suffix;
  // "a/b" with ".new" gives "a/.b.new".
  return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + suffix;
}

}  // namespace quellix
