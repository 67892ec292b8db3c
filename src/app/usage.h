// The usage, help and version texts (standard output). The version is the
// build's project version.
#pragma once

namespace plisted {

void PrintUsage(char** argv);
void PrintHelp();
// One line, "plisted <version>", whatever name the program was run by.
void PrintVersion();

}  // namespace plisted
