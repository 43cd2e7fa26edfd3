/*
 * Loads a project's molecular structures, draws them as spheres and cylinders, and lets the user
 * hover over or press single atoms. InjectDB reads the structures and gives each residue atom a
 * handle, whose callbacks record the focused atom, its residue and an info text. Update draws
 * either the normal or the focused view from that state and keeps the handles in place;
 * UpdateSynchronous draws the info text as a label. The focus fields are shared with the callbacks
 * under one mutex. Update also records the interaction setting it last saw, which
 * UpdateSynchronous and its own next call rely on.
 */
#include "Foundation/Molecular/PDBManager.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "labels/LabelTextureFactory.h"

using Molecular::Atom;
using Molecular::Bond;
using Molecular::Residue;
using Molecular::Structure;

PDBManager::PDBManager(Core* core)
    : m_core(core),
      m_interaction(ConfigManager::GetBoolVariable("enablePDBInteraction")),
      m_chainColoring(ConfigManager::GetBoolVariable("pdbChainColoring")) {}

PDBManager::~PDBManager() { ClearStructures(); }

// The scene shares ownership of the handles, so its group is emptied too; dropping the structures
// alone would leave their handles in the scene.
void PDBManager::ClearStructures() {
  if (m_core && m_core->GetObjectScene()) m_core->GetObjectScene()->ClearGroup(kGroup);
  m_structures.clear();
}

// Derives a repeatable colour from the two identifier bytes. For "A " the blank counts as '1', so
// a = 65 and b = 49, which gives red 220, green 2 and blue 213; chain "A1" gets the same colour.
// The arithmetic is unsigned so that products wrap around instead of overflowing.
glm::ivec3 PDBManager::ChainColor(const char chainId[2]) {
  const auto a = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(chainId[0])));
  auto b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(chainId[1])));
  if (b == static_cast<uint32_t>(' ')) b = static_cast<uint32_t>('1');
  const uint32_t red = (b * a * a) % 255u;
  const uint32_t green = ((b * b * a) >> 1) % 255u;
  const uint32_t blue = (((a * a) >> 1) * b) % 255u;
  return glm::ivec3(static_cast<int>(red), static_cast<int>(green), static_cast<int>(blue));
}

glm::ivec3 PDBManager::GetAtomColor(const Atom& atom) const {
  if (m_chainColoring) return ChainColor(atom.chainId);
  return glm::ivec3(static_cast<int>(atom.element.color[0]),
                    static_cast<int>(atom.element.color[1]),
                    static_cast<int>(atom.element.color[2]));
}

std::string PDBManager::GetAtomInfoText(const Atom& atom) {
  return "Atom: " + std::string(atom.name, 4) + "\nSerial: " + std::to_string(atom.serial) +
         "\nResidue: " + std::string(atom.residueName, 4) +
         "\nSequence: " + std::to_string(atom.residueSequence) +
         "\nChain: " + std::string(atom.chainId, 2);
}

// Returns copies taken under the lock, so the caller may keep them while callbacks change the
// focus. An index out of range throws std::out_of_range.
PDBManager::Focus PDBManager::GetFocus(size_t structure) const {
  std::lock_guard<std::mutex> lock(m_shared->focusMutex);
  const Structure& s = *m_structures.at(structure);
  return Focus{s.hovered, s.selected, s.infoText};
}

bool PDBManager::GetTransformMap(const ProjectIO::DBAccessor& db, const char* prefix,
                                 std::map<std::string, glm::mat4>& out) {
  out.clear();
  ProjectIO::DBIterator it(db, prefix);
  for (; it.IsValid(); it.Next()) {
    // An entry with an empty value is left out altogether, while a value shorter than 64 bytes
    // keeps its entry with the identity matrix.
    if (it.IsValueEmpty()) continue;
    glm::mat4 matrix(1.0f);
    const std::string_view value = it.GetValueView();
    // Four columns of four floats; the matrix only travels with the entry.
    if (value.size() >= sizeof(float) * 16) std::memcpy(&matrix[0][0], value.data(), 64);
    out[it.GetKey()] = matrix;
  }
  // Asked after the loop because leaving the loop does not tell an error from the end of the list.
  // Entries read before the error stay in the map.
  if (it.HasError()) {
    Print(LOG_ERROR, "The molecular structures of the project cannot be listed (%s)",
          it.GetErrorText().c_str());
    return false;
  }
  return true;
}

