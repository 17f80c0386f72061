// Text helpers of the control-file code and the output-name builders.
#pragma once

#include <string>
#include <string_view>

namespace quellix {

// Keeps, in place, the n+1 characters at positions start..start+n (fewer where the text ends);
// a negative start or n leaves the text unchanged.
std::string& CutSubstring(std::string& buffer, int start, int n);

// Position of the first occurrence of pattern in text; 0 when it does not occur (also when it
// occurs at position 0).
int FindOffset(std::string_view text, std::string_view pattern);

}  // namespace quellix
