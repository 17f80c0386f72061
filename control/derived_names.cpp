#include "control/derived_names.h"

namespace quellix {

std::string DerivedGridName(std::string_view sourceFileName, std::string_view suffix,
                            std::string_view suffixWithoutExtension) {
  const std::size_t separator = sourceFileName.find_last_of("/\\");
  const std::size_t fileStart = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t dot = sourceFileName.rfind('.');
  if (dot == std::string_view::npos || dot < fileStart) {
    return std::string(sourceFileName) +
           std::string(suffixWithoutExtension.empty() ? suffix : suffixWithoutExtension);
  }
  return std::string(sourceFileName.substr(0, dot)) + std::string(suffix);
}

}  // namespace quellix
