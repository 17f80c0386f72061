// What the commit and the recovery of replacement_list.h share with the list's form: the names
// a replacement gives the files beside their targets, and the instants a test can stop it at.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quellix {

// The folder of path ("." for a bare name).
std::string FolderOf(const std::string& path);
// A hidden name beside target: ".<name><suffix>" in its folder.
std::string HiddenBeside(const std::string& target, const std::string& suffix);

// The instants of a replacement a test can stop it at: 1 with the head half written (the other
// folders' lists whole), 2 with every list on the disk, 2 + i after the i-th rename; after a
// rename failed, kPuttingBack with the lists turned to putting the files back, kPuttingBack + i
// after the i-th file put back.
using ReplacementHook = std::function<void(std::size_t instant)>;
inline constexpr std::size_t kPuttingBack = 1000;

}  // namespace quellix
