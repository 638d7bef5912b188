// The geometry of a Windows disk from the answers of the two drive-geometry requests, as a
// pure function of the answer buffers: the Windows disk factory makes the requests and
// hands their answers here.
#ifndef QV_SUPPORT_DISK_GEOMETRY_H
#define QV_SUPPORT_DISK_GEOMETRY_H

#include "foundation/types.h"
#include "support/disque.h"

// Sizes of the answer buffers the requests are given.
#define EXTENDED_GEOMETRY_ANSWER_SIZE 632
#define PLAIN_GEOMETRY_ANSWER_SIZE 24

struct T_GeometryAnswers {
  // The extended request: its answer and the byte count the system says it returned.
  bool extendedOk;
  const u8* extended;
  u32 extendedLength;
  // The plain request: 24 bytes (cylinders u64, media type, tracks per cylinder, sectors per
  // track, bytes per sector, u32 each).
  bool plainOk;
  const u8* plain;
};

// Fills the geometry; false when no usable sector size or no sector count came out.
bool parseDiskGeometryAnswers(const T_GeometryAnswers& answers, T_DiskGeometry* geometry);

#endif
