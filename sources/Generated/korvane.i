// The Python module `korvane` (`_korvane`): what scripts reach of the running
// engine. The wrappers are generated from these files at build time.
//
// threads="1": every wrapped call lets go of the interpreter lock while the
// engine works, except the calls marked %nothreadallow, which work with
// Python objects and take the lock themselves.
%module(threads="1") korvane

%{
#include <cstring>

#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "Application/ExecutionDriver.h"
#include "Application/FileSystemSetup.h"
#include "Application/vlApplication.h"
#include "Core/Core.h"
#include "Foundation/Molecular/MolecularDownloader.h"
#include "Foundation/Molecular/PDBManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/Readers/CombinedVolumeReader.h"
#include "Foundation/Voxels/Readers/ProjectExtractorReader.h"
#include "Projects/VoxelProject.h"
#include "Scripting/Korvane.h"
%}

%include "typemaps.i"
%include "raster.i"
%include "project.i"
%include "application.i"
%include "scripting.i"
%include "readers.i"
%include "session.i"
%include "libraries.i"
%include "narration.i"
%include "molecular.i"
%include "presentations.i"
%include "indexedlibraries.i"
%include "control.i"
