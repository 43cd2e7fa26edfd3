#pragma once
// The front door of the readers: every factory that builds a reader for a
// source, opens it and hands back a DataProvider owning it.
//
//   OpenTIFF, OpenTIFFs, OpenPNGs, OpenJPEGs, OpenBMPs   image stacks
//   OpenDICOMs, OpenNIFTI                                  medical volumes
//   OpenMRC, OpenNRRD, OpenEmptyReader                     raw-layout volumes
//   OpenCZI, OpenLIF, OpenHDF5, OpenTCF                    microscopy containers
//   OpenNd2, Open3i, OpenOlympus                           vendor read libraries
//   OpenZarr, OpenZarrStore                                Zarr stores
//   GetBossDBDataProvider                                  the BossDB web archive
//
// Common rules: an exception of a reader's opening call reaches the caller
// unchanged; the list factories refuse an empty list (std::runtime_error
// naming the factory) before building a reader; OpenTCF, OpenZarr,
// OpenZarrStore and GetBossDBDataProvider return an empty provider (test
// Valid()) when the source cannot be used; every other reader that fails to
// open comes back inside a provider, with a size of zero or what it read.
// OpenNIFTI notifies "Data type is not yet supported." for float volumes and
// still returns the provider.

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/Medical/DICOMReader.h"
#include "Foundation/Voxels/Medical/NIFTIReader.h"
#include "Foundation/Voxels/Readers/BMPReader.h"
#include "Foundation/Voxels/Readers/BossDBReader.h"
#include "Foundation/Voxels/Readers/CZIReader.h"
#include "Foundation/Voxels/Readers/EmptyReader.h"
#include "Foundation/Voxels/Readers/HDF5Reader.h"
#include "Foundation/Voxels/Readers/IIIReader.h"
#include "Foundation/Voxels/Readers/JPEGReader.h"
#include "Foundation/Voxels/Readers/LIFReader.h"
#include "Foundation/Voxels/Readers/MRCReader.h"
#include "Foundation/Voxels/Readers/NRRDReader.h"
#include "Foundation/Voxels/Readers/Nd2Reader.h"
#include "Foundation/Voxels/Readers/OlympusReader.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "Foundation/Voxels/Readers/TCFReader.h"
#include "Foundation/Voxels/Readers/TIFFReader.h"
#include "Foundation/Voxels/ZarrReader.h"
