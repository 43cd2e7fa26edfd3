#pragma once
// The engine for a laboratory program that can pass only integers, booleans
// and C strings: exported functions (under their C++ linker names) that run
// one process-wide engine in manual mode on the caller's thread, open or
// create projects, and place the crosshair and the region of interest of
// the open volume in voxels counted from the volume's bottom-left corner.
//
// Threads: every function on the thread that called LabViewFacade_Init.
// Before Init (or after Terminate) the functions do nothing, the getters
// answer 0 and LabViewFacade_CreateProject answers false.

#define VELMORA_FACADE_EXPORT __attribute__((visibility("default")))

// Starts the engine once (framed window, crash dumps armed, no machine
// learning); a second call does nothing.
VELMORA_FACADE_EXPORT void LabViewFacade_Init();
// Leaves manual mode; a later Init takes the same engine up again.
VELMORA_FACADE_EXPORT void LabViewFacade_Terminate();
// One engine frame.
VELMORA_FACADE_EXPORT void LabViewFacade_Update();
VELMORA_FACADE_EXPORT void LabViewFacade_ToForeground();
VELMORA_FACADE_EXPORT void LabViewFacade_ToBackground();
// The engine asked to exit.
VELMORA_FACADE_EXPORT bool LabViewFacade_IsGoingToClose();
// Opens the project at `path` (its volume file); it appears within the next
// frames.
VELMORA_FACADE_EXPORT void LabViewFacade_OpenProject(const char* path);
// Converts the series `referenceFile` belongs to into the new project
// <directory>/<name> and adds it to the volume library, running engine
// frames until the conversion has ended. `tiffTimeSeries`: a TIFF series is
// a time series. False, with a printed line, when it could not.
VELMORA_FACADE_EXPORT bool LabViewFacade_CreateProject(const char* name, const char* directory,
                                                       const char* referenceFile,
                                                       bool tiffTimeSeries);
// Places the crosshair at voxel (x, y, z) and shows or hides it.
VELMORA_FACADE_EXPORT void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible);
// One voxel coordinate of the crosshair, truncated toward zero; 0 without
// an open volume project.
VELMORA_FACADE_EXPORT int LabViewFacade_GetCrosshairPositionX();
VELMORA_FACADE_EXPORT int LabViewFacade_GetCrosshairPositionY();
VELMORA_FACADE_EXPORT int LabViewFacade_GetCrosshairPositionZ();
// The region of interest's box from two opposite corners, in any order.
VELMORA_FACADE_EXPORT void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1);
