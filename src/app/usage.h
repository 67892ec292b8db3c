// The usage and help texts (standard output).
#pragma once

namespace plisted {

void PrintUsage(char** argv);
void PrintHelp();

}  // namespace plisted
