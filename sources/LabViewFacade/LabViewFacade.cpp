/*
 * One process-wide ExecutionDriver does the work, and a flag beside it decides whether a call may
 * reach it. Requests fetch the core or the open voxel project through that flag, so before the
 * start and after termination they fall through with a neutral result. Voxel positions pass
 * through a CoordinateFrame built afresh from the project, inwards when the crosshair or region is
 * set and outwards when the crosshair is read. Creating a project opens the source, clears the
 * target folder, converts while engine frames run from the progress callback, and finally enters
 * the result in the volume library.
 */
#include "LabViewFacade/LabViewFacade.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/ReaderFactories.h"
#include "IPC/ProjectCreation.h"
#include "LabViewFacade/internal/FacadeDriver.h"
#include "ProjectFileIO/DirectoryDescription.h"
#include "ProjectFileIO/ProjectMeta/CoordinateFrame.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/Crosshair.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "cards/CardManager.h"

namespace {

// True from a successful Init to the next Terminate. A driver that exists says nothing about this,
// because it outlives Terminate.
bool g_initialized = false;
// Made on first use and never destroyed: at exit the engine's own
// singletons (made while it ran, so destroyed before anything registered at
// start) are gone, and tearing the engine down then would reach them.
ExecutionDriver* g_driver = nullptr;

// The flag is tested before Driver() is called, so an early call does not construct an engine as a
// side effect.
Core* FacadeCore() {
  if (!g_initialized) return nullptr;
  return LabViewFacade::Driver().GetApp()->GetCore();
}

// Looked up anew for every call, since another project may have been opened in between; callers
// test the result for null.
VoxelProject* OpenVolume() {
  Core* core = FacadeCore();
  return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

// The volume's frame in physical units about its centre. Its extent is the
// image's own size in voxels, not the padded brick pyramid's, so that voxel
// 0 is the image's first voxel and half the size its centre. False for a
// volume without a usable voxel size.
bool FrameOf(const VoxelProject& project, ProjectIO::CoordinateFrame& frame) {
  const ProjectIO::Project file = project.GetProjectFile();
  const glm::vec3 voxelSize = file.GetVoxelSize();
  // The negated comparison also rejects NaN, which compares false with everything; infinity needs
  // the second test. The division by voxelSize further down relies on both.
  for (int axis = 0; axis < 3; ++axis)
    if (!(voxelSize[axis] > 0.0f) || !std::isfinite(voxelSize[axis])) return false;
  // When an axis has no positive image size, the voxel count is derived from the stack instead: a
  // length of 100 at 0.5 per voxel gives 200 voxels.
  glm::vec3 extent(file.GetUnpaddedImageDimensions());
  if (extent.x <= 0.0f || extent.y <= 0.0f || extent.z <= 0.0f)
    extent = project.GetStackSize() / voxelSize;
  frame = ProjectIO::CoordinateFrame(voxelSize, extent);
  return true;
}

// Voxels from the bottom-left corner to stored coordinates.
bool ToStored(const VoxelProject& project, int x, int y, int z, glm::vec3& stored) {
  // On false, `stored` is left as the caller had it.
  ProjectIO::CoordinateFrame frame;
  if (!FrameOf(project, frame)) return false;
  // The setters describe the incoming numbers, the arguments of FromCustomFrame the wanted result.
  // In an image 200 voxels wide, x = 100 therefore becomes 0, the centre.
  frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
  frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
  stored = frame.FromCustomFrame(glm::vec3(float(x), float(y), float(z)),
                                 ProjectIO::CoordinateFrame::Center,
                                 ProjectIO::CoordinateFrame::PhysicalUnits);
  return true;
}

// Converting a double outside the range of int is undefined in C++, so such values are clamped
// first and NaN or infinity becomes 0. In range, 3.9 gives 3 and -0.7 gives 0.
int TruncatedVoxel(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= double(INT_MAX)) return INT_MAX;
  if (value <= double(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);  // toward zero
}

// The reverse of ToStored for one axis. `axis` indexes a vec3 and must be 0, 1 or 2.
int CrosshairVoxel(int axis) {
  VoxelProject* project = OpenVolume();
  if (!project || !project->GetCrosshair()) return 0;
  ProjectIO::CoordinateFrame frame;
  if (!FrameOf(*project, frame)) return 0;
  // FrameOf leaves the frame in centred physical units, which is how the crosshair's position is
  // stored, so no setter is needed before converting.
  const glm::vec3 voxel = frame.FromCustomFrame(project->GetCrosshair()->GetPosition(),
                                                ProjectIO::CoordinateFrame::BottomLeft,
                                                ProjectIO::CoordinateFrame::Voxels);
  return TruncatedVoxel(voxel[axis]);
}

// `supported` tells only whether the file type has a reader here; a reader that fails throws, and
// the caller catches that separately. Image stacks are opened from the whole file list, the
// container formats from the reference file alone.
DataProvider OpenSeries(const DirectoryDescription& description, const std::string& reference,
                        bool tiffTimeSeries, bool& supported) {
  supported = true;
  const std::vector<std::string>& files = description.GetFileList();
  switch (description.GetFileType()) {
    case DirectoryDescription::Imaris: return OpenHDF5(reference);
    case DirectoryDescription::DICOM:
      DICOMReader::RegisterDecoderCodecs();
      return OpenDICOMs(files);
    case DirectoryDescription::TIFF: return OpenTIFFs(files, tiffTimeSeries);
    case DirectoryDescription::PNG: return OpenPNGs(files);
    case DirectoryDescription::JPEG: return OpenJPEGs(files);
    case DirectoryDescription::VSI:
    case DirectoryDescription::OIR: return OpenOlympus(reference);
    case DirectoryDescription::ND2: return OpenNd2(reference);
    case DirectoryDescription::CZI: return OpenCZI(reference);
    default: supported = false; return DataProvider();
  }
}

}  // namespace

namespace LabViewFacade {

// Creates the driver even while the engine is not started, and without a lock, so the first use
// relies on the one-thread rule of the exported functions.
ExecutionDriver& Driver() {
  if (!g_driver) g_driver = new ExecutionDriver();
  return *g_driver;
}

bool IsInitialized() { return g_initialized; }

}  // namespace LabViewFacade

// The flag goes up only after a resume or a start that returned 0.
void LabViewFacade_Init() {
  if (g_initialized) return;
  ExecutionDriver& driver = LabViewFacade::Driver();
  // After a Terminate the engine is still there, window and all: starting
  // it a second time would make a second window and core beside it.
  if (driver.ResumeManualMode()) {
    g_initialized = true;
    return;
  }
  // Set ahead of Initialize, which makes the window.
  driver.SetDecorated();
  if (driver.Initialize(true, false) != 0) {
    std::printf("The engine could not be started.\n");
    std::fflush(stdout);
    // The flag stays down after a failed start, so the other functions remain inert and a later
    // Init goes through these steps again.
    driver.LeaveManualMode();
    return;
  }
  g_initialized = true;
}

void LabViewFacade_Terminate() {
  if (!g_initialized) return;
  LabViewFacade::Driver().LeaveManualMode();
  g_initialized = false;
}

void LabViewFacade_Update() {
  if (g_initialized) LabViewFacade::Driver().Update();
}

void LabViewFacade_ToForeground() {
  if (g_initialized) LabViewFacade::Driver().BringForeground();
}

void LabViewFacade_ToBackground() {
  if (g_initialized) LabViewFacade::Driver().BringBackground();
}

// A stopped engine answers false, so a loop waiting for true must not go on after Terminate.
bool LabViewFacade_IsGoingToClose() {
  return g_initialized && LabViewFacade::Driver().IsGoingToExit();
}

void LabViewFacade_OpenProject(const char* path) {
  Core* core = FacadeCore();
  if (!core || !path) return;
  if (CardManager* cards = core->GetCardManager()) cards->SetIsRestoringSharedCard(true);
  LabViewFacade::Driver().GetApp()->OpenProjectByPath(path, "", false);
}

bool LabViewFacade_CreateProject(const char* name, const char* directory, const char* referenceFile,
                                 bool tiffTimeSeries) {
  if (!FacadeCore() || !name || !directory || !referenceFile) {
    std::printf("Could not create project: the engine is not running or an argument is missing.\n");
    std::fflush(stdout);
    return false;
  }
  // The null checks above have to come first: building a std::string from a null pointer is
  // undefined.
  const std::string projectName = name;
  const std::string folder = directory;
  const std::string reference = referenceFile;
  DirectoryDescription description;
  description.InspectByReferenceFile(boost::filesystem::path(reference), false);
  bool supported = false;
  DataProvider input;
  try {
    input = OpenSeries(description, reference, tiffTimeSeries, supported);
  } catch (const std::exception& e) {
    std::printf("Could not create project \"%s\": cannot read %s: %s\n", projectName.c_str(),
                reference.c_str(), e.what());
    std::fflush(stdout);
    return false;
  }
  if (!supported) {
    std::printf("Unsupported file type.");
    std::fflush(stdout);
    return false;
  }
  // The folder is cleared only once the source has been opened, so a bad reference file leaves an
  // existing project folder as it was. From here on an empty string means success, and a failed
  // clearing skips the conversion.
  std::string failure = ProjectCreation::ClearProjectFolder(folder, projectName);
  std::string volumeFile;
  if (failure.empty()) {
    ExecutionDriver& driver = LabViewFacade::Driver();
    // The caller's thread is the engine's: it keeps drawing while it waits.
    failure = ProjectCreation::CreateAndConvert(
        input, folder, projectName, std::chrono::milliseconds(0),
        [&driver](float percentage) {
          // Each report below 100 prints a line and runs one frame; the final report does neither.
          if (percentage >= 100.0f) return;
          std::printf("Creating project...\n");
          driver.Update();
        },
        volumeFile);
  }
  if (!failure.empty()) {
    std::printf("Could not create project \"%s\": %s\n", projectName.c_str(), failure.c_str());
    std::fflush(stdout);
    return false;
  }
  std::printf("Finished creating project!\n");
  std::fflush(stdout);
  // The answer is that of PutEntry, so false can also follow a conversion that has finished and
  // left its files in place.
  VolumeLibrary library;
  library.ReloadLibrary();
  return library.PutEntry(ProjectCreation::LibraryEntryFor(folder, projectName, ""), "", true);
}

// Project, crosshair and position are all settled before the first setter, so a call that cannot
// be carried out changes neither visibility nor place.
void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible) {
  VoxelProject* project = OpenVolume();
  glm::vec3 stored;
  if (!project || !project->GetCrosshair() || !ToStored(*project, x, y, z, stored)) return;
  project->GetCrosshair()->SetVisible(visible);
  project->GetCrosshair()->SetPosition(stored);
}

// Each getter converts the current position anew and keeps one axis. Read all three without
// running a frame in between if they must belong to the same position.
int LabViewFacade_GetCrosshairPositionX() { return CrosshairVoxel(0); }
int LabViewFacade_GetCrosshairPositionY() { return CrosshairVoxel(1); }
int LabViewFacade_GetCrosshairPositionZ() { return CrosshairVoxel(2); }

// Nothing is set unless both corners convert. They are passed on as given, so putting them in
// order is left to SetRoiBB.
void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1) {
  VoxelProject* project = OpenVolume();
  glm::vec3 a, b;
  if (!project || !project->GetROIManager() || !ToStored(*project, x0, y0, z0, a) ||
      !ToStored(*project, x1, y1, z1, b))
    return;
  project->GetROIManager()->SetRoiBB(a, b, true);
}