// The atom's handle must exist before this call. The callbacks capture indices, which stay right
// only while the chain, residue and atom lists keep their order.
void PDBManager::InstallCallbacks(const std::shared_ptr<Structure>& structure, size_t chain,
                                  size_t residue, size_t atom) {
  // The handles may outlive the structure (a tool still holds one): they
  // reach it only while it exists.
  std::weak_ptr<Structure> weak = structure;
  // The callbacks share ownership of the mutex block, so the mutex still exists if a handle
  // outlives the manager.
  std::shared_ptr<Shared> shared = m_shared;
  InteractiveObject& object = *structure->chains[chain].residues[residue].atoms[atom].object;
  auto focus = [weak, shared, chain, residue, atom](bool select) {
    std::shared_ptr<Structure> s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> lock(shared->focusMutex);
    // While an atom is selected, hovering over others changes nothing; a new press does replace
    // the focus.
    if (!select && s->selected) return;
    const Residue& r = s->chains[chain].residues[residue];
    // The focus holds a copy of the residue with its bonds, so drawing it needs no indices.
    s->focusedResidue = r;
    s->focusedAtom = r.atoms[atom];
    (select ? s->selected : s->hovered) = true;
    s->infoText = GetAtomInfoText(r.atoms[atom]);
  };
  object.SetOnHoverEnter([focus](bool) { focus(false); });
  object.SetOnDragStart([focus] { focus(true); });
  // Only the flag is cleared. The focused atom and text stay behind, so users of them have to test
  // the flags first.
  object.SetOnHoverExit([weak, shared](bool) {
    if (std::shared_ptr<Structure> s = weak.lock()) {
      std::lock_guard<std::mutex> lock(shared->focusMutex);
      s->hovered = false;
    }
  });
  object.SetOnDeselect([weak, shared] {
    if (std::shared_ptr<Structure> s = weak.lock()) {
      std::lock_guard<std::mutex> lock(shared->focusMutex);
      s->selected = false;
    }
  });
}

void PDBManager::InjectDB(ProjectIO::DBAccessor db) {
  // A second injection (the project re-reads its store) replaces what was
  // read before instead of showing it twice.
  ClearStructures();
  // Makes the next Update with interaction on place the new handles, even if the placement itself
  // has not changed.
  m_handlesPlaced = false;
  const std::string experiment = db.GetCurrentExperiment();
  const std::string prefix = experiment + "::pdb::";
  std::map<std::string, glm::mat4> entries;
  GetTransformMap(db, prefix.c_str(), entries);
  ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
  size_t total = 0;
  for (const auto& entry : entries) {
    const std::string& key = entry.first;
    // Takes what follows the last colon: "exp::pdb::1ABC" gives "1ABC". A key without a colon is
    // used whole, since npos + 1 is 0.
    const std::string name = key.substr(key.rfind(':') + 1);
    auto structure = std::make_shared<Structure>();
    try {
      const std::string embedded = experiment + "::embeddedPDBs::" + name;
      *structure = db.GetStructure(embedded.c_str(), Structure());
      // The copy embedded in the project wins; the cache file in ProgramData is read only when the
      // store yields no chains.
      if (structure->chains.empty()) {
        SB::FileHandle file = SB::FileSystem::OpenFile(name + ".bin", SB::IFile::FILE_READ,
                                                       SB::Location::ProgramData);
        if (file.Valid()) {
          Print(0, "Deserializing %s. File size is %d", name.c_str(),
                static_cast<int>(file.GetSize()));
          SBSerialisation::ReadStructure(file, *structure);
        }
      }
    } catch (const std::exception& error) {
      // One damaged structure must not keep the project from opening.
      Print(LOG_ERROR, "The molecular structure %s cannot be read (%s); it is not shown",
            name.c_str(), error.what());
      continue;
    }
    // Neither source had the structure, so the entry is passed over and the rest still load.
    if (structure->chains.empty()) continue;
    std::vector<InteractiveObjectPtr> objects;
    for (size_t c = 0; c < structure->chains.size(); ++c) {
      Molecular::Chain& chain = structure->chains[c];
      total += chain.atoms.size();
      for (size_t r = 0; r < chain.residues.size(); ++r) {
        for (size_t a = 0; a < chain.residues[r].atoms.size(); ++a) {
          // Pressed, never dragged: an atom stays where the structure puts it.
          chain.residues[r].atoms[a].object = std::make_shared<InteractivePointButton>();
          InstallCallbacks(structure, c, r, a);
          if (m_interaction) objects.push_back(chain.residues[r].atoms[a].object);
        }
      }
    }
    if (scene && !objects.empty()) scene->AddObjects(std::move(objects), kGroup);
    structure->selected = false;
    structure->hovered = false;
    m_structures.push_back(std::move(structure));
  }
  // The limit applies to all shown structures together. m_interaction is left alone on purpose of
  // the next Update, which compares it with the changed setting and then empties the scene's
  // group.
  if (total > kLargeSetAtoms) {
    m_largeSet = true;
    // The setter tells the settings' listener (the open menus) itself.
    ConfigManager::SetBoolVariable("enablePDBInteraction", false);
    ConfigManager::SaveConfig();
  }
}

