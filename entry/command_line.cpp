#include "entry/command_line.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/file_names.h"
#include "core/format.h"
#include "core/platform.h"
#include "core/system_error.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kMaxMemoryMiB = 4095;  // keeps the byte count within 32 bits
constexpr uint64_t kUnknownPhysicalMemory = 128 * kMiB;
// -b, -c and -f take at most the number of source blocks a set can have.
constexpr uint32_t kMaxBlockCount = format::kMaxSourceBlocks;
// -n and -m have no bound of their own; they must fit in 32 bits.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMaxThreads = 65535;
// -r is a percentage.
constexpr uint64_t kMaxRedundancy = 100;

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool Fail(const std::string& message) {
  PrintError(message);
  return false;
}

bool Fail(const std::string& message, std::string_view detail) {
  return Fail(message + ShownName(std::string(detail)));
}

// Reads the digits that follow the option letter into value. Reading stops at the end of the
// argument, at the first character that is not a digit, or right after the digit that took the
// value above stopBound, so that the value cannot overflow. True when the whole argument was read.
// Most options stop at a tenth of their bound: a value read to the end is then at most ten times
// the bound, and a longer one is refused whatever its digits.
bool ReadNumber(std::string_view argument, uint64_t stopBound, uint64_t& value) {
  value = 0;
  size_t next = 2;
  while (next < argument.size() && IsAsciiDigit(argument[next])) {
    value = value * 10 + uint64_t(argument[next] - '0');
    ++next;
    if (value > stopBound) break;
  }
  return next == argument.size();
}

JobKind JobFromProgramName(const char* programPath) {
  std::string directory;
  std::string name;
  SplitPath(programPath, directory, name);
  if (name.size() > 4 && EndsWithIgnoreCase(name, ".exe")) name.resize(name.size() - 4);
  if (EqualsIgnoringCase(name, "dev2ivivad")) return JobCreate;
  if (EqualsIgnoringCase(name, "zad2erovir")) return JobVerify;
  if (EqualsIgnoringCase(name, "vad2erozod")) return JobRepair;
  return JobNone;
}

// "c", "create", "v", "verify", "r", "repair" in any letter case.
JobKind JobFromWord(std::string_view word) {
  struct Operation {
    std::string_view word;
    JobKind kind;
  };
  static constexpr Operation kOperations[] = {{"create", JobCreate}, {"verify", JobVerify}, {"repair", JobRepair}};
  if (word.empty()) return JobNone;
  for (const Operation& operation : kOperations) {
    if (LowerAscii(word[0]) == operation.word[0] && (word.size() == 1 || EqualsIgnoringCase(word, operation.word))) {
      return operation.kind;
    }
  }
  return JobNone;
}

// The format a recovery file name announces: .par2, .par, or a PAR 1.0 volume such as .p01.
FormatVersion FormatFromExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return FormatNone;
  std::string_view extension = std::string_view(path).substr(dot + 1);
  if (EqualsIgnoringCase(extension, "par2")) return FormatPar2;
  if (EqualsIgnoringCase(extension, "par")) return FormatPar1;
  if (extension.size() == 3 && LowerAscii(extension[0]) == 'p' && IsAsciiDigit(extension[1]) &&
      IsAsciiDigit(extension[2])) {
    return FormatPar1;
  }
  return FormatNone;
}

bool HasPar2Suffix(const std::string& name) { return name.size() > 5 && EndsWithIgnoreCase(name, ".par2"); }

// Reads the arguments after the operation into the record, one at a time, then settles the
// defaults. Options are recognised only until the first file argument or "--".
class ArgumentReader {
 public:
  explicit ArgumentReader(CommandOptions& options) : options_(options) {}

  bool Take(std::string_view argument);
  bool Finish();
  // True when the parse failed on a directory that could not be read rather than on the line.
  bool failedOnFile() const { return failedOnFile_; }

 private:
  bool Creating() const { return options_.jobKind == JobCreate; }

