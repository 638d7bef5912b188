// What the configuration tests share: the whole record as one comparable text, host files
// and the path layer over the host driver.
#ifndef QV_TESTS_APP_SUPPORT_CONFIG_FIXTURE_H
#define QV_TESTS_APP_SUPPORT_CONFIG_FIXTURE_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/support_config.h"
#include "common/path_layer.h"
#include "common/tools.h"
#include "hosts/hostfs.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"

namespace cfgtest {

using qvtest::PathLayerEnvironment;

// Declared ahead because describe places this text in the middle of its own.
inline std::string geometry(const SupportConfiguration& c);

// Every field, one "name=value" per line, so that a difference shows by name.
inline std::string describe(const SupportConfiguration& c) {
  // The unary plus turns byte-sized fields into int; without it the stream would write them as
  // characters, and a zero flag would become an invisible byte. The geometry text ends with its
  // own newline, so firstDataSector follows it without one.
  std::ostringstream o;
  o << "readOnly=" << +c.readOnly << "\nupdateLinkedValues=" << +c.updateLinkedValues
    << "\nopenRawView=" << +c.openRawView << "\ndetectionMode=" << c.detectionMode
    << "\nrequestedMode=" << c.requestedMode << "\nclusterSize=" << c.clusterSize
    << "\nviewAsMaxSectors=" << c.viewAsMaxSectors << "\ndisplayedMaxItems=" << c.displayedMaxItems
    << "\nhistorySize=" << c.historySize << "\ncalculatorMemorySize=" << c.calculatorMemorySize
    << "\n" << geometry(c) << "firstDataSector=" << c.firstDataSector
    << "\nfirstClusterNumber=" << c.firstClusterNumber
    << "\next2FirstDataBlock=" << c.ext2FirstDataBlock << "\nclusterCount=" << c.clusterCount
    << "\ninodeCount=" << c.inodeCount << "\n";
  return o.str();
}

// The geometry fields of every kind.
inline std::string geometry(const SupportConfiguration& c) {
  std::ostringstream o;
  o << "fatCount=" << c.fatCount << "\nfirstUsedFat=" << c.firstUsedFat
    << "\nusedFatCount=" << c.usedFatCount << "\nfirstFatSector=" << c.firstFatSector
    << "\nsectorsPerFat=" << c.sectorsPerFat << "\nrootDirSectors=" << c.rootDirSectors
    << "\nrootDirCluster=" << c.rootDirCluster << "\nmftCluster=" << c.mftCluster
    << "\nsectorsPerMftRecord=" << c.sectorsPerMftRecord
    << "\nsectorsPerIndexRecord=" << c.sectorsPerIndexRecord << "\next2Version=" << c.ext2Version
    << "\nblocksPerGroup=" << c.blocksPerGroup << "\ninodesPerGroup=" << c.inodesPerGroup
    << "\ninodeSize=" << c.inodeSize << "\nsparseSuperblock=" << c.sparseSuperblock
    << "\nmetaBlockGroups=" << +c.metaBlockGroups
    << "\nfirstMetaBlockGroup=" << c.firstMetaBlockGroup
    << "\nhas64BitDescriptors=" << +c.has64BitDescriptors
    << "\ngroupDescriptorSize=" << c.groupDescriptorSize << "\nchecksumKind=" << c.checksumKind
    << "\nvolumeIdentifier=";
  // Two hexadecimal digits per byte, so 0x0A gives "0a". The shifts and masks yield int, which
  // prints as a number, and std::dec is set again so that the checksum seed below comes out in
  // decimal.
  for (u8 b : c.volumeIdentifier) o << std::hex << (b >> 4) << (b & 15) << std::dec;
  o << "\nhasChecksumSeed=" << +c.hasChecksumSeed << "\nchecksumSeed=" << c.checksumSeed
    << "\nindexedDirectories=" << +c.indexedDirectories << "\n";
  return o.str();
}

// Returns a fresh record by value, so a test can change its copy without touching the expected one
// it builds from another call.
inline SupportConfiguration defaults(bool empty = false) {
  SupportConfiguration c;
  c.setDefaults(empty);
  return c;
}

// Builds the string from the byte range rather than from a C string, so zero bytes are kept and
// take part in comparisons.
inline std::string fileText(const std::string& path) {
  std::vector<unsigned char> bytes;
  qvtest::readFile(path, &bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Passes the string's own length, so embedded zero bytes are included and no terminator is added.
// Together with fileText it gives tests a byte-for-byte round trip.
inline void putText(const std::string& path, const std::string& text) {
  qvtest::writeFile(path, text.data(), text.size());
}

}  // namespace cfgtest

#endif
