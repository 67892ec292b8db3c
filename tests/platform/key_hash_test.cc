#include "platform/key_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace plisted {

namespace {

std::string Counting(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(i));
  return text;
}

// The published test vectors of SipHash-2-4 (key 00..0f, message 00..n-1),
// and SipHash-1-3 under the zero key as another implementation gives it:
// every length of tail and a whole word or two.
TEST(KeyHashTest, GivesThePublishedValues) {
  const SipKey counting{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  struct Case {
    size_t length;
    uint64_t want;
  };
  for (const Case& c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL},
                        Case{8, 0x93f5f5799a932462ULL}, Case{15, 0xa129ca6149be45e5ULL}}) {
    EXPECT_EQ((SipHash<2, 4>(counting, Counting(c.length))), c.want) << c.length;
  }
  const SipKey zero{0, 0};
  struct Text {
    const char* text;
    uint64_t want;
  };
  for (const Text& t :
       {Text{"a", 0x407448d2b89b1813ULL}, Text{"ab", 0x555508cbc6add439ULL},
        Text{"abc", 0xc03bc3a0042630f2ULL}, Text{"abcd", 0xe3d1d5fdd52aae89ULL},
        Text{"abcdefg", 0x6db12aae9070f506ULL}, Text{"abcdefgh", 0x3f7b849c0b8e35eaULL},
        Text{"Track ID", 0x21f0a3789dce8f29ULL}, Text{"Album Artist", 0x143d48d360ace507ULL},
        Text{"0123456789abcdef0", 0xf738bb4f30801228ULL}}) {
    EXPECT_EQ((SipHash<1, 3>(zero, t.text)), t.want) << t.text;
  }
}

// The process's hash is the algorithm under its key, numbers as their eight
// bytes; the key is not the zero key a document could be made against.
TEST(KeyHashTest, TheProcessKeyIsDrawnAtRandom) {
  const SipKey& key = ProcessHashKey();
  EXPECT_EQ(&key, &ProcessHashKey());
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
  const SipKey other = DrawHashKey();
  EXPECT_FALSE(other.k0 == key.k0 && other.k1 == key.k1);
  EXPECT_EQ(HashKeyText("Track ID"), (SipHash<1, 3>(key, "Track ID")));
  EXPECT_EQ(HashKeyNumber(0x0123456789abcdefULL),
            (SipHash<1, 3>(key, "\xef\xcd\xab\x89\x67\x45\x23\x01")));
}

}  // namespace

}  // namespace plisted
