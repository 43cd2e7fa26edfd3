// Learning modules made from a presentation's narrations: a label-dragging
// exercise from the labels the narrators placed, and the narrations' meshes
// given to a module's scene exercises. The narrations are replayed into
// scratch states; a stream that cannot be replayed to its end throws and
// nothing is built or changed.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/MeshSelectionExercise.h"
#include "Narration/NarrationFileWriter.h"
#include "Narration/NarrationRewrite.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "serialisation/SBRecords.h"

// Rounds up, so a fraction above zero asks for at least one label of a non-empty set: 10 labels at
// 0.25 give 2.5 and so 3. The negated comparison below also sends a not-a-number fraction to 0.
size_t NarrationFileWriter::GetLabelCount(size_t count, float fraction) {
  // Fractions outside 0 .. 1 are taken to the nearest end: at most every
  // label, never a negative count.
  if (!(fraction >= 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  // The product in single precision, as 10 x 0.2 must give 2, not 3.
  const float product = static_cast<float>(count) * fraction;
  // A large count can round up on its way to single precision: 16777219 labels at fraction 1
  // become 16777220, and the minimum brings that back to the real count.
  return std::min(count, static_cast<size_t>(std::ceil(product)));
}

LearningModule NarrationFileWriter::CreateLabelModuleFromVLP(const PresentationFile& presentation,
                                                             float fraction) {
  // Lives outside the loop because after it the entry holds the end state of the last narration,
  // which gives the exercise both its project and its scene.
  NarrationFile::NarrationIndexEntry entry;
  // The three lists run in parallel: index i is the same label in each, so a push to one needs a
  // push to the others.
  std::vector<std::string> texts;
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> secondPositions;
  for (const PresentationFile::Narration& item : presentation.narrations) {
    // Without the reset, labels left over from the previous narration would count as placed in
    // this one.
    entry.state.Reset();
    NarrationRewrite::ForEachRecord(item.narrationRecording, &entry.state,
                                    [](uint32_t, const SB::FileHandle&, size_t, double) {
                                      return false;  // every record applied
                                    });
    std::vector<SB::Records::PlacedLabelInfo> labels;
    entry.state.GetSection(28, labels);
    // A text met before, here or in an earlier narration, is skipped together with its position,
    // so the first placement wins.
    for (const auto& label : labels)
      if (std::find(texts.begin(), texts.end(), label.text) == texts.end()) {
        texts.push_back(label.text);
        positions.push_back(label.position);
        // A plain label has no second point; its own position fills the slot and keeps the lists
        // equally long.
        secondPositions.push_back(label.position);
      }
    std::vector<SB::Records::PlacedLeaderLabelInfo> leaders;
    entry.state.GetSection(31, leaders);
    // Leader labels follow the plain ones of the same narration, so a text used by both keeps the
    // plain label's position.
    for (const auto& label : leaders)
      if (std::find(texts.begin(), texts.end(), label.text) == texts.end()) {
        texts.push_back(label.text);
        positions.push_back(label.position);
        secondPositions.push_back(label.secondPosition);
      }
  }
  const size_t count = texts.size();
  const size_t n = GetLabelCount(count, fraction);
  // Selection sampling: each index taken with probability (still needed) /
  // (still left), so the chosen ones stay in order of first placement.
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::string> chosenTexts;
  std::vector<glm::vec3> chosenPositions, chosenSecond;
  std::vector<float> sizes;
  // With 4 labels and 2 wanted, index 0 is taken when u x 4 < 2, half the time. If indices 0 and 1
  // are both passed over, 2 are needed of 2 left, and u x 2 < 2 holds for every u below 1, so the
  // loop ends with exactly n labels.
  for (size_t i = 0; i < count && chosenTexts.size() < n; ++i) {
    const double needed = static_cast<double>(n - chosenTexts.size());
    const double left = static_cast<double>(count - i);
    if (uniform(random) * left < needed) {
      chosenTexts.push_back(texts[i]);
      chosenPositions.push_back(positions[i]);
      sizes.push_back(0.0f);
      chosenSecond.push_back(secondPositions[i]);
    }
  }
  std::string project;
  entry.state.GetSection(0, project);
  // Without narrations nothing was replayed, so a project name found in the fresh state means
  // nothing.
  if (presentation.narrations.empty()) project.clear();
  auto exercise = std::make_shared<LabelDraggingExercise>(
      nullptr, "Place the labels in the correct locations", "Label Dragging Exercise",
      static_cast<int>(n), project, chosenTexts, chosenPositions, sizes, entry, chosenSecond);
  LearningModule module(presentation.header.title);
  LearningModule::ExerciseInfo info(exercise);
  info.version = 1;
  module.AddExercise(info);
  return module;
}

void NarrationFileWriter::CreateLabelModuleFromVLPAndAppend(PresentationFile& presentation,
                                                            float fraction) {
  // Built before the presentation is touched, so a replay that throws leaves both lists alone. The
  // two pushes belong together: one new module, one new item in the order.
  LearningModule module = CreateLabelModuleFromVLP(presentation, fraction);
  presentation.learningModules.push_back(std::move(module));
  presentation.presentationOrder.push_back(PresentationFile::LearningModuleItem);
}

LearningModule NarrationFileWriter::CopyVLPMeshesToVLA(const PresentationFile& presentation,
                                                       const LearningModule& module) {
  std::set<std::string> names;
  std::map<std::string, float> opacities;
  for (const PresentationFile::Narration& item : presentation.narrations) {
    // Every narration is walked before the first exercise is given anything, so a throw here
    // cannot leave the exercises half updated.
    const StateSync::WorldState state = GetMeshNamesAndOpacities(item.narrationRecording);
    std::vector<std::string> meshes;
    state.GetSection(32, meshes);
    names.insert(meshes.begin(), meshes.end());
    std::map<std::string, float> values;
    state.GetSection(33, values);
    for (const auto& [name, value] : values) opacities.emplace(name, value);  // earlier wins
  }
  const std::vector<std::string> sorted(names.begin(), names.end());
  // Sections 32 and 33 are replaced in a deep copy, so the state the exercise handed out stays
  // unchanged; the offset and drawing nodes are carried over by hand.
  auto give = [&](NarrationFile::NarrationIndexEntry entry) {
    NarrationFile::NarrationIndexEntry copy;
    entry.state.DeepCopy(copy.state);
    copy.fileOffset = entry.fileOffset;
    copy.drawingNodes = entry.drawingNodes;
    copy.state.SetSection(32, sorted);
    copy.state.SetSection(33, opacities);
    return copy;
  };
  for (const LearningModule::ExerciseInfo& info : module.GetExercises()) {
    if (!info.exercise || !info.exercise->ContainsWorldState()) continue;
    if (auto* mesh = dynamic_cast<MeshSelectionExercise*>(info.exercise.get()))
      mesh->SetWorldStatePlus(give(mesh->GetWorldStatePlus()));
    else if (auto* labels = dynamic_cast<LabelDraggingExercise*>(info.exercise.get()))
      labels->SetWorldStatePlus(give(labels->GetWorldStatePlus()));
  }
  return module;
}

LearningModule NarrationFileWriter::ReadVLAWorkingDir(const std::string& path) {
  SB::FileHandle in =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!in.Valid()) throw std::runtime_error("The learning module '" + path + "' cannot be opened");
  LearningModule module;
  LearningModule::Read(in, module);
  return module;
}

void NarrationFileWriter::WriteVLAWorkingDir(LearningModule module, const std::string& path) {
  SB::FileHandle out =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  if (!out.Valid())
    throw std::runtime_error("The learning module '" + path + "' cannot be opened for writing");
  LearningModule::Write(out, module);
  out.Close();
}
