#pragma once
// Skeletons as HOC program text for the NEURON simulator: cables
// ("sections") of 3-D points with diameters, joined end to end and grouped
// into section lists by neurite type. A HOC file is a program NEURON runs, so
// no text from a user or a setting may become a statement in it: type names
// are written only when they are plain letters and no HOC keyword or built-in
// name, and the project name in the header comment loses its control
// characters.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Foundation/SWCManager/SWCGraph.h"

struct HOCSection {
  int32_t index = 0;
  int32_t type = 0;
  std::vector<SWCP::Vertex> points;
  std::shared_ptr<HOCSection> parent;
  double parentX = 1.0;  // where on the parent the 0 end is connected
};

class HOCWriter {
 public:
  // Copies the graph (positions as they are to be written) and cuts it into
  // sections. Edges naming an id without a vertex are left out.
  explicit HOCWriter(const SWCP::Graph& graph);
  // The whole text; numbering maps vertex ids to the numbers written in the
  // comment of each point.
  std::string Text(const std::string& projectName,
                   const std::map<int64_t, int64_t>& numbering) const;
  // Writes Text to the file; false when it cannot be opened or written.
  bool Write(const boost::filesystem::path& file, const std::string& projectName,
             const std::map<int64_t, int64_t>& numbering) const;
  // The name a type is written under (see the file comment); "Unknown" for
  // a number without a name in "swcTypes".
  std::string TypeName(int32_t type) const;
  const std::vector<std::shared_ptr<HOCSection>>& GetSections() const { return m_sections; }

 private:
  void CutSections();

  SWCP::Graph m_graph;
  std::vector<std::shared_ptr<HOCSection>> m_sections;
  std::map<int32_t, std::string> m_typeNames;
  std::map<int64_t, std::set<int64_t>> m_neighbours;
  std::map<int64_t, SWCP::Vertex*> m_vertexById;
  std::vector<int64_t> m_leaves;
};

class HOCReader {
 public:
  explicit HOCReader(SWCP::Graph& target);
  // Reads every file, then replaces the target's vertices and edges with the
  // points read (ids 0, 1, ... in reading order). Throws std::runtime_error
  // naming the file and line for a file that cannot be opened or a number
  // that cannot be read, before the target is changed.
  bool Read(const std::vector<boost::filesystem::path>& paths);
  // Vertex id to the number of the section holding it.
  std::map<int64_t, int32_t> GetSectionMapping() const;

 private:
  SWCP::Graph& m_target;
  std::map<std::string, int32_t> m_typeNumbers;
  std::vector<std::shared_ptr<HOCSection>> m_sections;
};
