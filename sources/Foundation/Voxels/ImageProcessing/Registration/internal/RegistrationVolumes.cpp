// The only file that includes ITK (its headers cost seconds per unit), built
// as the registration's module: only its entry point is exported.
#include "Foundation/Voxels/ImageProcessing/Registration/internal/RegistrationVolumes.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include <itkCastImageFilter.h>
#include <itkGDCMImageIO.h>
#include <itkGDCMImageIOFactory.h>
#include <itkImage.h>
#include <itkImageDuplicator.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkImageRegionIterator.h>
#include <itkImageSeriesReader.h>
#include <itkMetaImageIOFactory.h>
#include <itkMultiThreaderBase.h>
#include <itkNiftiImageIOFactory.h>
#include <itkNrrdImageIOFactory.h>
#include <itkPNGImageIOFactory.h>
#include <itkRescaleIntensityImageFilter.h>
#include <itkTIFFImageIOFactory.h>

namespace RegistrationVolumes {

using Int16Image = itk::Image<int16_t, 3>;
using UInt16Image = itk::Image<uint16_t, 3>;
using FloatImage = itk::Image<float, 3>;

// ReadSeries and ReadFloat fill exactly one of the three pointers. GetSize and WriteFloat choose
// by the pointer that is set, WriteUInt16 by `component`, so the two must agree: Int16 goes with
// `int16`, UInt16 with `uint16`, Other with `other`. A further pixel type has to be handled in all
// of these functions.
struct Volume {
  Component component = Component::Other;
  Int16Image::Pointer int16;
  UInt16Image::Pointer uint16;
  FloatImage::Pointer other;
};

namespace {

// The readers and writers this program uses, registered once (the build
// does not generate ITK's automatic factory registration).
void RegistrationRegisterIO() {
  // Has to run before a reader is looked up, because ITK searches the registered factories for one
  // that knows the file. call_once also makes a second thread wait until the list is complete,
  // where a plain flag would let it search a half-filled one.
  static std::once_flag once;
  std::call_once(once, [] {
    itk::TIFFImageIOFactory::RegisterOneFactory();
    itk::MetaImageIOFactory::RegisterOneFactory();
    itk::NiftiImageIOFactory::RegisterOneFactory();
    itk::NrrdImageIOFactory::RegisterOneFactory();
    itk::PNGImageIOFactory::RegisterOneFactory();
    itk::GDCMImageIOFactory::RegisterOneFactory();
    // Warnings would go to ITK's own output window, not our log.
    itk::Object::SetGlobalWarningDisplay(false);
#if defined(__SANITIZE_THREAD__)
    // ITK's pool hands a filter's pieces to its workers and waits for them
    // through futures inside the uninstrumented library, where the thread
    // sanitizer cannot see the wait; ITK's platform threads are started and
    // joined through calls it sees. Set before the first filter is made.
    itk::MultiThreaderBase::SetGlobalDefaultThreader(itk::MultiThreaderBase::Platform);
#endif
  });
}

// Reads the files into one volume of the given pixel type, whatever type they hold on disk. ITK's
// exceptions pass through to ReadSeries and ReadFloat, which turn them into sentences with the
// file's name. `files` must not be empty, as its first entry picks the image reader.
template <typename Image>
typename Image::Pointer RegistrationRead(const std::vector<std::string>& files) {
  using Reader = itk::ImageSeriesReader<Image>;
  typename Reader::Pointer reader = Reader::New();
  reader->SetFileNames(files);
  // Patient data stays out of the program's memory and logs: no private
  // tags, no debug output.
  if (itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(
          files.front().c_str(), itk::CommonEnums::IOFileMode::ReadMode)) {
    if (auto* dicom = dynamic_cast<itk::GDCMImageIO*>(io.GetPointer())) {
      dicom->LoadPrivateTagsOff();
      // Set for DICOM alone; for other formats, or when no reader knows the file, the series
      // reader looks for one itself and Update throws if there is none.
      reader->SetImageIO(io);
    }
  }
  reader->Update();
  typename Image::Pointer image = reader->GetOutput();
  // Cuts the image off from its reader, so that a filter fed with it later stops here instead of
  // asking the reader to update again.
  image->DisconnectPipeline();
  return image;
}

// The text ends up inside a one-line message, so the trailing line breaks and spaces are cut; a
// text of nothing else becomes empty.
std::string RegistrationWhy(const itk::ExceptionObject& error) {
  std::string text = error.GetDescription();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The file format follows from the extension of `path`, which ITK matches against the registered
// writers.
template <typename Image>
void RegistrationWrite(const Image* image, const std::string& path) {
  using Writer = itk::ImageFileWriter<Image>;
  typename Writer::Pointer writer = Writer::New();
  writer->SetInput(image);
  writer->SetFileName(path);
  writer->Update();
}

// Writes under a temporary name with the same extension, then renames.
template <typename Image>
void RegistrationWriteWhole(const Image* image, const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The first dot counts, so a double extension stays whole: "out/scan.nii.gz" is written as
  // "out/.scan.partial-123.nii.gz" by process 123. The extension must survive because it picks the
  // format, and a name without a dot simply gets none.
  const size_t dot = name.find('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  const std::string temporary = folder + "." + name.substr(0, dot) + ".partial-" +
                                std::to_string(static_cast<long>(getpid())) + extension;
  try {
    RegistrationWrite(image, temporary);
  } catch (const itk::ExceptionObject& error) {
    std::remove(temporary.c_str());
    throw std::runtime_error("Could not write " + path + ": " + RegistrationWhy(error));
  }
  // Both names are in the same folder, so this replaces an existing file in one step and a reader
  // of `path` sees the old file or the whole new one.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error("Could not write " + path);
  }
}

// Stretches the image linearly so that its own smallest value becomes 0 and its largest 65535: in
// a volume from 100 to 4195, 100 gives 0 and 4195 gives 65535. The filter is returned rather than
// its output because it owns that output; callers keep it alive until the file is written.
template <typename Image>
typename itk::RescaleIntensityImageFilter<Image, Image>::Pointer RegistrationRescale(
    const Image* image) {
  using Filter = itk::RescaleIntensityImageFilter<Image, Image>;
  typename Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->SetOutputMinimum(0);
  filter->SetOutputMaximum(65535);
  filter->Update();
  return filter;
}

}  // namespace

VolumePtr ReadSeries(const std::vector<std::string>& files) {
  // Checked first, since front() on an empty list is undefined.
  if (files.empty()) throw std::runtime_error("An image series needs at least one file");
  RegistrationRegisterIO();
  // This reader only looks at the header to choose the pixel type; RegistrationRead makes its own
  // for the pixels.
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(
      files.front().c_str(), itk::CommonEnums::IOFileMode::ReadMode);
  if (!io) throw std::runtime_error("Could not read " + files.front() + ": no reader knows it");
  auto volume = std::make_shared<Volume>();
  try {
    io->SetFileName(files.front());
    io->ReadImageInformation();
    const auto type = io->GetComponentType();
    // The first file decides for the whole series. Signed and unsigned 16-bit data with one value
    // per voxel keep their type; everything else, 8-bit and colour files included, is read as one
    // float per voxel.
    if (type == itk::IOComponentEnum::SHORT && io->GetNumberOfComponents() == 1) {
      volume->component = Component::Int16;
      volume->int16 = RegistrationRead<Int16Image>(files);
    } else if (type == itk::IOComponentEnum::USHORT && io->GetNumberOfComponents() == 1) {
      volume->component = Component::UInt16;
      volume->uint16 = RegistrationRead<UInt16Image>(files);
    } else {
      volume->component = Component::Other;
      volume->other = RegistrationRead<FloatImage>(files);
    }
  } catch (const itk::ExceptionObject& error) {
    throw std::runtime_error("Could not read the series starting with " + files.front() + ": " +
                             RegistrationWhy(error));
  }
  return volume;
}

VolumePtr ReadFloat(const std::string& file) {
  RegistrationRegisterIO();
  auto volume = std::make_shared<Volume>();
  try {
    // `component` keeps its default, Other, which matches the pointer filled here.
    volume->other = RegistrationRead<FloatImage>({file});
  } catch (const itk::ExceptionObject& error) {
    throw std::runtime_error("Could not read " + file + ": " + RegistrationWhy(error));
  }
  return volume;
}

Component GetComponent(const Volume& volume) { return volume.component; }

std::array<size_t, 3> GetSize(const Volume& volume) {
  itk::Size<3> size;
  if (volume.int16) {
    size = volume.int16->GetLargestPossibleRegion().GetSize();
  } else if (volume.uint16) {
    size = volume.uint16->GetLargestPossibleRegion().GetSize();
  } else {
    size = volume.other->GetLargestPossibleRegion().GetSize();
  }
  return {size[0], size[1], size[2]};
}

void WriteUInt16(const Volume& volume, const std::string& path) {
  RegistrationRegisterIO();
  try {
    // Casting alone would break the order of the values, as -1 would become 65535 and land above
    // 1. With the top bit flipped, -1000 becomes 31768, 0 becomes 32768, and the order holds for
    // the rescale.
    if (volume.component == Component::Int16) {
      // The held volume stays as read: the flip goes into a copy, so a
      // second run writes the same values.
      using Cast = itk::CastImageFilter<Int16Image, UInt16Image>;
      Cast::Pointer cast = Cast::New();
      cast->SetInput(volume.int16);
      cast->Update();
      UInt16Image::Pointer flipped = cast->GetOutput();
      // The pixels are edited in place below, so the image must stand alone: a later update can
      // then not run the cast again over the flipped values.
      flipped->DisconnectPipeline();
      // Casting keeps the bits of v; flipping the top one makes them v + 32768.
      itk::ImageRegionIterator<UInt16Image> it(flipped, flipped->GetLargestPossibleRegion());
      for (it.GoToBegin(); !it.IsAtEnd(); ++it) it.Set(static_cast<uint16_t>(it.Get() ^ 0x8000u));
      auto rescale = RegistrationRescale<UInt16Image>(flipped);
      RegistrationWriteWhole<UInt16Image>(rescale->GetOutput(), path);
    } else if (volume.component == Component::UInt16) {
      auto rescale = RegistrationRescale<UInt16Image>(volume.uint16);
      RegistrationWriteWhole<UInt16Image>(rescale->GetOutput(), path);
    } else {
      // Rescaling comes before the cast because floats may lie outside 0 to 65535 or all within a
      // fraction of 1. The cast then drops the decimals, so 1234.9 is written as 1234.
      auto rescale = RegistrationRescale<FloatImage>(volume.other);
      using Cast = itk::CastImageFilter<FloatImage, UInt16Image>;
      Cast::Pointer cast = Cast::New();
      cast->SetInput(rescale->GetOutput());
      cast->Update();
      RegistrationWriteWhole<UInt16Image>(cast->GetOutput(), path);
    }
  } catch (const itk::ExceptionObject& error) {
    // Catches failures of the casts and rescales; the std::runtime_error of RegistrationWriteWhole
    // is no ITK exception and passes with its own text.
    throw std::runtime_error("Could not write " + path + ": " + RegistrationWhy(error));
  }
}

void WriteFloat(const Volume& volume, const std::string& path) {
  RegistrationRegisterIO();
  try {
    FloatImage::Pointer image;
    // A float volume is written as held, without a copy. The 16-bit types are cast with their
    // values unchanged, since a float holds each 16-bit integer exactly.
    if (volume.other) {
      image = volume.other;
    } else if (volume.int16) {
      using Cast = itk::CastImageFilter<Int16Image, FloatImage>;
      Cast::Pointer cast = Cast::New();
      cast->SetInput(volume.int16);
      cast->Update();
      // The smart pointer keeps the image alive after the cast filter is gone at the end of this
      // block.
      image = cast->GetOutput();
    } else {
      using Cast = itk::CastImageFilter<UInt16Image, FloatImage>;
      Cast::Pointer cast = Cast::New();
      cast->SetInput(volume.uint16);
      cast->Update();
      image = cast->GetOutput();
    }
    RegistrationWrite<FloatImage>(image, path);
  } catch (const itk::ExceptionObject& error) {
    throw std::runtime_error("Could not write " + path + ": " + RegistrationWhy(error));
  }
}

}  // namespace RegistrationVolumes

// extern "C" keeps the name unmangled, so that the lookup by kModuleEntry finds it; renaming one
// means renaming the other.
extern "C" __attribute__((visibility("default"))) const RegistrationVolumes::Calls*
VelmoraRegistrationVolumes() {
  using namespace RegistrationVolumes;
  // The order must follow the fields of Calls. WriteUInt16 and WriteFloat have the same signature,
  // so swapping them would still compile and write the wrong format.
  static const Calls calls{&ReadSeries,  &ReadFloat,   &GetComponent,
                           &GetSize,     &WriteUInt16, &WriteFloat};
  return &calls;
}

// The loader finds the entry by its name alone and takes its type from ModuleEntry, so this is
// where a changed signature stops the build.
static_assert(std::is_same_v<decltype(&VelmoraRegistrationVolumes), RegistrationVolumes::ModuleEntry>);
