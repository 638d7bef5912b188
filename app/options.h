// The options object: every setting that comes from the command line and the options file,
// in one object (programOptions) shared with the sibling backup program. It implements the
// nine option interfaces; this program reads three of them (support, path layer and
// configuration-file name), the other six answer "not given". Which keywords, keys and
// user-interface kinds are accepted is not fixed here: the entry point hands over a
// definition block with them and with the texts of the usage and the option errors.
#ifndef QV_APP_OPTIONS_H
#define QV_APP_OPTIONS_H

#include "interfaces/options_interfaces.h"
#include "foundation/arrays.h"
#include "foundation/types.h"

class IO_File;

enum {
  OPTION_KEYWORD_COUNT = 50,      // command-line keywords
  OPTION_FILE_KEY_COUNT = 70,     // options-file keys
  USER_INTERFACE_KIND_COUNT = 5,  // console, text, text BIOS, text extended, text BIOS extended
  SUPPORT_FAMILY_COUNT = 5        // plain, "windows_", "boot_", "source_", "dest_"
};

// User-interface kinds and mouse modes.
enum {
  UI_KIND_CONSOLE = 0,
  UI_KIND_TEXT = 1,
  UI_KIND_TEXT_BIOS = 2,
  UI_KIND_TEXT_EXTENDED = 3,
  UI_KIND_TEXT_BIOS_EXTENDED = 4
};
enum { MOUSE_NONE = 0, MOUSE_INTERRUPTION = 1, MOUSE_POLLING = 2 };

// The keyword list of the command line and the key table of the options file, in the
// order of the allowed flags of the definition block.
extern const char* const commandLineKeywords;
extern const char* const optionsFileKeys[OPTION_FILE_KEY_COUNT];

// Chooses the action when no action keyword was given (the options-file name and the three
// marker-file names may be changed).
typedef u32 (*T_OptionsActionChooser)(char** optionsFile, char** marker1, char** marker2,
                                      char** marker3);
typedef void (*T_OptionsInterfaceHook)(u32 userInterfaceKind);

// What a program accepts of the shared option layer, and its texts.
struct T_OptionsDefinition {
  u8 allowedKeywords[OPTION_KEYWORD_COUNT];
  u8 allowedFileKeys[OPTION_FILE_KEY_COUNT];
  u8 allowedInterfaceKinds[USER_INTERFACE_KIND_COUNT];
  u32 defaultAction;
  T_OptionsActionChooser actionChooser;  // may be null
  u32 defaultInterfaceKind;
  T_OptionsInterfaceHook interfaceHook;  // may be null
  const char* banner;
  const char* hint;
  const char* usage;
};

// The interfaces of the sibling program that this one never calls.
class OptionsFluxBloc {
 public:
  virtual ~OptionsFluxBloc() {}
  virtual u32 getFileSystemMode() = 0;
  virtual bool isFileSystemInMemory() = 0;
  virtual bool isFileSystemSwapped() = 0;
  virtual bool getSwapDirectory(char** directory) = 0;
  virtual void setFileSystemMode(u32 mode) = 0;
  virtual void setFileSystemInMemory(bool inMemory) = 0;
  virtual void setFileSystemSwap(bool swap) = 0;
  virtual bool getOnlyIfSame() = 0;
};

class OptionsFluxOctet {
 public:
  virtual ~OptionsFluxOctet() {}
  virtual u32 getCompressionLevel() = 0;
  virtual void setCompressionLevel(u32 level) = 0;
  virtual void setAutomaticNaming(bool automatic) = 0;
  virtual bool getAutomaticNaming() = 0;
  virtual bool getCheckFilesExist() = 0;
  virtual bool nextFile() = 0;
  virtual bool hasNextFile() = 0;
  virtual void clearFiles() = 0;
  virtual void setNbFiles(u32 count) = 0;
  virtual u32 getNbFiles() = 0;
  virtual bool getCurrentFile(char** name) = 0;
  virtual bool getFile(u32 index, char** name) = 0;
  virtual void setCurrentFile(u32 index) = 0;
  virtual bool getMaxSize(u64* size) = 0;
  virtual void setMaxSize(u64 size) = 0;
  virtual bool getAskFirstMedia() = 0;
  virtual bool getEmptyFiles() = 0;
  virtual void clearEmptyFiles() = 0;
  virtual bool getNoCrc() = 0;
};

class OptionsLogFile {
 public:
  virtual ~OptionsLogFile() {}
  virtual bool getLogFile(char** name) = 0;
  virtual void setLogFile(const char* name) = 0;
};

