// The configuration file: options written as on the command line, one
// option (and its value) per line.
//
// - Each line is read whole and trimmed at both ends (blank, tab, line feed,
//   carriage return); empty lines and lines beginning with '#' are skipped.
// - A line splits at its first blank into the option and its value; the
//   value is trimmed in front too and may hold blanks ("-f /my logs/a.log").
//   A tab does not split.
#pragma once

#include <string>
#include <vector>

// The tokens of every line in file order, behind one first element: the
// file's own path, which the parser takes as the program name. Throws
// ArgException "Error in opening config file" (id: the path) when the file
// cannot be opened, "Error in reading config file" when a read fails, and
// "Error in reading config file: larger than 1048576 bytes" for a file (or
// device) that goes on beyond that.
std::vector<std::string> readConfigFile(const std::string& path);

// The tokens of one line (none for a blank or comment line).
std::vector<std::string> cliSplitConfigLine(const std::string& line);
