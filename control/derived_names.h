// Names of the grid files that the start-up derives from a source grid (cell sizes, coordinates,
// soil, terrain and region grids): they are written once next to the source grid's file.
#pragma once

#include <string>
#include <string_view>

namespace quellix {

// The source name up to (not including) the last '.' of its file part, then suffix; when the
// file part has no '.', the whole name followed by suffixWithoutExtension (suffix when that is
// empty). Both '/' and '\' end the folder part, so "/data/run.1/zones" gives
// "/data/run.1/zones.$csx" and "zones.grd" gives "zones.$csx".
std::string DerivedGridName(std::string_view sourceFileName, std::string_view suffix,
                            std::string_view suffixWithoutExtension = {});

// The file name of vegetation layer layer >= 1 of an output named name for layer 0: "_Layer_"
// and the layer number before the last '.' of the file part, or appended without one
// ("out.d/etp.grd" gives "out.d/etp_Layer_2.grd", "out.d/etp" gives "out.d/etp_Layer_2").
std::string LayerFileName(std::string_view name, int layer);

}  // namespace quellix
