// Directory name hashes.
#include "fs/ext2/ext2_htree_hash.h"

namespace {

// Packs up to wordCount * 4 name bytes, the first byte highest, and fills exactly wordCount words,
// so `words` needs room for that many. hashBlocks calls it once per block with the whole length
// still left, and that length, repeated in each byte, is the padding. "abc" with four words gives
// 0x03616263 and then 0x03030303 three times.
template <bool isSigned>
void packWords(const u8* bytes, i64 remaining, u32* words, u32 wordCount) {
  u32 pad = (u32)remaining | ((u32)remaining << 8);
  pad |= pad << 16;
  u32 value = pad;
  i64 length = remaining;
  if (length > (i64)wordCount * 4) length = (i64)wordCount * 4;
  if (length < 0) length = 0;
  i64 left = wordCount;
  for (i64 i = 0; i < length; i++) {
    // A signed byte of 0x80 or more is negative, so adding it borrows from the bytes packed before
    // it: 0xE9 subtracts 23. Plain ASCII names hash alike in both variants.
    u32 byte = isSigned ? (u32)(i32)(i8)bytes[i] : (u32)bytes[i];
    value = byte + (value << 8);
    if ((i % 4) == 3) {
      *words++ = value;
      value = pad;
      left--;
    }
  }
  // `left` is the number of words still unwritten. The word in progress goes out here, its high
  // bytes still padding; after a full block `left` is 0 and neither line writes.
  if (--left >= 0) *words++ = value;
  while (--left >= 0) *words++ = pad;
}

// Carries the last two hash values and mixes one byte into them per step; no seed is involved. An
// empty name gives the first constant shifted left, 0x2547FC5A. The final shift leaves bit 0
// clear.
template <bool isSigned>
u32 legacy(const u8* bytes, u32 length) {
  u32 h0 = 0x12A3FE2D, h1 = 0x37ABE8F9;
  for (u32 i = 0; i < length; i++) {
    u32 byte = isSigned ? (u32)(i32)(i8)bytes[i] : (u32)bytes[i];
    u32 h = h1 + (h0 ^ (byte * 7152373u));
    if (h & 0x80000000u) h -= 0x7FFFFFFFu;
    h1 = h0;
    h0 = h;
  }
  return h0 << 1;
}

// Feeds the name to `transform` in blocks of `words` packed words, starting from the seed;
// the hash is the state word `result` at the end.
template <bool isSigned, u32 words, void (*transform)(u32*, const u32*), int result>
u32 hashBlocks(const u8* bytes, u32 length, const u32 seed[4]) {
  // Working on a copy keeps the caller's seed intact for the next name. An empty name skips the
  // loop and hashes to the seed word `result`.
  u32 state[4] = {seed[0], seed[1], seed[2], seed[3]};
  u32 input[words];
  i64 left = length;
  const u8* p = bytes;
  while (left > 0) {
    packWords<isSigned>(p, left, input, words);
    transform(state, input);
    // The count must be signed: 20 bytes in 16-byte blocks go 20, 4, -12 and end the loop, where
    // an unsigned count would wrap.
    left -= 4 * words;
    p += 4 * words;
  }
  return state[result];
}

// s must lie between 1 and 31, since s = 0 would shift by 32, which is undefined.
inline u32 rotateLeft(u32 x, u32 s) { return (x << s) | (x >> (32 - s)); }
inline u32 md4F(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// Bitwise majority: the two terms have no set bit in common, so + works as |.
inline u32 md4G(u32 x, u32 y, u32 z) { return (x & y) + ((x ^ y) & z); }
inline u32 md4H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }

}  // namespace

void ext2Str2HashBuf(const u8* bytes, i64 remaining, u32* words, u32 wordCount) {
  packWords<false>(bytes, remaining, words, wordCount);
}

void ext2Str2HashBufSigned(const u8* bytes, i64 remaining, u32* words, u32 wordCount) {
  packWords<true>(bytes, remaining, words, wordCount);
}

// The input words serve as the key and state[0] and state[1] as the block being encrypted. Adding
// the result to the old state chains one name block to the next; state[2] and state[3] stay as
// they are.
void ext2TeaTransform(u32 state[4], const u32 input[4]) {
  u32 sum = 0, b0 = state[0], b1 = state[1];
  u32 a = input[0], b = input[1], c = input[2], d = input[3];
  for (int n = 0; n < 16; n++) {
    sum += 0x9E3779B9u;
    b0 += ((b1 << 4) + a) ^ (b1 + sum) ^ ((b1 >> 5) + b);
    b1 += ((b0 << 4) + c) ^ (b0 + sum) ^ ((b0 >> 5) + d);
  }
  state[0] += b0;
  state[1] += b1;
}

