// The last step of every program end: after a run-time error it logs the
// error to error.kq and tells the caller and the console; in every case it
// releases the line, closes the node log and writes the closing banner.
#pragma once

#include <optional>
#include <string>

#include "core/runtime.h"

namespace app {

void ProgramEnd(const std::optional<rt::RunTimeError>& error);

// "CODE:n" and its text, as the error log writes it.
std::string ErrorCodeText(int code);
// "XXXX:XXXX" for an error location.
std::string ErrorLocation(const rt::RunTimeError& e);

}  // namespace app
