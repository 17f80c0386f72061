/*
 * Builds file names by cutting or splitting a source name at its extension dot. Both functions
 * take the cut from ExtensionDot, so a dot in a folder name is not mistaken for an extension.
 */
#include "control/derived_names.h"

#include <string>

namespace quellix {

namespace {

// The position of the last '.' after the last '/' or '\', npos when the file part has none.
std::size_t ExtensionDot(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  const std::size_t fileStart = separator == std::string_view::npos ? 0 : separator + 1;
  const std::size_t dot = name.rfind('.');
  // In "run.1/zones" the last dot is at 3 but the file part starts at 6, so the dot belongs to the
  // folder and the name has no extension.
  return dot == std::string_view::npos || dot < fileStart ? std::string_view::npos : dot;
}

}  // namespace

std::string DerivedGridName(std::string_view sourceFileName, std::string_view suffix,
                            std::string_view suffixWithoutExtension) {
  const std::size_t dot = ExtensionDot(sourceFileName);
  if (dot == std::string_view::npos) {
    return std::string(sourceFileName) +
           std::string(suffixWithoutExtension.empty() ? suffix : suffixWithoutExtension);
  }
  return std::string(sourceFileName.substr(0, dot)) + std::string(suffix);
}

std::string LayerFileName(std::string_view name, int layer) {
  const std::string marker = "_Layer_" + std::to_string(layer);
  const std::size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return std::string(name) + marker;
  return std::string(name.substr(0, dot)) + marker + std::string(name.substr(dot));
}

}  // namespace quellix