  bool TakeOption(std::string_view argument);
  bool TakeBlockCount(std::string_view argument);
  bool TakeBlockSize(std::string_view argument);
  bool TakeRedundancy(std::string_view argument);
  bool TakeRecoveryBlockCount(std::string_view argument);
  bool TakeFirstBlock(std::string_view argument);
  bool TakeUniform(std::string_view argument);
  bool TakeLimited(std::string_view argument);
  bool TakeFileCount(std::string_view argument);
  bool TakeMemory(std::string_view argument);
  bool TakeThreads(std::string_view argument);
  bool TakeVerbose(std::string_view argument);
  bool TakeQuiet(std::string_view argument);

  bool TakeFileArgument(const std::string& argument);
  bool TakeFile(const std::string& path);
  bool TakeRecoveryFile(const std::string& path);
  bool TakeExtraFile(const std::string& path);
  bool TakeDirectory(const std::string& path, const std::vector<platform::DirectoryEntry>& entries);
  bool FailUnreadable(const std::string& path, int error);
  void AppendListed(const std::string& path, uint64_t size);
  bool FinishCreate();

  CommandOptions& options_;
  bool optionsAllowed_ = true;
  // 0 means the default for -t and -T, so whether each was given is kept here.
  bool threadLimitGiven_ = false;
  bool fileThreadLimitGiven_ = false;
  bool failedOnFile_ = false;
};

bool ArgumentReader::Take(std::string_view argument) {
  if (argument.empty()) return true;
  if (optionsAllowed_ && argument[0] == '-') return TakeOption(argument);
  optionsAllowed_ = false;
  return TakeFileArgument(std::string(argument));
}

bool ArgumentReader::TakeOption(std::string_view argument) {
  switch (argument.size() < 2 ? '\0' : LowerAscii(argument[1])) {
    case '-':
      optionsAllowed_ = false;
      return true;
    case 'b':
      return TakeBlockCount(argument);
    case 's':
      return TakeBlockSize(argument);
    case 'r':
      return TakeRedundancy(argument);
    case 'c':
      return TakeRecoveryBlockCount(argument);
    case 'f':
      return TakeFirstBlock(argument);
    case 'u':
      return TakeUniform(argument);
    case 'l':
      return TakeLimited(argument);
    case 'n':
      return TakeFileCount(argument);
    case 'm':
      return TakeMemory(argument);
    case 't':
      return TakeThreads(argument);
    case 'v':
      return TakeVerbose(argument);
    case 'q':
      return TakeQuiet(argument);
    default:
      return Fail("Invalid option specified: ", argument);
  }
}

bool ArgumentReader::TakeBlockCount(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify block count unless creating.");
  if (options_.blockCount != 0) return Fail("Cannot specify block count twice.");
  if (options_.blockSize != 0) return Fail("Cannot specify both block count and block size.");
  uint64_t value = 0;
  if (!ReadNumber(argument, kMaxBlockCount / 10, value) || value == 0 || value > kMaxBlockCount) {
    return Fail("Invalid block count option: ", argument);
  }
  options_.blockCount = uint32_t(value);
  return true;
}

bool ArgumentReader::TakeBlockSize(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify block size unless creating.");
  if (options_.blockSize != 0) return Fail("Cannot specify block size twice.");
  if (options_.blockCount != 0) return Fail("Cannot specify both block count and block size.");
  uint64_t value = 0;
  if (!ReadNumber(argument, kMax32 / 10, value) || value == 0) return Fail("Invalid block size option: ", argument);
  if (value % 4 != 0) return Fail("Block size must be a multiple of 4.");
  options_.blockSize = value;
  return true;
}

