// addon_locate.h — the add-on folder used when --addon is not given: the one
// installed next to this program (<prefix>/share/rillora/addons/...), else
// the one the build assembled (<build>/screensaver.rillora).
#pragma once

#include <string>
#include <vector>

namespace preview {

// The folder holding the running executable, or empty.
std::string ExecutableDir();

// The places looked at, in order.
std::vector<std::string> DefaultAddonCandidates();

// The first candidate that holds the add-on's library; empty when none does.
std::string FindDefaultAddonDir();

// path made absolute (without resolving links); unchanged when it already is.
std::string AbsolutePath(const std::string& path);

}  // namespace preview
