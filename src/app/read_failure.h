// Why a file did not read, as the messages on standard error say it: where
// in the file the way compilers do ("<path>:<line>:<column>: <what>"), so an
// editor can jump there, and otherwise "<path>: <reason>".
#pragma once

#include <string>
#include <string_view>

namespace plisted {

// What a reader said about the document at path: its "line L, column C: "
// becomes "<path>:L:C: "; a message without a line and column (a binary
// file's "at byte N ...", an unknown format) follows "<path>: ".
std::string LocatedReadError(std::string_view path, std::string_view message);

// "<path>: <reason>" for a file that could not be opened or read, errno's
// value in error; what is neither a regular file nor a directory is called
// that rather than an invalid argument.
std::string OpenFailure(const char* path, int error);

// How a path is named in these messages: standard input ("-") by that name.
std::string_view ShownPath(std::string_view path);

}  // namespace plisted
