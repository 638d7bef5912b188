// LZNT1 chunks by hand: literals, back-references whose length field shrinks as the chunk
// fills, overlapping copies, and the damaged forms. Real compressed units are read against
// ntfscat in the reading tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs_errors.h"
#include "fs/ntfs/ntfs_lznt1.h"

namespace {

// A little compressor for the tests: greedy matches at every position, the token split
// the way the decoder reads it. Enough to build chunks that use every length-field width.
std::vector<u8> compressChunk(const std::vector<u8>& in) {
  std::vector<u8> body;
  size_t p = 0;
  while (p < in.size()) {
    size_t flagAt = body.size();
    body.push_back(0);
    for (int t = 0; t < 8 && p < in.size(); t++) {
      u32 l = 12;
      for (u32 i = p ? (u32)(p - 1) >> 4 : 0; i != 0 && l > 4; i >>= 1) l--;
      size_t maxDisp = (size_t)1 << (16 - l), maxLen = ((size_t)1 << l) + 2;
      size_t bestLen = 0, bestDisp = 0;
      for (size_t d = 1; d <= p && d <= maxDisp; d++) {
        size_t n = 0;
        while (p + n < in.size() && n < maxLen && in[p + n] == in[p + n - d]) n++;
        if (n > bestLen) {
          bestLen = n;
          bestDisp = d;
        }
      }
      if (bestLen >= 3) {
        u32 token = (u32)((bestDisp - 1) << l) | (u32)(bestLen - 3);
        body.push_back((u8)token);
        body.push_back((u8)(token >> 8));
        body[flagAt] |= (u8)(1 << t);
        p += bestLen;
      } else {
        body.push_back(in[p++]);
      }
    }
  }
  std::vector<u8> chunk = {(u8)((body.size() - 1) & 0xFF), (u8)(0xB0 | ((body.size() - 1) >> 8))};
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

std::vector<u8> text(size_t n) {
  std::vector<u8> v(n);
  const char* s = "the quick brown fox jumps over the lazy dog; ";
  for (size_t i = 0; i < n; i++) v[i] = (u8)s[(i * 7 / 5) % 45];
  return v;
}

TEST(NtfsLznt1, RoundTripsThroughEveryLengthWidth) {
  for (size_t size : {1u, 17u, 300u, 2000u, 4096u}) {
    SCOPED_TRACE(size);
    std::vector<u8> in = text(size);
    std::vector<u8> chunk = compressChunk(in);
    std::vector<u8> unit(chunk);
    unit.push_back(0);
    unit.push_back(0);
    std::vector<u8> out(size);
    EXPECT_EQ(lznt1Decompress((u32)unit.size(), unit.data(), size, out.data()), 0u);
    EXPECT_EQ(out, in);
  }
  // Two chunks of one unit, the second starting where the first's header says.
  std::vector<u8> first = text(4096), second = text(1000);
  std::vector<u8> unit = compressChunk(first);
  std::vector<u8> c2 = compressChunk(second);
  unit.insert(unit.end(), c2.begin(), c2.end());
  std::vector<u8> out(5096);
  EXPECT_EQ(lznt1Decompress((u32)unit.size(), unit.data(), out.size(), out.data()), 0u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 4096));
}

TEST(NtfsLznt1, HandMadeChunks) {
  struct Case {
    const char* what;
    std::vector<u8> source;
    u64 wanted;
    u32 error;
    std::string expected;
  };
  std::vector<u8> literals = {0xFF, 0x3F};
  for (int i = 0; i < 4096; i++) literals.push_back((u8)('a' + i % 26));
  std::string alphabet;
  for (int i = 0; i < 4096; i++) alphabet += (char)('a' + i % 26);
  const Case cases[] = {
      {"a stored chunk of 4096 literals (header 0x3FFF)", literals, 4096, 0, alphabet},
      {"abc and a back-reference of 9", {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20}, 12, 0,
       "abcabcabcabc"},
      {"an overlapping copy", {0x03, 0xB0, 0x02, 'x', 0x07, 0x00}, 11, 0, "xxxxxxxxxxx"},
      {"stopping at the bytes wanted inside a copy", {0x03, 0xB0, 0x02, 'x', 0x07, 0x00}, 5, 0,
       "xxxxx"},
      {"a back-reference first", {0x02, 0xB0, 0x01, 0x00, 0x00}, 3, NTFS_ERROR_COMPRESSED_SIZE, ""},
      {"a displacement before the chunk", {0x03, 0xB0, 0x02, 'x', 0x07, 0x10}, 11,
       NTFS_ERROR_COMPRESSED_CONTENT, ""},
      {"chunks ending early", {0x02, 0x30, 'a', 'b', 'c', 0x00, 0x00}, 10, NTFS_ERROR_INFLATED_SIZE,
       ""},
      {"a header promising more than the unit", {0x40, 0xB0, 0x00, 'a', 'b'}, 10,
       NTFS_ERROR_COMPRESSED_SIZE, ""},
      {"no room for a header", {0x00}, 1, NTFS_ERROR_COMPRESSED_SIZE, ""},
      {"a token cut in half", {0x02, 0xB0, 0x02, 'x', 0x07}, 11, NTFS_ERROR_COMPRESSED_SIZE, ""},
      {"nothing wanted", {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> out(c.wanted + 1, 0xEE);
    u32 error = lznt1Decompress((u32)c.source.size(), c.source.data(), c.wanted, out.data());
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + c.wanted), c.expected);
    }
    EXPECT_EQ(out[c.wanted], 0xEE) << "wrote past the bytes wanted";
  }
}

TEST(NtfsLznt1, OneChunkAtATime) {
  std::vector<u8> in = text(3000);
  std::vector<u8> chunk = compressChunk(in);
  std::vector<u8> out(4096, 0);
  u32 position = 0, error = 7;
  EXPECT_EQ(lznt1DecompressChunk(chunk.data(), (u32)chunk.size(), &position, out.data(), 4096, &error),
            3000u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(position, chunk.size());
  // A limit of 0 produces nothing and is no error.
  position = 0;
  EXPECT_EQ(lznt1DecompressChunk(chunk.data(), (u32)chunk.size(), &position, out.data(), 0, &error), 0u);
  EXPECT_EQ(error, 0u);
  // A compressed chunk that would give more than 4096 bytes.
  // 'x', a copy of 4095 that fills the chunk, then one more token.
  std::vector<u8> big = {0x05, 0xB0, 0x06, 'x', 0xFC, 0x0F, 0x00, 0x00};
  position = 0;
  std::vector<u8> wide(8192);
  EXPECT_EQ(lznt1DecompressChunk(big.data(), (u32)big.size(), &position, wide.data(), 8192, &error),
            4096u);
  EXPECT_EQ(error, (u32)NTFS_ERROR_INFLATED_SIZE);
  // A copy running past the end of the chunk's output.
  std::vector<u8> over = {0x03, 0xB0, 0x02, 'x', 0xFF, 0x0F};
  position = 0;
  lznt1DecompressChunk(over.data(), (u32)over.size(), &position, wide.data(), 8192, &error);
  EXPECT_EQ(error, (u32)NTFS_ERROR_COMPRESSED_CONTENT);
}

}  // namespace
