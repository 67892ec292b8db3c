// Where text that is being made goes. A piece sink takes it in order; a part
// sink takes each piece with its offset in the whole text, from several
// threads at once for ranges that never overlap. Either returns false to
// stop the writing, which then ends soon and fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace plisted {

using PieceSink = std::function<bool(std::string_view piece)>;
using PartSink = std::function<bool(uint64_t offset, std::string_view piece)>;

}  // namespace plisted