bool ArgumentReader::TakeRedundancy(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify redundancy unless creating.");
  if (options_.redundancyGiven) return Fail("Cannot specify redundancy twice.");
  if (options_.recoveryBlockCountGiven) return Fail("Cannot specify both redundancy and recovery block count.");
  uint64_t value = 0;
  if (!ReadNumber(argument, kMaxRedundancy / 10, value) || value > kMaxRedundancy) {
    return Fail("Invalid redundancy option: ", argument);
  }
  if (value == 0 && options_.recoveryFileCount != 0) return Fail("Cannot set redundancy to 0 and file count > 0");
  options_.redundancy = uint32_t(value);
  options_.redundancyGiven = true;
  return true;
}

bool ArgumentReader::TakeRecoveryBlockCount(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify recovery block count unless creating.");
  if (options_.recoveryBlockCountGiven) return Fail("Cannot specify recovery block count twice.");
  if (options_.redundancyGiven) return Fail("Cannot specify both recovery block count and redundancy.");
  uint64_t value = 0;
  if (!ReadNumber(argument, kMaxBlockCount, value) || value > kMaxBlockCount) {
    return Fail("Invalid recoveryblockcount option: ", argument);
  }
  if (value == 0 && options_.recoveryFileCount != 0) {
    return Fail("Cannot set recoveryblockcount to 0 and file count > 0");
  }
  options_.recoveryBlockCount = uint32_t(value);
  options_.recoveryBlockCountGiven = true;
  return true;
}

bool ArgumentReader::TakeFirstBlock(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify first block number unless creating.");
  if (options_.firstRecoveryBlock != 0) return Fail("Cannot specify first block twice.");
  uint64_t value = 0;
  if (!ReadNumber(argument, kMaxBlockCount / 10, value) || value > kMaxBlockCount) {
    return Fail("Invalid first block option: ", argument);
  }
  options_.firstRecoveryBlock = uint32_t(value);
  return true;
}

bool ArgumentReader::TakeUniform(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify uniform files unless creating.");
  if (argument.size() > 2) return Fail("Invalid option: ", argument);
  if (options_.sizeScheme != SchemeUnset) return Fail("Cannot specify two recovery file size schemes.");
  options_.sizeScheme = SchemeUniform;
  return true;
}

bool ArgumentReader::TakeLimited(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify limit files unless creating.");
  if (argument.size() > 2) return Fail("Invalid option: ", argument);
  if (options_.sizeScheme != SchemeUnset) return Fail("Cannot specify two recovery file size schemes.");
  if (options_.recoveryFileCount != 0) {
    return Fail("Cannot specify limited size and number of files at the same time.");
  }
  options_.sizeScheme = SchemeLimited;
  return true;
}

bool ArgumentReader::TakeFileCount(std::string_view argument) {
  if (!Creating()) return Fail("Cannot specify recovery file count unless creating.");
  if (options_.recoveryFileCount != 0) return Fail("Cannot specify recovery file count twice.");
  if (options_.redundancyGiven && options_.redundancy == 0) {
    return Fail("Cannot set file count when redundancy is set to 0.");
  }
  if (options_.recoveryBlockCountGiven && options_.recoveryBlockCount == 0) {
    return Fail("Cannot set file count when recovery block count is set to 0.");
  }
  if (options_.sizeScheme == SchemeLimited) {
    return Fail("Cannot specify limited size and number of files at the same time.");
  }
  uint64_t value = 0;
  if (!ReadNumber(argument, kMax32, value) || value == 0 || value > kMax32) {
    return Fail("Invalid recovery file count option: ", argument);
  }
  options_.recoveryFileCount = uint32_t(value);
  return true;
}

// Holds the limit in MiB until Finish turns it into bytes.
bool ArgumentReader::TakeMemory(std::string_view argument) {
  if (options_.memoryLimit != 0) return Fail("Cannot specify memory limit twice.");
  uint64_t value = 0;
  if (!ReadNumber(argument, kMax32, value) || value == 0 || value > kMax32) {
    return Fail("Invalid memory limit option: ", argument);
  }
  options_.memoryLimit = uint32_t(value);
  return true;
}

