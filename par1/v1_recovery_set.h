// What the files of one PAR 1.0 set say, gathered as they are read: the file list that the first
// accepted file fixes (and that every later file must repeat), the protected files made from it,
// and the recovery volumes found. The set owns its V1Source records; the volumes' files belong to
// the caller (the job's OpenFileIndex) and must outlive the set's use of them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/block_span.h"
#include "core/local_file.h"
#include "core/md5_chain.h"
#include "par1/v1_header.h"
#include "par1/v1_source.h"

// The data area of one recovery volume: Reed-Solomon data over GF(2^8), as long as the largest
// protected file.
struct V1Volume {
  BlockSpan dataArea;
};

// What reading one file gave: its header and its file list, when the file may be accepted.
struct V1Reading {
  bool readable = false;  // a PAR 1.0 header whose layout fits the file, and every read made
  V1Header header;
  std::vector<uint8_t> fileList;
};

class V1RecoverySet {
 public:
  // Targets of the protected files are placed in directory, which ends in a separator.
  explicit V1RecoverySet(std::string directory) : directory_(std::move(directory)) {}

  // An open file is checked in two steps. Read makes every read: the header, the bytes the file's
  // digest covers (handed to chain, which computes it) and the file list; it changes nothing but
  // ignoreHeadDigests(), which follows the creator of the latest file that is PAR 1.0 at all.
  // ValidateAndLoad decides from what Read gave and the chain's digest alone, so the next files may
  // be read before it, and takes what the file adds to the set: it returns the key of the recovery
  // volume it added, if any. Neither prints anything of its own; a failed read prints the file's
  // message and rejects the file.
  V1Reading Read(LocalFile& file, Md5Chain& chain);
  std::optional<uint32_t> ValidateAndLoad(LocalFile& file, const V1Reading& reading, const Md5Digest& digest);

  // The files covered by the recovery data, in file list order; V1Source::covered is true.
  std::vector<V1Source>& sources() { return sources_; }
  const std::vector<V1Source>& sources() const { return sources_; }
  // Entries not covered by the recovery data; kept, never checked.
  const std::vector<V1Source>& otherEntries() const { return otherEntries_; }
  // Recovery volumes by key, the volume number minus one, which is also the volume's exponent.
  const std::map<uint32_t, V1Volume>& volumes() const { return volumes_; }
  // The length of every data area: the largest file size of all entries.
  uint64_t dataSize() const { return dataSize_; }
  bool ignoreHeadDigests() const { return ignoreHeadDigests_; }
  bool hasFileList() const { return !fileList_.empty(); }

 private:
  bool TakeFileList(const V1Header& header, const std::vector<uint8_t>& list);
  bool ParseFileList(const std::vector<uint8_t>& list, uint64_t fileCount);
  std::optional<uint32_t> AddVolume(LocalFile& file, const V1Header& header);

  std::string directory_;
  std::vector<uint8_t> fileList_;
  uint64_t dataSize_ = 0;
  bool ignoreHeadDigests_ = false;
  std::vector<V1Source> sources_;
  std::vector<V1Source> otherEntries_;
  std::map<uint32_t, V1Volume> volumes_;
};
