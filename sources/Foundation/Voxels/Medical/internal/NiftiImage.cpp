/*
 * Ties the lifetime of a NIfTI library image to a C++ handle. Both constructors first obtain a
 * complete image and then hand it to Acquire, which gives it a counter of its own starting at 1.
 * Release undoes that, either called directly or through the destructor.
 */
#include "Foundation/Voxels/Medical/internal/NiftiImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "SBFramework/SBAssert.h"

namespace {
// The NIfTI library generation in use (NIfTI-2 I/O).
constexpr int kNiftiVersion = 2;
}  // namespace

NiftiImage::NiftiImage(const std::string& path) {
  nifti_image* image = nifti_image_read(path.c_str(), 1);
  if (image == nullptr) throw std::runtime_error("Failed to read image from path " + path);
  Acquire(image);
  Print(LOG_INFO, "Creating NiftiImage (v%d) with pointer %p (from string)", kNiftiVersion,
        static_cast<void*>(m_image));
}

NiftiImage::NiftiImage(const NiftiImage& other) {
  if (other.m_image == nullptr) return;
  nifti_image* copy = nifti_copy_nim_info(other.m_image);
  if (copy == nullptr) throw std::runtime_error("Failed to copy a NIfTI image");
  if (other.m_image->data != nullptr) {
    const int64_t bytes = nifti_get_volsize(other.m_image);
    // A size of zero or less takes the same failure path as a failed allocation. The buffer comes
    // from the C allocator because nifti_image_free releases it with the image.
    copy->data = bytes > 0 ? std::calloc(static_cast<size_t>(bytes), 1) : nullptr;
    if (copy->data == nullptr) {
      // The destructor does not run when a constructor throws, so the copy must be freed here.
      nifti_image_free(copy);
      throw std::runtime_error("Failed to copy a NIfTI image");
    }
    std::memcpy(copy->data, other.m_image->data, static_cast<size_t>(bytes));
  }
  Acquire(copy);
  Print(LOG_INFO, "Creating NiftiImage (v%d), with pointer %p (from NiftiImage)", kNiftiVersion,
        static_cast<void*>(m_image));
}

NiftiImage::~NiftiImage() { Release(); }

void NiftiImage::Acquire(nifti_image* image) {
  m_image = image;
  m_refCount = new int(1);
  Print(LOG_INFO, "Acquiring pointer %p (v%d; reference count is %d)", static_cast<void*>(m_image),
        kNiftiVersion, *m_refCount);
}

void NiftiImage::Release() {
  if (m_image == nullptr) return;
  if (m_refCount == nullptr) {
    Print(LOG_INFO, "Releasing untracked object %p", static_cast<void*>(m_image));
    m_image = nullptr;
    return;
  }
  --*m_refCount;
  Print(LOG_INFO, "Releasing pointer %p (v%d; reference count is %d)", static_cast<void*>(m_image),
        kNiftiVersion, *m_refCount);
  if (*m_refCount <= 0) {
    nifti_image_free(m_image);
    delete m_refCount;
  }
  // Clearing both pointers makes a later Release, including the destructor's, return at once
  // instead of freeing twice.
  m_image = nullptr;
  m_refCount = nullptr;
}