// A lower-case letter doubled in the same argument ("-vv") counts twice; anything after it is ignored.
// -t and -T are the one pair of options that letter case tells apart, as other programs have them:
// -t caps the worker threads, -T the files processed at once.
bool ArgumentReader::TakeThreads(std::string_view argument) {
  const bool files = argument[1] == 'T';
  bool& given = files ? fileThreadLimitGiven_ : threadLimitGiven_;
  if (given) return Fail(files ? "Cannot specify file thread limit twice." : "Cannot specify thread limit twice.");
  uint64_t value = 0;
  if (!ReadNumber(argument, kMaxThreads, value) || value > kMaxThreads) {
    return Fail("Invalid thread option: ", argument);
  }
  (files ? options_.fileThreadLimit : options_.threadLimit) = uint32_t(value);
  given = true;
  return true;
}

bool ArgumentReader::TakeVerbose(std::string_view argument) {
  bool doubled = argument.size() > 2 && argument[2] == 'v';
  switch (options_.verbosity) {
    case NoiseUnset:
      options_.verbosity = doubled ? NoiseVeryVerbose : NoiseVerbose;
      return true;
    case NoiseVerbose:
    case NoiseVeryVerbose:
      options_.verbosity = NoiseVeryVerbose;
      return true;
    default:
      return Fail("Cannot use both -v and -q.");
  }
}

bool ArgumentReader::TakeQuiet(std::string_view argument) {
  bool doubled = argument.size() > 2 && argument[2] == 'q';
  switch (options_.verbosity) {
    case NoiseUnset:
      options_.verbosity = doubled ? NoiseSilence : NoiseQuiet;
      return true;
    case NoiseQuiet:
    case NoiseSilence:
      options_.verbosity = NoiseSilence;
      return true;
    default:
      return Fail("Cannot use both -v and -q.");
  }
}

// A name with '*' or '?' is a pattern for the files of its directory, and for its directories once
// the recovery file is known; other names stand for themselves. The name of a set to be created
// always stands for itself: as a pattern that matches nothing it would leave the next file to
// name the set, and that file would go unprotected. So does the name of a recovery file that
// exists, so that such a set can be verified and repaired, not another one the pattern matches.
bool ArgumentReader::TakeFileArgument(const std::string& argument) {
  const std::string full = FullFileName(argument);
  const bool naming = options_.recoveryFileName.empty() && (Creating() || IsRegularFile(full));
  if (naming || argument.find_first_of("*?") == std::string::npos) return TakeFile(full);
  std::string directory;
  std::string pattern;
  SplitPath(argument, directory, pattern);
  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(directory, entries);
  for (const platform::DirectoryEntry& entry : entries) {
    const bool taken = entry.type == platform::EntryType::RegularFile ||
                       (entry.type == platform::EntryType::Directory && !options_.recoveryFileName.empty());
    if (taken && FileNameMatches(pattern, entry.name) && !TakeFile(FullFileName(directory + entry.name))) return false;
  }
  return true;
}

bool ArgumentReader::TakeFile(const std::string& path) {
  return options_.recoveryFileName.empty() ? TakeRecoveryFile(path) : TakeExtraFile(path);
}

// When creating, the name is only the base of the names to be written. Otherwise it must name an
// existing recovery file, found under the name as given or, when its extension names no format,
// with a recovery file suffix appended.
bool ArgumentReader::TakeRecoveryFile(const std::string& path) {
  if (Creating()) {
    options_.recoveryFileName = path;
    options_.formatVersion = FormatPar2;
    return true;
  }
  FormatVersion format = FormatFromExtension(path);
  if (format != FormatNone) {
    if (IsRegularFile(path)) {
      options_.recoveryFileName = path;
      options_.formatVersion = format;
      return true;
    }
    return Fail("The recovery file does not exist: ", path);
  }
  struct Probe {
    const char* suffix;
    FormatVersion format;
  };
  static constexpr Probe kProbes[] = {
      {".par2", FormatPar2}, {".PAR2", FormatPar2}, {".par", FormatPar1}, {".PAR", FormatPar1}};
  for (const Probe& probe : kProbes) {
    std::string candidate = path + probe.suffix;
    if (IsRegularFile(candidate)) {
      // Where letter case does not count the suffix may match another spelling: take the one on disk.
      options_.recoveryFileName = FullFileName(candidate);
      options_.formatVersion = probe.format;
      return true;
    }
  }
  return Fail("The recovery file does not exist: ", path);
}

