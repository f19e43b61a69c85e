// The control file orvane.ctl: sections of "KEY value" lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace core {

// One key line of a section, as both readers split it.
struct ControlLine {
  std::string key;    // at most 20 characters, upper case
  std::string value;  // at most 100 characters, trimmed
};

// Splits a control-file line into key and value (after the comment rule the
// caller applied). False when the line is too short to hold a key.
bool SplitControlLine(std::string line, ControlLine* out);

// Walks the lines of the section in SystemPath + "orvane.ctl" and hands
// every line inside it to apply. whole_line_comments selects the chat keys'
// comment rule; announce writes "FOUND" for each section start.
void ForEachSectionLine(std::string_view section, bool whole_line_comments, bool announce,
                        const std::function<void(const ControlLine&)>& apply);

// The start-up reader: NOEZY, NOPAGE, PATH.ANS, PATH.PAGE.
void ReadControlFile(std::string_view section);

}  // namespace core
