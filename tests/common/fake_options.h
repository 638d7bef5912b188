// An options object that selects no support and changes no disk handling: every question of
// the support layer gets the answer of a program run without options. It becomes the
// program's options while it lives; a test overrides the answers it needs.
#pragma once

#include "interfaces/options_interfaces.h"

namespace qvtest {

class NoSupportOptions : public Options, public OptionsSupportBloc {
 public:
  NoSupportOptions() { programOptions = this; }
  bool getDiskNumber(u8*) override { return false; }
  bool setDiskNumber(u8) override { return false; }
  bool isStandardAccessDisk(u8) override { return false; }
  bool getFloppyNumber(u8*) override { return false; }
  void setFloppyNumber(u8) override {}
  bool getDeviceLetter(u8*, char**) override { return false; }
  void setDeviceLetter(u8) override {}
  bool getRawFile(char**, u8*) override { return false; }
  bool setRawFile(const char*, u8) override { return false; }
  bool getMainPartNumber(u32*) override { return false; }
  void setMainPartNumber(u32) override {}
  bool getExtPartNumber(u8*) override { return false; }
  void setExtPartNumber(u32) override {}
  bool getVerifyDiskWrite() override { return false; }
  bool isDiskSizeTested(u16) override { return false; }
  bool isVolumeMappingWanted() override { return true; }
  bool isForced() override { return false; }
  bool getHeadsSectors(u32*, u32*, u32*) override { return false; }
  bool getFixFirstSector(u32*, u32*) override { return false; }
  bool getFixDiskNumber(u32*, u8*) override { return false; }
};

}  // namespace qvtest
