#pragma once
// DirectoryDescription: from one file of an image series, the file type and
// the files of the series in its folder, in series order. Project creation
// picks the reader from the type and hands it the list.
//
// Types come from the file name's extension, in any case: .ims Imaris; .dcm
// DICOM (also a file without extension that holds "DICM" at byte 128); .tif
// and .tiff TIFF; .png; .jpg and .jpeg JPEG; .bmp; .vsi; .oir; .nd2; .czi;
// .lif; .sld; .zarr (usually a folder), .zattrs and zarr.json ZARR; .nii and
// .nii.gz NIFTI; .mrc and .rec MRC; .tcf.
//
// Series: for TIFF, PNG, JPEG and BMP the folder's files with the same
// extension (any case) whose names, without their trailing digits, equal the
// reference's (img_7.tif finds img_1.tif ... img_12.tif, not img_1_b.tif);
// a reference whose name ends in no digits is a series of one. For DICOM,
// every DICOM file of the folder. Lists are in natural order (digit runs
// compare as numbers, so 2 comes before 10). Every other type lists the
// reference alone.
//
// A missing path, or a file of no known type, gives Invalid and an empty
// list. Folders are read once, when inspected; the object is a plain value
// used by one thread at a time.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

// Natural order of file names: runs of digits compare by their value,
// everything else byte by byte; equal values with more leading zeros come
// later ("img2" < "img10" < "img010").
bool NaturalNameLess(const std::string& a, const std::string& b);

class DirectoryDescription {
 public:
  enum FileType {
    Invalid = 0,
    Imaris = 1,
    DICOM = 2,
    TIFF = 3,
    PNG = 4,
    JPEG = 5,
    BMP = 6,
    VSI = 7,
    OIR = 8,
    ND2 = 9,
    CZI = 10,
    LIF = 11,
    SLD = 12,
    ZARR = 13,
    NIFTI = 14,
    MRC = 15,
    TCF = 16,
  };

  // An empty description: Invalid, no files.
  DirectoryDescription() = default;

  // Describes the series the file belongs to (see above), replacing any
  // earlier description. The flag is accepted for callers that pass it and
  // changes nothing.
  void InspectByReferenceFile(const boost::filesystem::path& reference, bool flag);

  // The type of one file by its name, or by the DICOM magic when the name has
  // no extension; Invalid for anything else (folders are typed by name only).
  static FileType TypeOfFile(const boost::filesystem::path& file);

  // The series' files, in series order: the reference's folder joined with
  // each name.
  const std::vector<std::string>& GetFileList() const { return m_files; }
  FileType GetFileType() const { return m_type; }

 private:
  FileType m_type = Invalid;
  std::vector<std::string> m_files;
};
