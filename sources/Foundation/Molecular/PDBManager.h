#pragma once
// The molecular structures of one project, drawn inside its volume: every
// atom a sphere, every bond a two-coloured stick, coloured by element or by
// chain ("pdbChainColoring"). With "enablePDBInteraction" every atom of a
// residue is a grab handle in the object-scene group "PDB": pointing at one
// shows its residue enlarged, the rest shrunk and grey, and a label with the
// atom's data; selecting it keeps that view until it is deselected.
//
// The project's metadata store lists the structures under
// "<experiment>::pdb::<name>"; each is read from its embedded copy
// "<experiment>::embeddedPDBs::<name>", else from the cache file
// "<name>.bin" in ProgramData. A structure that cannot be read is skipped
// with a logged error naming it; the others are shown.
//
// Injections of more than 1,000,000 atoms in all switch interaction off (in
// the saved settings) and cull bonds far from the viewer.
//
// Threads: Update runs on a pool worker inside the project's geometry task
// (under the project's geometry mutex) and reads the placement and the
// viewer only from the GeometryPassFrame it is given, never from the project
// or the core. Everything else, the handles' callbacks included, runs on the
// engine thread; InjectDB and SetTransform only while the project holds the
// geometry pass off. The focus of a structure (its runtime part) is
// exchanged under a mutex the callbacks share; the interaction flag is
// atomic (Update writes it, UpdateSynchronous reads it).

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Foundation/Molecular/MolecularStructure.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/GeometryPassFrame.h"

class Core;
class BaseProject;
class GeometryRenderer;

class PDBManager {
 public:
  static constexpr const char* kGroup = "PDB";
  static constexpr size_t kLargeSetAtoms = 1000000;

  explicit PDBManager(Core* core);
  ~PDBManager();
  PDBManager(const PDBManager&) = delete;
  PDBManager& operator=(const PDBManager&) = delete;

  // Replaces what the manager holds by the structures the accessor's current
  // experiment lists.
  void InjectDB(ProjectIO::DBAccessor db);
  bool HasPDBs() const { return !m_structures.empty(); }
  void SetTransform(const glm::mat4& transform) { m_transform = transform; }

  glm::ivec3 GetAtomColor(const Molecular::Atom& atom) const;
  static glm::ivec3 ChainColor(const char chainId[2]);
  // Five lines: atom name, serial, residue name, sequence and chain.
  static std::string GetAtomInfoText(const Molecular::Atom& atom);

  // Per-frame drawing into the project's back buffer (pool worker), with
  // the placement and viewer the engine thread copied when it queued the
  // pass. The project form takes that copy on the calling thread (the
  // engine thread, or a test).
  void Update(GeometryRenderer* renderer, const GeometryPassFrame& frame);
  void Update(GeometryRenderer* renderer, BaseProject* project);
  // The label of the focused atom (engine thread, front buffer).
  void UpdateSynchronous(GeometryRenderer* renderer, BaseProject* project);

  // Every "pdb::" entry under the prefix with its matrix (identity where the
  // value holds none), by whole key; false when the scan failed.
  static bool GetTransformMap(const ProjectIO::DBAccessor& db, const char* prefix,
                              std::map<std::string, glm::mat4>& out);
  // The matrix a structure's coordinates are drawn with into the room: the
  // project's placement over its mesh set's (the identity without one).
  static glm::mat4 DrawingMatrix(BaseProject* project);
  // The matrix a structure's own coordinates are given in: the project's
  // mesh set's over its base shift (the identity without one). Engine thread.
  static glm::mat4 StructureMatrix(BaseProject* project);

  // What is held, for the project's tools and for tests.
  const std::vector<std::shared_ptr<Molecular::Structure>>& GetStructures() const {
    return m_structures;
  }
  bool IsLargeSet() const { return m_largeSet; }
  // The focus of a structure, copied under the focus mutex.
  struct Focus {
    bool hovered = false;
    bool selected = false;
    std::string infoText;
  };
  Focus GetFocus(size_t structure) const;

 private:
  struct Shared {
    std::mutex focusMutex;
  };
  void ClearStructures();
  void InstallCallbacks(const std::shared_ptr<Molecular::Structure>& structure, size_t chain,
                        size_t residue, size_t atom);
  void DrawBond(const Molecular::Bond& bond, GeometryRenderer* renderer, const glm::mat4& m,
                float width, float cullDistance, const glm::vec3& viewer) const;

  Core* m_core;
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
  std::vector<std::shared_ptr<Molecular::Structure>> m_structures;
  glm::mat4 m_transform{1.0f};
  float m_atomScale = 0.3f;
  float m_bondScale = 0.1f;
  // Written by Update on the geometry task's worker, read by
  // UpdateSynchronous on the engine thread without the geometry mutex.
  std::atomic<bool> m_interaction{false};
  bool m_chainColoring = false;
  bool m_largeSet = false;
  // Where the atom handles were last placed (Update's thread).
  bool m_handlesPlaced = false;
  glm::mat4 m_placedWorld{1.0f};
  float m_placedScale = 0.0f;
};
