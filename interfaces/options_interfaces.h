// The option interfaces through which the support layer and the path layer read the
// program's settings. Exactly one options object exists (programOptions); a consumer casts
// it to the interface it needs and behaves as if no option were given when there is no
// object or the object does not provide that interface.
#ifndef QV_INTERFACES_OPTIONS_INTERFACES_H
#define QV_INTERFACES_OPTIONS_INTERFACES_H

#include "foundation/types.h"

// Primary base of the options object.
class Options {
 public:
  Options();
  // Clears programOptions when it points at this object.
  virtual ~Options();

  // Ends the program on a refused option value: the options object prints the program's
  // banner, the message and its "-h" hint; this base prints the message alone. Takes the
  // message (a heap text) and never returns.
  [[noreturn]] virtual void exitWithHint(char* message);

  // The options differ from what was read; set when the image file named by the options
  // could not be opened (the selection of the options could not be honoured).
  u8 modified;
};

// Which support the options select, and a few disk-handling switches.
class OptionsSupportBloc {
 public:
  virtual ~OptionsSupportBloc() {}
  virtual bool getDiskNumber(u8* disk) = 0;
  virtual bool setDiskNumber(u8 disk) = 0;
  virtual bool isStandardAccessDisk(u8 disk) = 0;
  virtual bool getFloppyNumber(u8* floppy) = 0;
  virtual void setFloppyNumber(u8 floppy) = 0;
  // The device of the device list named by "device=": in the Windows build a drive letter
  // (through `letter`), in the Linux build a new heap copy of the canonical block-device
  // path (through `devicePath`, freed by the caller). Either out-parameter may be null.
  virtual bool getDeviceLetter(u8* letter, char** devicePath) = 0;
  virtual void setDeviceLetter(u8 letter) = 0;
  // A new heap copy of the image-file path (when `path` is not null) and its is-new byte.
  virtual bool getRawFile(char** path, u8* isNew) = 0;
  virtual bool setRawFile(const char* path, u8 isNew) = 0;
  virtual bool getMainPartNumber(u32* number) = 0;
  virtual void setMainPartNumber(u32 number) = 0;
  virtual bool getExtPartNumber(u8* number) = 0;
  virtual void setExtPartNumber(u32 number) = 0;
  virtual bool getVerifyDiskWrite() = 0;
  virtual bool isDiskSizeTested(u16 disk) = 0;
  virtual bool isVolumeMappingWanted() = 0;
  virtual bool isForced() = 0;
  // kind 0 default, 1 standard, 2 extended, 3 partition table; heads and sectors count
  // only when both are not 0.
  virtual bool getHeadsSectors(u32* kind, u32* heads, u32* sectors) = 0;
  // kind 2 means that a value is given.
  virtual bool getFixFirstSector(u32* kind, u32* value) = 0;
  virtual bool getFixDiskNumber(u32* kind, u8* value) = 0;
};

// The path layer's options: mount descriptions and the free-size check.
class OptionsIowrap {
 public:
  struct T_DescriptionMount {
    u32 mountNumber;
    u32 kind;          // 0 a partition of a disk, 1 a drive letter of the host
    u8 diskOrLetter;   // disk number (kind 0) or drive letter (kind 1)
    u32 mainNumber;    // kind 0 only
    u8 logicalNumber;  // kind 0 only; 0 for the main partition itself
  };
  // Equal mount number and kind, then equal disk, main and logical numbers (kind 0) or
  // equal letters (kind 1); other kinds are never equal.
  static bool isSameMount(const T_DescriptionMount& a, const T_DescriptionMount& b);

  virtual ~OptionsIowrap() {}
  virtual void addMount(const T_DescriptionMount& description) = 0;
  virtual void removeMount(const T_DescriptionMount& description) = 0;
  virtual void removeMountsOfDrive(u32 mountNumber) = 0;
  virtual bool findMount(T_DescriptionMount* description) = 0;
  virtual bool getVerifyFreeSize() = 0;
};

// The configuration-file name of the support displays.
class OptionsCfgFile {
 public:
  virtual ~OptionsCfgFile() {}
  // True when a name is set; `name`, when not null, receives a new heap copy.
  virtual bool getCfgFile(char** name) = 0;
  virtual void setCfgFile(const char* name) = 0;
};

// Blank skipping and trimming of the option readers, shared by every reader of key=value
// texts (blanks are spaces and tabs). skipLeadingBlanks is skipBlanks under the name the
// file readers use. The other option text services are the application's.
const char* skipBlanks(const char* text);
const char* skipLeadingBlanks(const char* text);
void trimRight(char* text);

// The one options object, or null.
extern Options* programOptions;

// programOptions seen through one interface, or null when there is no object or it does
// not provide the interface.
OptionsSupportBloc* getOptionsSupportBloc();
OptionsIowrap* getOptionsIowrap();
OptionsCfgFile* getOptionsCfgFile();

#endif
