/*
 * Fills a SipKey from getrandom, or failing that hashes the clock, process id and two addresses
 * into one.
 */
#include "platform/key_hash.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace plisted {

SipKey DrawHashKey() {
  SipKey key{0, 0};
  auto* bytes = reinterpret_cast<char*>(&key);
  size_t have = 0;
  while (have < sizeof key) {
    // A call may return fewer bytes than asked or be interrupted by a signal, so each pass asks
    // only for the remainder.
    const ssize_t n = getrandom(bytes + have, sizeof key - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (have == sizeof key) return key;
  // No random source: what differs from run to run, mixed by the hash itself.
  const auto now =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The shift binds before the xor, so the process id lands in the upper half of the clock value.
  const SipKey fallback{
      now ^ static_cast<uint64_t>(getpid()) << 32,
      reinterpret_cast<uintptr_t>(&key) ^ reinterpret_cast<uintptr_t>(&DrawHashKey)};
  const uint64_t words[2] = {now, static_cast<uint64_t>(getpid())};
  const std::string_view text(reinterpret_cast<const char*>(words), sizeof words);
  // One key for both runs would make k0 equal k1, hence the swapped halves.
  return {SipHash<2, 4>(fallback, text), SipHash<2, 4>({fallback.k1, fallback.k0}, text)};
}

}  // namespace plisted