class OptionsRegistre {
 public:
  virtual ~OptionsRegistre() {}
  virtual void selectSupportFamily(u32 family) = 0;
  virtual bool getBootBcdFile(char** name) = 0;
  virtual bool getWindowsDirectory(char** name) = 0;
  virtual bool getPartLetter(u8* letter) = 0;
  virtual bool getBootEntry(u32* entry) = 0;
};

class OptionsExplore {
 public:
  virtual ~OptionsExplore() {}
  virtual bool getExploreScript(char** name) = 0;
};

class OptionsFull : public Options,
                    public OptionsCfgFile,
                    public OptionsExplore,
                    public OptionsFluxBloc,
                    public OptionsFluxOctet,
                    public OptionsIowrap,
                    public OptionsLogFile,
                    public OptionsRegistre,
                    public OptionsSupportBloc {
 public:
  // Becomes programOptions before anything else; the block is copied.
  explicit OptionsFull(const T_OptionsDefinition& definition);
  ~OptionsFull() override;

  // The command line, then the options file named by "-f". Ends the program on the usage
  // and on every option error; when it returns, every option has its final value.
  void parseCommandLine(i32 argc, char** argv);
  // The options file: true when it was read whole. With errorsFatal every failure ends the
  // program; without it a file that cannot be loaded or holds an unknown key gives false
  // (value errors end the program in both cases).
  bool readOptionsFile(const char* fileName, IO_File* file, bool errorsFatal);

  bool usesSupportFamily() const;
  bool usesFileList() const;
  void resetSupportFamily(u32 family);
  void removeFilesOfDrive(u32 mountNumber);

  // Value parsers and exits. A first-error slot of null makes every refusal end the program
  // through exitWithHint; with a slot, the first message is kept there and later ones are
  // discarded.
  u32 parseKeyword(const char* list, const char* optionName, const char* value, u32 notFound,
                   char** firstError, char suffix, const u8* allowed);
  u32 parseNumber(u32 minimum, u32 maximum, const char* optionName, const char* text,
                  char** firstError);
  void noteGivenOnce(u8* given, const char* name, char** firstError);
  i32 parseIntInRange(i32 minimum, i32 maximum, const char* optionName, const char* text);
  u8 parseCharInRange(const char* optionName, const char* text, bool report);
  u32 parseSize(const char* optionName, const char* text);
  i32 parseGmtOffset(const char* optionName, const char* text);
  [[noreturn]] void exitWithMessage(const char* tail, char* message, u32 printFlags);
  [[noreturn]] void exitWithHint(char* message) override;
  [[noreturn]] void exitWithUsage(char* message);

  // What the entry point reads after the parse.
  u32 getUserInterfaceKind() const { return userInterfaceKind; }
  u32 getMouseMode() const { return mouseMode; }
  i32 getGmtOffset() const { return gmtOffset; }
  u32 getMemoryLimit() const { return memoryLimit; }
  bool getCheckDrive() const { return checkDrive != 0; }
  bool getVerifyFileWrite() const { return verifyFileWrite != 0; }

  // OptionsFluxBloc
  u32 getFileSystemMode() override { return 0; }
  bool isFileSystemInMemory() override { return false; }
  bool isFileSystemSwapped() override { return false; }
  bool getSwapDirectory(char** directory) override;
  void setFileSystemMode(u32) override {}
  void setFileSystemInMemory(bool) override {}
  void setFileSystemSwap(bool) override {}
  bool getOnlyIfSame() override { return false; }

  // OptionsSupportBloc
  bool getDiskNumber(u8* disk) override;
  bool setDiskNumber(u8 disk) override;
  bool isStandardAccessDisk(u8 disk) override;
  bool getFloppyNumber(u8* floppy) override;
  void setFloppyNumber(u8 floppy) override;
  bool getDeviceLetter(u8* letter, char** devicePath) override;
  void setDeviceLetter(u8 letter) override;
  bool getRawFile(char** path, u8* isNew) override;
  bool setRawFile(const char* path, u8 isNew) override;
  bool getMainPartNumber(u32* number) override;
  void setMainPartNumber(u32 number) override;
  bool getExtPartNumber(u8* number) override;
  void setExtPartNumber(u32 number) override;
  bool getVerifyDiskWrite() override { return verifyDiskWrite != 0; }
  bool isDiskSizeTested(u16 disk) override;
  bool isVolumeMappingWanted() override { return true; }
  bool isForced() override { return forced != 0; }
  bool getHeadsSectors(u32* kind, u32* heads, u32* sectors) override;
  bool getFixFirstSector(u32* kind, u32* value) override;
  bool getFixDiskNumber(u32* kind, u8* value) override;

  // OptionsFluxOctet
  u32 getCompressionLevel() override { return 0; }
  void setCompressionLevel(u32) override {}
  void setAutomaticNaming(bool) override {}
  bool getAutomaticNaming() override { return false; }
  bool getCheckFilesExist() override { return false; }
  bool nextFile() override { return false; }
  bool hasNextFile() override { return false; }
  void clearFiles() override {}
  void setNbFiles(u32) override {}
  u32 getNbFiles() override { return 0; }
  bool getCurrentFile(char** name) override;
  bool getFile(u32 index, char** name) override;
  void setCurrentFile(u32) override {}
  bool getMaxSize(u64* size) override;
  void setMaxSize(u64) override {}
  bool getAskFirstMedia() override { return false; }
  bool getEmptyFiles() override { return false; }
  void clearEmptyFiles() override {}
  bool getNoCrc() override { return false; }

  // OptionsIowrap
  const BasicArray<T_DescriptionMount>& getMountList() const { return mountList; }
  bool findMount(T_DescriptionMount* description) override;
  void addMount(const T_DescriptionMount& description) override;
  void removeMount(const T_DescriptionMount& description) override;
  void removeMountsOfDrive(u32 mountNumber) override;
  bool getVerifyFreeSize() override { return verifyFreeSize != 0; }

  // OptionsLogFile
  bool getLogFile(char** name) override;
  void setLogFile(const char*) override {}

  // OptionsCfgFile
  bool getCfgFile(char** name) override;
  void setCfgFile(const char* name) override;
  // The name held, not a copy; it stays valid until the next setCfgFile.
  const char* heldCfgFile() const { return cfgFileName; }

  // OptionsRegistre
  void selectSupportFamily(u32 family) override;
  bool getBootBcdFile(char** name) override;
  bool getWindowsDirectory(char** name) override;
  bool getPartLetter(u8* letter) override;
  bool getBootEntry(u32* entry) override;

  // OptionsExplore
  bool getExploreScript(char** name) override;

  OptionsFull(const OptionsFull&) = delete;
  OptionsFull& operator=(const OptionsFull&) = delete;

 private:
  // One flag per option: giving an option twice, in any spelling and on the command line
  // or in the options file, is refused.
  struct T_GivenFlags {
    u8 mouse, utf8, verifyDiskWrite, verifyFileWrite, userInterface, checkDrive,
        verifyFreeSize, testDiskSize, gmtOffset, memoryLimit, headsSectors;
    u8 disk[SUPPORT_FAMILY_COUNT], floppy[SUPPORT_FAMILY_COUNT], device[SUPPORT_FAMILY_COUNT],
        rawFile[SUPPORT_FAMILY_COUNT], mainPart[SUPPORT_FAMILY_COUNT],
        extPart[SUPPORT_FAMILY_COUNT];
  };

  bool setterRecords() const;
  void applyFileKey(u32 key, const char* keyName, const char* value, u32 lineNumber);
  void applySupportKey(u8* given, const char* keyName);
  void applyMount(const char* keyName, const char* value);
  void applyHeadsSectors(const char* keyName, const char* value);
  u8 parseYesNo(const char* keyName, const char* value);
  void checkSupportFamilies();

  T_OptionsDefinition definition;
  u32 action;
  u8 diskNumber[SUPPORT_FAMILY_COUNT];
  u8 floppyNumber[SUPPORT_FAMILY_COUNT];
  u8 deviceLetter[SUPPORT_FAMILY_COUNT];
  // Linux: "device=" names a block device; its canonical path.
  char* devicePath[SUPPORT_FAMILY_COUNT];
  char* rawFileName[SUPPORT_FAMILY_COUNT];
  u8 rawFileIsNew[SUPPORT_FAMILY_COUNT];
  BasicArray<unsigned char> standardAccessDisks;
  u32 mainPartNumber[SUPPORT_FAMILY_COUNT];
  u8 extPartNumber[SUPPORT_FAMILY_COUNT];
  u32 mouseMode;
  u8 verifyDiskWrite;
  u8 verifyFileWrite;
  u8 verifyFreeSize;
  u8 checkDrive;
  u8 testAllDiskSizes;
  BasicArray<unsigned char> testedDisks;
  u32 userInterfaceKind;
  u32 supportFamily;
  BasicArray<T_DescriptionMount> mountList;
  i32 gmtOffset;
  u32 memoryLimit;
  u32 headsSectorsKind;
  u32 headsCount;
  u32 sectorsPerTrack;
  u32 fixFirstSectorKind;
  u32 fixFirstSector;
  u32 fixDiskNumberKind;
  u8 fixDiskNumber;
  u8 forced;
  char* cfgFileName;
  u8 markerFileGiven;
  T_GivenFlags given;
};

#endif