// A directory stands for every regular file below it.
bool ArgumentReader::TakeExtraFile(const std::string& path) {
  if (!IsRegularFile(path)) {
    std::vector<platform::DirectoryEntry> entries;
    int error = platform::ListDirectory(path + platform::kSeparator, entries);
    if (error == 0) return TakeDirectory(path, entries);
    // Unreadable is only a directory that can be seen; a name the system cannot look up is no file.
    if (platform::IsNotFound(error) || platform::Inspect(path) == platform::EntryKind::Missing) {
      // A repair may have moved it to its target name already, and a rerun of the same command
      // line must still finish the job: a verify or repair goes on without it. A name like an
      // option is one put after the files, which must not go unnoticed.
      if (Creating() || NamePart(path).starts_with('-')) return Fail("The source file does not exist: ", path);
      PrintError("The source file does not exist: " + ShownName(path));
      return true;
    }
    return FailUnreadable(path, error);
  }
  uint64_t size = FileSize(path);
  if (size == 0) {
    PrintLine("Skipping 0 byte file: " + ShownName(path));
    return true;
  }
  AppendListed(path, size);
  return true;
}

// Files in sorted order, each subdirectory's files at its place among them. Links to files are
// read through; links to directories are never followed, so a tree is walked once and stays
// inside itself.
bool ArgumentReader::TakeDirectory(const std::string& path, const std::vector<platform::DirectoryEntry>& entries) {
  const std::string prefix = path.back() == platform::kSeparator ? path : path + platform::kSeparator;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string entryPath = prefix + entry.name;
    switch (entry.type) {
      case platform::EntryType::RegularFile:
        if (!TakeExtraFile(entryPath)) return false;
        break;
      case platform::EntryType::Directory: {
        std::vector<platform::DirectoryEntry> below;
        int error = platform::ListDirectory(entryPath + platform::kSeparator, below);
        if (error != 0) return FailUnreadable(entryPath, error);
        if (!TakeDirectory(entryPath, below)) return false;
        break;
      }
      case platform::EntryType::LinkToDirectory:
        PrintError("Skipping link to a directory: " + ShownName(entryPath));
        break;
      case platform::EntryType::BrokenLink:
        PrintError("Skipping broken link: " + ShownName(entryPath));
        break;
      case platform::EntryType::Special:
        PrintError("Skipping special file: " + ShownName(entryPath));
        break;
    }
  }
  return true;
}

bool ArgumentReader::FailUnreadable(const std::string& path, int error) {
  failedOnFile_ = true;
  return Fail("Could not read directory " + Quoted(path) + ": " + SystemErrorText(error));
}

void ArgumentReader::AppendListed(const std::string& path, uint64_t size) {
  options_.listedFiles.push_back(ListedFile{path, size});
  options_.listedTotalSize += size;
  options_.listedLargestSize = std::max(options_.listedLargestSize, size);
}

bool ArgumentReader::Finish() {
  if (options_.recoveryFileName.empty()) return Fail("You must specify a Recovery file.");
  if (options_.verbosity == NoiseUnset) options_.verbosity = NoiseDefault;
  if (Creating() && !FinishCreate()) return false;
  uint64_t totalPhysical = options_.memoryLimit == 0 ? platform::TotalPhysicalMemory() : 0;
  options_.memoryLimit = MemoryLimitBytes(options_.memoryLimit, totalPhysical);
  return true;
}

