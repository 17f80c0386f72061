// printf-style formatting into std::string (the model's texts are given as C formats).
#pragma once

#include <string>

namespace quellix {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quellix
