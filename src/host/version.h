// The version of every DUOLIN program and of the package: project() in
// CMakeLists.txt is its one source (DUOLIN_VERSION, set for every target).
// The start line's and the closing screen's "0.20" are texts of the door's
// own and do not follow it.
#pragma once

#include <string>

#ifndef DUOLIN_VERSION
#error "DUOLIN_VERSION comes from the build (CMakeLists.txt)"
#endif

namespace host {

inline constexpr const char* kVersion = DUOLIN_VERSION;

// What --version prints: the program, the version and the licence.
inline std::string VersionText(const std::string& program) {
  return program + " (DUOLIN) " + kVersion +
         "\n"
         "Copyright (c) the DUOLIN developers.\n"
         "MIT License: free to use, copy, change and pass on; no warranty.\n";
}

}  // namespace host
