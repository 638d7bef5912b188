/*
 * Unpacks an LZNT1 unit into the caller's buffer. lznt1Decompress calls lznt1DecompressChunk in a
 * loop; the source position is carried from call to call, and out advances by the bytes produced.
 * Each call counts its output from zero, so a back-reference cannot reach into an earlier chunk. A
 * chunk that yields nothing ends the loop, and a total short of the wanted size is an error.
 */
#include "fs/ntfs/ntfs_lznt1.h"

#include "fs/ntfs/ntfs_errors.h"

namespace {
const u32 chunkOutput = 4096;
}

u32 lznt1DecompressChunk(const u8* source, u32 sourceBytes, u32* position, u8* out,
                         u64 outputLimit, u32* error) {
  *error = 0;
  u32 s = *position;
  if (s > sourceBytes || sourceBytes - s < 2) {
    *error = NTFS_ERROR_COMPRESSED_SIZE;
    return 0;
  }
  u32 headerWord = (u32)source[s] | ((u32)source[s + 1] << 8);
  s += 2;
  *position = s;
  if (headerWord == 0 || outputLimit == 0) return 0;
  u32 c = (headerWord & 0x0FFF) + 1;
  bool compressed = (headerWord & 0x8000) != 0;
  u64 limit = outputLimit;
  u32 p = 0;
  u32 flags = 0;
  u32 tokensLeft = 0;
  while (c > 0 && p < limit) {
    if (p >= chunkOutput) {
      *error = NTFS_ERROR_INFLATED_SIZE;
      break;
    }
    if (compressed && tokensLeft == 0) {
      if (s >= sourceBytes) {
        *error = NTFS_ERROR_COMPRESSED_SIZE;
        break;
      }
      flags = source[s++];
      c--;
      tokensLeft = 8;
      if (c == 0) break;
    }
    if (s >= sourceBytes) {
      *error = NTFS_ERROR_COMPRESSED_SIZE;
      break;
    }
    bool reference = compressed && (flags & 1);
    if (compressed) {
      flags >>= 1;
      tokensLeft--;
    }
    if (!reference) {
      out[p++] = source[s++];
      c--;
      continue;
    }
    if (sourceBytes - s < 2 || p == 0 || c < 2) {
      *error = NTFS_ERROR_COMPRESSED_SIZE;
      break;
    }
    u32 token = (u32)source[s] | ((u32)source[s + 1] << 8);
    s += 2;
    c -= 2;
    u32 l = 12;
    // The length field loses a bit each time the output outgrows 16, 32, 64 and so on. At p = 100
    // the loop runs for 6, 3 and 1, so l = 9: displacements reach 128 and lengths 514.
    for (u32 i = (p - 1) >> 4; i != 0 && l > 4; i >>= 1) l--;
    u32 displacement = (token >> l) + 1;
    u32 length = (token & ((1u << l) - 1)) + 3;
    if (displacement > p) {
      *error = NTFS_ERROR_COMPRESSED_CONTENT;
      break;
    }
    while (length > 0 && p < chunkOutput && p < limit) {
      // Goes byte by byte because the ranges may overlap: a displacement of 1 repeats the last
      // byte.
      out[p] = out[p - displacement];
      p++;
      length--;
    }
    if (length > 0 && p != limit) {
      *error = NTFS_ERROR_COMPRESSED_CONTENT;
      break;
    }
  }
  *position = s;
  return p;
}

u32 lznt1Decompress(u32 sourceBytes, const u8* source, u64 wanted, u8* out) {
  if (wanted == 0) return 0;
  u64 produced = 0;
  u32 position = 0;
  while (produced < wanted) {
    u32 error = 0;
    u32 n = lznt1DecompressChunk(source, sourceBytes, &position, out + produced,
                                 wanted - produced, &error);
    if (error) return error;
    if (n == 0) break;
    produced += n;
  }
  return produced == wanted ? 0u : (u32)NTFS_ERROR_INFLATED_SIZE;
}
