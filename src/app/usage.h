// The usage and help texts (standard output).
#pragma once

void PrintUsage(char** argv);
void PrintHelp();
