// STEP models through Open CASCADE: every root is transferred once,
// tessellated, and the faces' triangulations are merged into one mesh of
// unshared vertices (flat shading).
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_Orientation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>

#include <exception>
#include <string>
#include <vector>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "SBFramework/SBAssert.h"

namespace fs = std::filesystem;

bool SurfaceMesh::LoadSTEP(const fs::path& file, ProjectIO::DBAccessor& store,
                           const fs::path& meshFolder) {
  m_vertexCount = 0;
  m_indexCount = 0;
  auto refuse = [&](const std::string& why) {
    return RefuseImport("Mesh \"" + m_name + "\" was not imported from " + file.string() + ": " +
                        why);
  };
  std::error_code code;
  if (!fs::is_regular_file(file, code)) return refuse("the file does not exist");
  std::vector<float> positions;
  try {
    // 1.
    STEPControl_Reader reader;
    if (reader.ReadFile(file.c_str()) != IFSelect_RetDone)
      return refuse("Failed loading the stp file.");
    // 2. Each root once: the shapes a transfer adds follow those of the
    // roots before it.
    TopoDS_Compound compound;
    BRep_Builder builder;
    builder.MakeCompound(compound);
    const int roots = reader.NbRootsForTransfer();
    for (int root = 1; root <= roots; ++root) {
      const int before = reader.NbShapes();
      reader.TransferRoot(root);
      for (int s = before + 1; s <= reader.NbShapes(); ++s) {
        TopoDS_Shape shape = reader.Shape(s);
        BRepMesh_IncrementalMesh mesher(shape, 1.0, false, 0.5, false);
        builder.Add(compound, shape);
      }
    }
    // 3.
    size_t triangles = 0;
    for (TopExp_Explorer e(compound, TopAbs_FACE); e.More(); e.Next()) {
      TopLoc_Location location;
      const Handle(Poly_Triangulation) t =
          BRep_Tool::Triangulation(TopoDS::Face(e.Current()), location);
      if (!t.IsNull()) triangles += static_cast<size_t>(t->NbTriangles());
    }
    // 4.
    if (triangles == 0) return refuse("No triangulation on the shape");
    if (triangles * 3 > static_cast<size_t>(INT32_MAX) / 4)
      return refuse("its tessellation is too large");
    // 5.-7.
    positions.reserve(triangles * 9);
    for (TopExp_Explorer e(compound, TopAbs_FACE); e.More(); e.Next()) {
      const TopoDS_Face& face = TopoDS::Face(e.Current());
      TopLoc_Location location;
      const Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(face, location);
      if (t.IsNull()) continue;
      const gp_Trsf transform = location.Transformation();
      const bool reversed = face.Orientation() == TopAbs_REVERSED;
      const int nodes = t->NbNodes();
      for (int i = 1; i <= t->NbTriangles(); ++i) {
        int n[3];
        t->Triangle(i).Get(n[0], n[1], n[2]);
        if (reversed) std::swap(n[1], n[2]);
        for (int k : n) {
          if (k < 1 || k > nodes) return refuse("a triangle names a node it does not have");
          const gp_Pnt p = t->Node(k).Transformed(transform);
          positions.push_back(static_cast<float>(p.X()));
          positions.push_back(static_cast<float>(p.Y()));
          positions.push_back(static_cast<float>(p.Z()));
        }
      }
    }
  } catch (const Standard_Failure& failure) {
    return refuse(std::string("the geometry kernel failed: ") + failure.GetMessageString());
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
  // 6.
  const size_t vertices = positions.size() / 3;
  m_hasColors = false;
  m_hasTextureCoordinates = false;
  m_vertexCount = static_cast<int32_t>(vertices);
  std::vector<uint32_t> indices(vertices);
  for (size_t i = 0; i < vertices; ++i) indices[i] = static_cast<uint32_t>(i);
  SetImportedIndices(indices);
  // 8.
  const bool stored = StoreImportedGeometry(store, meshFolder, positions, {}, {}, {});
  ReleaseCpuArrays();
  if (!stored) return refuse("its geometry could not be stored (above)");
  return true;
}
