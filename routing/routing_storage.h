// The routing section of the storage content file: "[routing_model]", the state of every routing
// description in the module's order, one empty line. The soil module appends its section after it.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <span>
#include <string>

#include "framework/text/text_reader.h"
#include "routing/routingclass.h"

namespace quellix {

// The name the routing module writes to when the soil module gives none (never read).
inline constexpr const char* kDefaultStorageFile = "storage.ftz";

void WriteRoutingSection(std::FILE* file, std::span<routingclass* const> descriptions);
// Reads from behind the first line holding "routing_model" (71 without one); name is the file's
// name for the messages.
void ReadRoutingSection(std::ostream& console, TextReader& file, const std::string& name,
                        std::span<routingclass* const> descriptions);

// Creates or truncates the file (kDefaultStorageFile without a name) and writes the routing
// section. A file that cannot be created is reported and left out: the run still ends normally.
void SaveRoutingStorage(std::ostream& console, const std::string* name,
                        std::span<routingclass* const> descriptions);
// Opens the file (61) and reads its routing section into the descriptions (71).
void LoadRoutingStorage(std::ostream& console, const std::string& name,
                        std::span<routingclass* const> descriptions);

}  // namespace quellix
