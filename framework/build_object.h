// Builds a model object and reports a failure as the code of the out-parameter convention:
// an int code thrown while building is copied, any other exception gives 103.
#pragma once

#include <memory>
#include <utility>

namespace quellix {

template <typename T, typename... Args>
std::unique_ptr<T> BuildWithCode(int& code, Args&&... args) {
  code = 0;
  try {
    return std::make_unique<T>(std::forward<Args>(args)...);
  } catch (int thrown) {
    code = thrown;
  } catch (...) {
    code = 103;
  }
  return nullptr;
}

}  // namespace quellix
