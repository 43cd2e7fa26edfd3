#pragma once
// NiftiImage: a reference-counted handle over one image of the NIfTI library
// (NIfTI-2 I/O). Only the NIfTI reader uses it; the library's header stays
// out of every public header.
//
// Acquiring, releasing and creating write one trace line each to the engine
// log (information), never to standard output, which belongs to the host's
// own output. Copies are deep (a new image with its own voxel buffer).
// Threads: a handle and its copies belong to one thread at a time.

#include <string>

#include <nifti2_io.h>

class NiftiImage {
 public:
  NiftiImage() = default;
  // Reads header and voxel data; raises std::runtime_error "Failed to read
  // image from path <path>" when the library cannot.
  explicit NiftiImage(const std::string& path);
  // A deep copy: the header copied, the voxel data (if any) in a new buffer.
  NiftiImage(const NiftiImage& other);
  NiftiImage& operator=(const NiftiImage&) = delete;
  ~NiftiImage();

  // Drops this handle's reference; the image is freed with the last one.
  void Release();
  nifti_image* Get() const { return m_image; }

 private:
  void Acquire(nifti_image* image);

  nifti_image* m_image = nullptr;
  int* m_refCount = nullptr;
};
