// The module over the STEP geometry kernel (see StepTessellation.h): every
// root is transferred once, tessellated, and the faces' triangulations are
// merged into one list of unshared vertices (flat shading).
#include "Foundation/MeshSet/internal/StepTessellation.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_CheckIterator.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_Orientation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <XSControl_WorkSession.hxx>

#include <climits>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace {

bool StepTessellate(const char* file, std::vector<float>& positions, std::string& why) {
  // 1.
  STEPControl_Reader reader;
  if (reader.ReadFile(file) != IFSelect_RetDone) {
    why = "Failed loading the stp file.";
    return false;
  }
  // An entity that did not read (a reference to one the file lacks, a
  // parameter of the wrong kind) leaves an empty part in the model, which
  // the kernel's transfer follows without looking and crashes on: such a
  // file is refused before anything is transferred.
  if (!reader.WS()->ModelCheckList(Standard_False).IsEmpty(Standard_True)) {
    why = "some of its entities do not read (missing or malformed references)";
    return false;
  }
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
  if (triangles == 0) {
    why = "No triangulation on the shape";
    return false;
  }
  if (triangles * 3 > static_cast<size_t>(INT32_MAX) / 4) {
    why = "its tessellation is too large";
    return false;
  }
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
        if (k < 1 || k > nodes) {
          why = "a triangle names a node it does not have";
          return false;
        }
        const gp_Pnt p = t->Node(k).Transformed(transform);
        positions.push_back(static_cast<float>(p.X()));
        positions.push_back(static_cast<float>(p.Y()));
        positions.push_back(static_cast<float>(p.Z()));
      }
    }
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool VelmoraTessellateStep(
    const char* file, std::vector<float>* positions, std::string* why) {
  try {
    return StepTessellate(file, *positions, *why);
  } catch (const Standard_Failure& failure) {
    *why = std::string("the geometry kernel failed: ") + failure.GetMessageString();
  } catch (const std::exception& e) {
    *why = e.what();
  }
  return false;
}

// The loader's view of the entry point and this definition must agree.
static_assert(std::is_same_v<decltype(&VelmoraTessellateStep), StepTessellateFunction>);
