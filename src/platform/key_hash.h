// The one hash of dictionary keys and of the readers' tables: SipHash-1-3
// under a key drawn at random once per process, so that no document can be
// made whose keys collide (which would make every table of them quadratic).
// The key is the same for every thread and never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace plisted {

struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

// A key from the system's random source (or, should that fail, from the
// clock, the process and addresses): ProcessHashKey's, drawn once.
SipKey DrawHashKey();

// This process's key, drawn on first use (by any thread).
inline const SipKey& ProcessHashKey() {
  static const SipKey key = DrawHashKey();
  return key;
}

namespace key_hash_detail {

struct SipState {
  uint64_t v0, v1, v2, v3;

  explicit SipState(const SipKey& key)
      : v0(key.k0 ^ 0x736f6d6570736575ULL),
        v1(key.k1 ^ 0x646f72616e646f6dULL),
        v2(key.k0 ^ 0x6c7967656e657261ULL),
        v3(key.k1 ^ 0x7465646279746573ULL) {}

  static uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  template <int Rounds>
  void Absorb(uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < Rounds; ++i) Round();
    v0 ^= word;
  }
  template <int Rounds>
  uint64_t Finish() {
    v2 ^= 0xff;
    for (int i = 0; i < Rounds; ++i) Round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

inline uint64_t LoadLittle(const char* p, size_t n) {
  uint64_t word = 0;
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    std::memcpy(&word, p, n);
  } else {
    for (size_t i = 0; i < n; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return word;
}

// The last length % 8 bytes of a text as the algorithm's final word wants
// them (little-endian), read without a call for any count.
inline uint64_t Tail(const char* p, size_t n) {
  if (n >= 4) {
    const uint64_t low = LoadLittle(p, 4), high = LoadLittle(p + n - 4, 4);
    return low | high << (8 * (n - 4));
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

}  // namespace key_hash_detail

// SipHash with Compression rounds per word and Finalization rounds at the
// end, of the bytes of text under key: the published algorithm, bit for bit.
template <int Compression, int Finalization>
uint64_t SipHash(const SipKey& key, std::string_view text) {
  using key_hash_detail::LoadLittle;
  key_hash_detail::SipState s(key);
  const char* p = text.data();
  const size_t n = text.size();
  const char* const whole = p + (n & ~size_t{7});
  for (; p != whole; p += 8) s.Absorb<Compression>(LoadLittle(p, 8));
  s.Absorb<Compression>(uint64_t{n} << 56 | key_hash_detail::Tail(p, n & 7));
  return s.Finish<Finalization>();
}

// The hash of a key's text (any bytes) in this process.
inline uint64_t HashKeyText(std::string_view text) { return SipHash<1, 3>(ProcessHashKey(), text); }

// The hash of a number (an object's in a file) in this process: the hash of
// its eight bytes, least significant first.
inline uint64_t HashKeyNumber(uint64_t number) {
  key_hash_detail::SipState s(ProcessHashKey());
  s.Absorb<1>(number);
  s.Absorb<1>(uint64_t{8} << 56);
  return s.Finish<3>();
}

}  // namespace plisted
