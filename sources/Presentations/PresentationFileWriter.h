#pragma once
// Creating and editing presentation files outside playback: new
// presentations in the folder "presentation" of the program-data location,
// files at paths the caller gives, narration files turned into items,
// items removed, and items pointed at another project.
//
// A title names the file: it must be one plain file name (no folder
// separator, no "..", not empty) or the write is refused. Files are written
// whole under a temporary name and renamed over their place, so a failed
// write leaves the earlier file. Errors throw std::runtime_error naming the
// file or the title. Engine thread.

#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/LearningModules/LearningModule.h"
#include "Narration/NarrationFile.h"
#include "Presentations/PresentationFile.h"

class PresentationFileWriter {
 public:
  static constexpr uint16_t k_formatVersion = PresentationFile::kCurrentFormatVersion;

  // A new presentation of format 5 dated now (UTC, "%Y-%m-%dT%TZ") as
  // presentation/<title>.vlp; returns that path (program-data relative).
  std::string WriteFile(const std::string& title, const std::string& author,
                        const std::string& description, uint32_t minBuildNumber,
                        std::vector<PresentationFile::NarrationProject> projects,
                        std::vector<PresentationFile::SupplementaryFile> files,
                        std::vector<PresentationFile::PresentationItemType> order,
                        std::vector<PresentationFile::Narration> narrations,
                        std::vector<LearningModule> learningModules);
  // The presentation unchanged under its own title.
  std::string WriteFile(const PresentationFile& presentation);
  // At a path as given (working directory).
  void WriteFileWorkingDir(const PresentationFile& presentation, const std::string& path);
  PresentationFile ReadFileWorkingDir(const std::string& path);

  // The file name a title gives ("<title>.vlp"); throws for a title that is
  // not one plain file name.
  static std::string FileNameForTitle(const std::string& title);

  // A narration file as a presentation item of that name, its audio in MP3
  // form (kept as it is when it cannot be converted).
  static PresentationFile::Narration GetAsPresentationNarration(const std::string& name,
                                                                const NarrationFile& file);
  // Removes the items at those order positions (sorted and de-duplicated
  // first; positions outside the order are skipped) and keeps only the
  // projects and supplementary files the remaining items name. Returns a
  // copy of the changed presentation; when a narration's stream cannot be
  // walked it throws and the presentation is unchanged.
  static PresentationFile DeleteScenes(PresentationFile& presentation, std::vector<int> indices);
  // Points the items at those positions at another project (narrations
  // through their recorded state, learning modules through the exercises
  // that need a project), keeps the projects the items still name and adds
  // the new one. The same failure rule.
  static PresentationFile SwapProjectReferences(PresentationFile& presentation,
                                                const std::vector<int>& indices,
                                                const std::string& projectName,
                                                const std::string& projectHash);
};