glm::mat4 PDBManager::StructureMatrix(BaseProject* project) {
  VoxelProject* volume = BaseProject::ToVoxelProject(project);
  const std::shared_ptr<MeshSet> meshes = volume ? volume->GetMeshSetPtr() : nullptr;
  // Placed as the meshes of the set are: the set's matrix over its base
  // shift from the image's first corner.
  return meshes ? meshes->GetTransform() * meshes->GetBaseMatrix() : glm::mat4(1.0f);
}

glm::mat4 PDBManager::DrawingMatrix(BaseProject* project) {
  const ITransformation* placement = project ? project->GetTransformation() : nullptr;
  return (placement ? placement->GetTransform() : glm::mat4(1.0f)) * StructureMatrix(project);
}

void PDBManager::DrawBond(const Bond& bond, GeometryRenderer* renderer, const glm::mat4& m,
                          float width, float cullDistance, const glm::vec3& viewer) const {
  const glm::vec3 p1(m * glm::vec4(bond.first.position, 1.0f));
  // Only large sets drop distant bonds, judged by the first atom alone. The viewer must be in the
  // space that m maps into, or the distance means nothing.
  if (m_largeSet && glm::length(viewer - p1) >= cullDistance) return;
  const glm::vec3 p2(m * glm::vec4(bond.second.position, 1.0f));
  renderer->AddVertex(p2, width, GetAtomColor(bond.second));
  renderer->AddVertex(p1, width, GetAtomColor(bond.first));
  renderer->AddCylinderStrip();
}

void PDBManager::Update(GeometryRenderer* renderer, BaseProject* project) {
  // Without a project (a structure drawn on its own) the identity places it.
  Update(renderer, project ? project->GetGeometryPassFrame() : GeometryPassFrame{});
}

