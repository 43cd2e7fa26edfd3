// Rasters: typed voxel boxes, handed to NumPy by the scripting functions.
class Raster {
 public:
  enum DataType {
    R8 = 0, R16 = 1, R32 = 2, RG8 = 3, RG16 = 4, RG32 = 5, RGB8 = 6, RGB16 = 7, RGB32 = 8,
    RGBA8 = 9, RGBA16 = 10, RGBA32 = 11, RF = 12, RGF = 13, RGBF = 14, RGBAF = 15, RHF = 16,
    RGHF = 17, RGBHF = 18, RGBAHF = 19
  };
  Raster();
  bool Valid() const;
  DataType GetDataType() const;
  const glm::ivec3& GetSize() const;
  int GetBytesPerVoxel() const;
  unsigned long long GetDataSize() const;
};
