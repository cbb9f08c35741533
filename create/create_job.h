// The create operation as a whole: plans the block layout, opens and hashes the source files,
// builds the main and creator packets, lays out and creates every recovery file, computes the
// recovery blocks pass by pass and writes every packet.
//
// A CreateJob runs once. It owns everything it makes: the packets, the source records, the
// recovery files (which close when destroyed; a run that fails deletes the ones it created, so
// that nothing that looks like a set is left), its buffers, its Reed-Solomon coder and its worker
// pool. The planning steps are public so that each rule can be checked on its own; Run calls every
// step in order and maps the first failure to its exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/block_span.h"
#include "core/byte_buffer.h"
#include "core/local_file.h"
#include "core/progress_meter.h"
#include "core/trail_buffers.h"
#include "core/worker_pool.h"
#include "create/create_source.h"
#include "create/group_hashing.h"
#include "job/exit_code.h"
#include "job/options.h"
#include "packets/creator_pkt.h"
#include "packets/main_pkt.h"
#include "packets/recv_slic_pkt.h"
#include "rs/galois.h"
#include "rs/multiply_engine.h"
#include "rs/rs_coder.h"

class CreateJob {
 public:
  CreateJob() = default;
  CreateJob(const CreateJob&) = delete;
  CreateJob& operator=(const CreateJob&) = delete;

  ExitCode Run(const CommandOptions& options);

  // Planning, in the order Run takes it. Each failure prints its message on standard error.
  void TakeSettings(const CommandOptions& options);
  // Two sources whose stored names give one target name would make a set that cannot be verified.
  bool CheckStoredNames() const;
  bool ChooseBlockSize(const std::vector<ListedFile>& files);
  bool CountRecoveryBlocks(uint32_t redundancy);
  void ChoosePassLength(uint64_t memoryLimit);
  bool CountVolumes();

  uint64_t blockSize() const { return blockSize_; }
  uint32_t sourceBlockCount() const { return sourceBlockCount_; }
  uint32_t recoveryBlockCount() const { return recoveryBlockCount_; }
  uint32_t recoveryFileCount() const { return recoveryFileCount_; }
  uint32_t passLength() const { return passLength_; }
  bool hashDuringPass() const { return hashDuringPass_; }

 private:
  // One copy of one whole packet in one file.
  struct Placement {
    LocalFile* file;
    uint64_t offset;
    PacketImage* image;
  };

  bool CountBlocksOfGivenSize(const std::vector<ListedFile>& files);
  bool SearchBlockSize(const std::vector<ListedFile>& files);
  bool Plan();
  void PrintPlan() const;
  ExitCode WriteVolumes();
  ExitCode RemoveCreatedVolumes(ExitCode failure);
  bool LoadSources();
  void BuildMain();
  void BuildCreator();
  void MapSourceBlocks();
  bool LayOutVolumes(const std::string& baseName);
  void PlaceSpreadPackets(LocalFile& volume, uint32_t firstSlice, uint32_t blockTotal, uint64_t& offset);
  void PlaceVitalPacketsOnce(LocalFile& volume, uint64_t& offset);
  void AddPlacement(LocalFile& volume, PacketImage* image, uint64_t& offset);
  ExitCode ComputeRecoveryData();
  bool ReserveBuffers();
  bool PrepareCoder();
  // The work of a pass on the workers: the products of the source blocks, and their hashing,
  // whose whole-file digests are chains that go ahead of the products.
  struct PassTasks {
    PassTasks(WorkerPool& pool, uint32_t sourceCount, uint32_t fileLimit, TrailBuffers* trail)
        : products(pool), hashing(pool, sourceCount, fileLimit, trail) {}
    TaskBatch products;
    GroupHashing hashing;
  };
  bool ComputePass(uint64_t offset, uint32_t length);
  bool ReadSourceBlocks(uint32_t source, uint32_t firstBlock, uint64_t offset, uint32_t length, PassTasks& tasks);
  void DispatchGroup(PassTasks& tasks, uint32_t length);
  void QueueBlockHashes(GroupHashing& hashing);
  bool WritePass(uint64_t offset, uint32_t length);
  bool SealRecoverySlices();
  void CompleteFileHashes();
  void StampVitalPackets();
  bool WritePlacements();
  bool NameVolumes();
  void CloseVolumes();

  // First, so that it outlives whatever queues work on it: the hashing of the sources may still
  // trail when a run that failed ends.
  std::optional<WorkerPool> pool_;
  Verbosity verbosity_ = NoiseUnset;
  uint64_t blockSize_ = 0;
  uint32_t passLength_ = 0;
  InputGroups readGroups_;
  // The source and block index of every input of the group being read, for hashing during the pass.
  std::vector<std::pair<uint32_t, uint32_t>> groupBlocks_;
  ByteBuffer recoveryBuffer_;
  // Lends the reading of the sources, whole or in the pass that hashes them, buffers to go on in
  // while a large source's hashing trails. Before sources_, so that it outlives their hashing.
  std::optional<TrailBuffers> trail_;
  uint32_t sourceFileCount_ = 0;
  uint32_t sourceBlockCount_ = 0;
  uint64_t largestSourceSize_ = 0;
  RecoveryFileScheme sizeScheme_ = SchemeUnset;
  uint32_t recoveryFileCount_ = 0;
  uint32_t recoveryBlockCount_ = 0;
  uint32_t firstExponent_ = 0;
  MainPkt mainImage_;
  CreatorPkt creatorImage_;
  std::vector<std::unique_ptr<CreateSource>> sources_;
  std::vector<BlockSpan> blockSpans_;
  std::vector<LocalFile> volumeFiles_;
  size_t volumesCreated_ = 0;  // volumeFiles_[0 .. volumesCreated_) exist on disk, made by this run
  std::vector<RecvSlicPkt> recoverySlices_;
  std::vector<PacketImage*> vitalPackets_;
  std::vector<Placement> placements_;
  RsCoder<Gf16> coder_;
  // How many source files a group of blocks may hash at once (0: no limit), and how many it holds.
  uint32_t fileLimit_ = 0;
  uint32_t groupFiles_ = 0;
  uint64_t bytesDone_ = 0;
  uint64_t bytesTotal_ = 0;
  std::optional<ProgressMeter> processing_;
  bool hashDuringPass_ = false;

  // Settings that only planning and layout read.
  uint32_t askedBlockCount_ = 0;
  uint32_t redundancy_ = 0;
  uint64_t memoryLimit_ = 0;
  std::string baseName_;
  std::string setDirectory_;  // the directory of the recovery files: sources in its tree keep their paths below it
  std::vector<ListedFile> sourceFiles_;
};