// Without further files, a name that is not a set name is the one file to protect, and the
// recovery files are named after it.
bool ArgumentReader::FinishCreate() {
  if (options_.sizeScheme == SchemeUnset) options_.sizeScheme = SchemeDefault;
  if (options_.blockCount == 0 && options_.blockSize == 0) options_.blockCount = 2000;
  const bool setName = HasPar2Suffix(options_.recoveryFileName);
  if (options_.listedFiles.empty()) {
    uint64_t size = FileSize(options_.recoveryFileName);  // 0 also for a missing or irregular file
    if (setName || size == 0) return Fail("You must specify a list of files when creating.");
    AppendListed(options_.recoveryFileName, size);
  }
  if (setName) options_.recoveryFileName.resize(options_.recoveryFileName.size() - 5);
  if (!options_.redundancyGiven && !options_.recoveryBlockCountGiven) options_.redundancy = 5;
  return true;
}

}  // namespace

bool Parse(int argc, const char* const* argv, CommandOptions& options) {
  ExitCode failure = ExitOk;
  return Parse(argc, argv, options, failure);
}

bool Parse(int argc, const char* const* argv, CommandOptions& options, ExitCode& failure) {
  failure = ExitBadArguments;
  int next = 1;
  options.jobKind = argc > 0 ? JobFromProgramName(argv[0]) : JobNone;
  if (options.jobKind == JobNone) {
    if (argc < 3) return Fail("Not enough command line arguments.");
    options.jobKind = JobFromWord(argv[1]);
    if (options.jobKind == JobNone) return Fail("Invalid operation specified: ", argv[1]);
    next = 2;
  }
  ArgumentReader reader(options);
  for (; next < argc; ++next) {
    if (!reader.Take(argv[next])) {
      if (reader.failedOnFile()) failure = ExitFileError;
      return false;
    }
  }
  return reader.Finish();
}

uint32_t MemoryLimitBytes(uint32_t requestedMiB, uint64_t totalPhysical) {
  uint64_t mib = requestedMiB;
  if (mib == 0) {
    if (totalPhysical == 0) totalPhysical = kUnknownPhysicalMemory;
    mib = std::max<uint64_t>(totalPhysical / 2 / kMiB, 1);  // the jobs need at least 1 MiB
  }
  return uint32_t(std::min(mib, kMaxMemoryMiB) * kMiB);
}

void PrintUsage() {
  static constexpr const char* kUsage[] = {
      "",
      "Usage:",
      "",
      "  par2 c(reate) [options] <par2 file> [files] : Create PAR2 files",
      "  par2 v(erify) [options] <par2 file> [files] : Verify files using PAR2 file",
      "  par2 r(epair) [options] <par2 file> [files] : Repair files using PAR2 files",
      "",
      "You may also leave out the \"c\", \"v\", and \"r\" commands by using \"dev2ivivad\",",
      "\"zad2erovir\", or \"vad2erozod\" instead.",
      "",
      "Options:",
      "",
      "  -b<n>  : Set the Block-Count",
      "  -s<n>  : Set the Block-Size (Don't use both -b and -s)",
      "  -r<n>  : Level of Redundancy (%%)",
      "  -c<n>  : Recovery block count (Don't use both -r and -c)",
      "  -f<n>  : First Recovery-Block-Number",
      "  -u     : Uniform recovery file sizes",
      "  -l     : Limit size of recovery files (Don't use both -u and -l)",
      "  -n<n>  : Number of recovery files (Don't use both -n and -l)",
      "  -m<n>  : Memory (in MB) to use",
      "  -v [-v]: Be more verbose",
      "  -q [-q]: Be more quiet (-q -q gives silence)",
      "  --     : Treat all remaining CommandLine as filenames",
      "",
      "If you wish to create par2 files for a single source file, you may leave",
      "out the name of the par2 file from the command line.",
  };
  for (const char* line : kUsage) PrintLine(line);
}