void ext2HalfMd4Transform(u32 state[4], const u32 in[8]) {
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  const u32 k2 = 0x5A827999u, k3 = 0x6ED9EBA1u;
// Only the first argument changes, and the next step reads it, so neither the order of the calls
// nor the rotation of a, b, c and d may be altered.
#define QV_MD4_ROUND(f, w, x, y, z, input, s) (w += f(x, y, z) + (input), w = rotateLeft(w, s))
  QV_MD4_ROUND(md4F, a, b, c, d, in[0], 3);
  QV_MD4_ROUND(md4F, d, a, b, c, in[1], 7);
  QV_MD4_ROUND(md4F, c, d, a, b, in[2], 11);
  QV_MD4_ROUND(md4F, b, c, d, a, in[3], 19);
  QV_MD4_ROUND(md4F, a, b, c, d, in[4], 3);
  QV_MD4_ROUND(md4F, d, a, b, c, in[5], 7);
  QV_MD4_ROUND(md4F, c, d, a, b, in[6], 11);
  QV_MD4_ROUND(md4F, b, c, d, a, in[7], 19);

  QV_MD4_ROUND(md4G, a, b, c, d, in[1] + k2, 3);
  QV_MD4_ROUND(md4G, d, a, b, c, in[3] + k2, 5);
  QV_MD4_ROUND(md4G, c, d, a, b, in[5] + k2, 9);
  QV_MD4_ROUND(md4G, b, c, d, a, in[7] + k2, 13);
  QV_MD4_ROUND(md4G, a, b, c, d, in[0] + k2, 3);
  QV_MD4_ROUND(md4G, d, a, b, c, in[2] + k2, 5);
  QV_MD4_ROUND(md4G, c, d, a, b, in[4] + k2, 9);
  QV_MD4_ROUND(md4G, b, c, d, a, in[6] + k2, 13);

  QV_MD4_ROUND(md4H, a, b, c, d, in[3] + k3, 3);
  QV_MD4_ROUND(md4H, d, a, b, c, in[7] + k3, 9);
  QV_MD4_ROUND(md4H, c, d, a, b, in[2] + k3, 11);
  QV_MD4_ROUND(md4H, b, c, d, a, in[6] + k3, 15);
  QV_MD4_ROUND(md4H, a, b, c, d, in[1] + k3, 3);
  QV_MD4_ROUND(md4H, d, a, b, c, in[5] + k3, 9);
  QV_MD4_ROUND(md4H, c, d, a, b, in[0] + k3, 11);
  QV_MD4_ROUND(md4H, b, c, d, a, in[4] + k3, 15);
#undef QV_MD4_ROUND
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

u32 ext2LegacyHash(const u8* bytes, u32 length) { return legacy<false>(bytes, length); }
u32 ext2LegacyHashSigned(const u8* bytes, u32 length) { return legacy<true>(bytes, length); }
u32 ext2TeaHash(const u8* bytes, u32 length, const u32 seed[4]) { return hashBlocks<false, 4, ext2TeaTransform, 0>(bytes, length, seed); }
u32 ext2TeaHashSigned(const u8* bytes, u32 length, const u32 seed[4]) { return hashBlocks<true, 4, ext2TeaTransform, 0>(bytes, length, seed); }
u32 ext2HalfMd4Hash(const u8* bytes, u32 length, const u32 seed[4]) { return hashBlocks<false, 8, ext2HalfMd4Transform, 1>(bytes, length, seed); }
u32 ext2HalfMd4HashSigned(const u8* bytes, u32 length, const u32 seed[4]) {
  return hashBlocks<true, 8, ext2HalfMd4Transform, 1>(bytes, length, seed);
}

u32 ext2NameHash(u32 version, const u8* bytes, u32 length, const u32 seed[4]) {
  u32 h;
  switch (version) {
    case EXT2_HASH_LEGACY: h = ext2LegacyHashSigned(bytes, length); break;
    case EXT2_HASH_HALF_MD4: h = ext2HalfMd4HashSigned(bytes, length, seed); break;
    case EXT2_HASH_TEA: h = ext2TeaHashSigned(bytes, length, seed); break;
    case EXT2_HASH_LEGACY_UNSIGNED: h = ext2LegacyHash(bytes, length); break;
    case EXT2_HASH_HALF_MD4_UNSIGNED: h = ext2HalfMd4Hash(bytes, length, seed); break;
    case EXT2_HASH_TEA_UNSIGNED: h = ext2TeaHash(bytes, length, seed); break;
    // An unknown version gives 0, which a real name can also hash to, so the caller can't detect
    // it from the result.
    default: return 0;
  }
  // Masking comes first so that 0xFFFFFFFF is caught too: it turns into 0xFFFFFFFE and then
  // 0xFFFFFFFC. Bit 0 must be free because splitLeaf sets it in the index entry of a leaf that
  // continues a run of equal hashes.
  h &= ~1u;
  if (h == 0xFFFFFFFEu) h = 0xFFFFFFFCu;
  return h;
}