void PDBManager::Update(GeometryRenderer* renderer, const GeometryPassFrame& frame) {
  if (!renderer) return;
  const glm::vec3 viewer = frame.viewerInObjectSpace;
  const glm::mat4 m = frame.structureMatrix;
  // The vector is (1,1,1) scaled to length 1, so its length after the transform is the scale: a
  // uniform scale of 2 gives 2. The zero w keeps translation out.
  const float s = glm::length(
      glm::vec3(m * m_transform * glm::vec4(0.57735026f, 0.57735026f, 0.57735026f, 0.0f)));
  const float e = frame.placementScale * s;
  const float cull = s * 180.0f;
  const float bondWidth = e * m_bondScale;
  // Vertices are placed with m alone, but the handles need the outer placement as well, so they
  // use this product.
  const glm::mat4 world = frame.placement * frame.structureMatrix;

  m_chainColoring = ConfigManager::GetBoolVariable("pdbChainColoring");
  const bool interaction = ConfigManager::GetBoolVariable("enablePDBInteraction");
  ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
  // Runs once, on the frame where the setting goes from on to off.
  if (!interaction && m_interaction && scene) scene->ClearGroup(kGroup);

  // The handles only move when the placement does: placing every atom's
  // handle each frame would cost more than drawing the structure.
  const bool placeHandles = interaction && (!m_handlesPlaced || !m_interaction ||
                                            world != m_placedWorld || e != m_placedScale);
  glm::mat4 rotation = world;
  // Removes the translation only; any scale in the matrix remains.
  rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  for (const std::shared_ptr<Structure>& structure : m_structures) {
    Structure& st = *structure;
    // The setting has just been turned on: old focus flags are dropped before the handles return,
    // so that no stale highlight appears.
    if (interaction && !m_interaction) {
      std::vector<InteractiveObjectPtr> objects;
      {
        std::lock_guard<std::mutex> lock(m_shared->focusMutex);
        st.selected = false;
        st.hovered = false;
      }
      for (const auto& chain : st.chains) {
        for (const auto& residue : chain.residues) {
          for (const auto& atom : residue.atoms) objects.push_back(atom.object);
        }
      }
      if (scene) scene->AddObjects(std::move(objects), kGroup);
    }
    // Held while the focused residue is read, since a callback may replace it at that moment. The
    // chains are not written by the callbacks, so the lock is released before the long loops over
    // them.
    std::unique_lock<std::mutex> focusLock(m_shared->focusMutex);
    if (interaction && (st.hovered || st.selected)) {
      for (const Bond& bond : st.focusedResidue.bonds) {
        DrawBond(bond, renderer, m, bondWidth, cull, viewer);
      }
      for (const Atom& atom : st.focusedResidue.atoms) {
        // Focused atoms are drawn at 1.5 times their normal size and all atoms in grey at 0.25
        // times. The focused residue's small grey spheres share the centres of its large ones and
        // vanish inside them.
        renderer->AddVertex(glm::vec3(m * glm::vec4(atom.position, 1.0f)),
                            e * atom.element.radius * m_atomScale * 1.5f, GetAtomColor(atom));
      }
      focusLock.unlock();
      for (const auto& chain : st.chains) {
        for (const Atom& atom : chain.atoms) {
          renderer->AddVertex(glm::vec3(m * glm::vec4(atom.position, 1.0f)),
                              e * atom.element.radius * m_atomScale * 0.25f,
                              glm::ivec3(100, 100, 100));
        }
      }
      renderer->AddSpheres();
    } else {
      focusLock.unlock();
      for (const auto& chain : st.chains) {
        for (const Residue& residue : chain.residues) {
          for (const Bond& bond : residue.bonds) {
            DrawBond(bond, renderer, m, bondWidth, cull, viewer);
          }
          // Skips just the handles; the residue's bonds are already drawn, and its atoms are drawn
          // from the chain's list below.
          if (!placeHandles) continue;
          for (const Atom& atom : residue.atoms) {
            auto* point = static_cast<InteractivePoint*>(atom.object.get());
            if (!point) continue;
            // Four times the drawn sphere's radius, which makes small atoms easier to hit.
            point->SetInteractionRadius(e * m_atomScale * atom.element.radius * 4.0f);
            point->SetTransform(glm::vec3(world * glm::vec4(atom.position, 1.0f)), rotation);
          }
        }
        for (const Atom& atom : chain.atoms) {
          renderer->AddVertex(glm::vec3(m * glm::vec4(atom.position, 1.0f)),
                              e * atom.element.radius * m_atomScale, GetAtomColor(atom));
        }
        renderer->AddSpheres();
      }
      for (const Bond& bond : st.bonds) DrawBond(bond, renderer, m, bondWidth, cull, viewer);
    }
    renderer->MarkPersistent();
  }
  if (placeHandles) {
    // A frame that drew a focused view placed no handles.
    bool allPlaced = true;
    {
      std::lock_guard<std::mutex> lock(m_shared->focusMutex);
      for (const auto& structure : m_structures) {
        if (structure->hovered || structure->selected) allPlaced = false;
      }
    }
    // Stays false while an atom is in focus, so placing is tried again each frame until a frame in
    // the normal view has done it.
    m_handlesPlaced = allPlaced;
    m_placedWorld = world;
    m_placedScale = e;
  }
  // Must come last: the on and off transitions above compare the setting with the previous frame's
  // value.
  m_interaction = interaction;
}

void PDBManager::UpdateSynchronous(GeometryRenderer* renderer, BaseProject* project) {
  if (!renderer || !m_interaction || !m_core || !m_core->GetLabelTextureFactory()) return;
  const glm::mat4 m = StructureMatrix(project);
  for (const std::shared_ptr<Structure>& structure : m_structures) {
    std::string text;
    glm::vec3 position(0.0f);
    {
      std::lock_guard<std::mutex> lock(m_shared->focusMutex);
      // Text and position are copied together under the lock, so the label cannot pair one atom's
      // text with another's place, and the texture work runs without holding up the callbacks.
      if (!(structure->hovered || structure->selected) || structure->infoText.empty()) continue;
      text = structure->infoText;
      position = structure->focusedAtom.position;
    }
    TextEngine& engine = TextEngine::GetInstance();
    const int style = engine.GetFontStyleIndex("ScaleBar");
    const glm::ivec2 size = engine.MeasureText(text, style);
    SB::TexturePtr texture = m_core->GetLabelTextureFactory()->GetLabelTexture(
        text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, size, true);
    glm::vec3 p(m * glm::vec4(position, 1.0f));
    // Shifts the label along z in proportion to its text height, so taller text moves further from
    // the atom: a height of 40 adds 2.0.
    p.z += 0.05f * static_cast<float>(size.y);
    renderer->AddVertex(p, 0.0005f, glm::ivec4(255, 255, 255, 255));
    renderer->SetBillboardTexture(texture, size, size / 2);
    renderer->AddTexturedBillboards();
  }
}
