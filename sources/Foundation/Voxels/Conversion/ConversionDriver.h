#pragma once
// ConversionDriver: turns the volume a DataProvider reads into the brick
// pyramid of a newly created project.
//
// Leaves are cut from whole z planes read in parallel (on the driver's own
// task pool), one layer of bricks at a time; a source stored in blocks
// (IReader::GetPreferredBlockShape, a chunked store) is read instead in
// blocks of a layer's whole depth aligned to its own, no larger than a plane
// or 4 MiB, and a block that cannot be read sends its band back to plane
// reads, so that losses are named and stored as they are from planes. Each
// parent is the 2x down-sample of its children, built as they are stored;
// every brick goes to ProjectIO::Project::AddBlock, and FinalizeConversion
// closes the file.
// Unless in mask mode, the project's metadata (voxel size and unit, the
// unpadded image size, a NIfTI affine, a DICOM bias and scale) is written
// before the first brick, so an interrupted file keeps it.
//
// Mask mode (a label image converted into the mask octree file of a project
// created with CreateProject's flag set): channel 0 of every plane becomes
// 16-bit ids (wider values clamp at 65535), parents pick one child voxel so
// ids stay exact, and no metadata is written.
//
// Samples are stored as the reader delivers them; a reader of signed data
// decides how its values map onto the unsigned type it reports.
//
// Memory: every brick, plane and partly built parent is reserved from the
// output project's reserver. At most two bands of leaves are in memory at
// once (one being read, the one before it being halved into its parents and
// handed to storage, which lets each brick go once it is compressed), and
// the compressed records of at most one more band wait for the file's one
// writer; a record's reservation lasts until it is written. A volume whose
// planes cannot fit the budget is refused.
//
// Progress and failures: GetPercentage rises monotonically with the bricks
// handed to storage, stays below 100 until the file is finished, and is
// exactly 100 once it is, or once the conversion has failed. A failure logs
// "Conversion failed: <reason>" (an invalid input, an output that is not a
// newly created project of the right kind, a budget too small, a file that
// cannot be written) and leaves the file unfinished, which OpenProject then
// reports. A plane the reader cannot deliver is stored as zeros with a
// warning naming the frame and the plane; such planes, and the files the
// reader left out when it opened the input, are counted in GetResult(), so
// that a caller who needs every voxel can tell a complete conversion from a
// finished file with holes. A caller that keeps nothing with holes sets
// SetStopAtFirstLoss: the first plane that cannot be read then fails the
// conversion at once, naming it, and no later plane is read.
//
// A volume whose bricks (over all frames) do not fit the block index is
// refused before the output is started, naming that limit.
// Threads: Set*, Start and StartAsynchronous from one thread, not while a
// conversion runs; GetPercentage from any thread. The destructor stops a
// running conversion (the file stays unfinished) and waits for it.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Voxels/DataProvider.h"
#include "ProjectFileIO/Project.h"

class ConversionDriver {
 public:
  // What a conversion achieved; meaningful once GetPercentage() is 100.
  struct Result {
    // The project file was finished (FinalizeConversion succeeded).
    bool finished = false;
    // Why not, when it was not.
    std::string error;
    // Planes the reader could not deliver, stored as zeros.
    int zeroPlanes = 0;
    // The first of them in frame and plane order: "plane 3 of frame 0: why".
    std::string firstZeroPlane;
    // Input files the reader left out when it opened the input.
    std::vector<std::string> filesLeftOut;

    // Every voxel of the input reached the finished project.
    bool Complete() const { return finished && zeroPlanes == 0 && filesLeftOut.empty(); }
  };

  // `maskMode`: a label image into a mask octree file (see above).
  explicit ConversionDriver(bool maskMode);
  ~ConversionDriver();
  ConversionDriver(const ConversionDriver&) = delete;
  ConversionDriver& operator=(const ConversionDriver&) = delete;

  void SetInput(DataProvider input);
  void SetOutput(ProjectIO::Project output);
  // Fail at the first plane that cannot be read instead of storing zeros.
  void SetStopAtFirstLoss(bool stop);

  // Runs the whole conversion on the calling thread; returns when the file is
  // finished or the conversion has failed.
  void Start();
  // Runs it on a thread of its own and returns at once.
  void StartAsynchronous();

  // 0 to 100; 100 when the project is complete (or the conversion failed).
  float GetPercentage() const { return m_percentage.load(); }

  // The outcome of the last conversion (a default Result before one ends).
  Result GetResult() const;

 private:
  class Run;

  // Runs a conversion; every path ends with the percentage at 100.
  void Convert();
  bool IsRunning() const;

  const bool m_maskMode;
  bool m_stopAtFirstLoss = false;
  DataProvider m_input;
  ProjectIO::Project m_output;
  std::atomic<float> m_percentage{0.0f};
  std::atomic<bool> m_running{false};
  // Set by the destructor only: a running conversion stops.
  std::atomic<bool> m_cancel{false};
  std::thread m_thread;
  mutable std::mutex m_resultMutex;
  Result m_result;  // guarded by m_resultMutex
};
