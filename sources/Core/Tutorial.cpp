/*
 * Reads tutorial steps from XML and plays them one at a time. Update runs the clock, queues the
 * current step's text in front of the viewer and ends timed steps, while TriggerEvent ends a step
 * when its event is reported. Both move the same step index and restart the same clock, and a run
 * becomes inactive once the index has passed the last step. Init must supply the core before text
 * can appear, and Start must be called to begin a run.
 */
#include "Core/Tutorial.h"

#include <cmath>
#include <limits>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <pugixml.hpp>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "labels/LabelTextureFactory.h"

Tutorial& Tutorial::GetInstance() {
  static Tutorial tutorial;
  return tutorial;
}

void Tutorial::Init(Core* core) {
  m_core = core;
  Load();
}

void Tutorial::Load() {
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(kFile, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!handle.Valid()) {
    VLERROR("Missing file: %s", kFile);
    return;
  }
  LoadFromText(handle.ReadAllText(), kFile);
}

void Tutorial::LoadFromText(const std::string& text, const std::string& source) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  if (!parsed)
    Print(LOG_WARNING, "%s is not XML (%s at byte %lld); the tutorial has no steps",
          source.c_str(), parsed.description(), static_cast<long long>(parsed.offset));
  const pugi::xml_node root = document.child("tutorial");
  m_steps.clear();
  int index = 0;
  for (pugi::xml_node node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    if (std::string(node.name()) != "step") {
      Print(LOG_WARNING, "%s: unknown element <%s> in <tutorial> left out", source.c_str(),
            node.name());
      continue;
    }
    // Rejected steps are counted too, so the number in a message matches the position among the
    // file's step elements.
    ++index;
    TutorialStep step;
    step.name = node.attribute("name").as_string();
    step.text = node.attribute("text").as_string();
    step.endEvent = node.attribute("endevent").as_string();
    // Read as 64 bits so that a value beyond int32_t is still seen and rejected below instead of
    // being cut. A missing attribute reads as 0, which means no time limit.
    const long long duration = node.attribute("duration").as_llong();
    const std::string label =
        "step " + std::to_string(index) + (step.name.empty() ? "" : " \"" + step.name + "\"");
    if (duration < 0 || duration > std::numeric_limits<int32_t>::max()) {
      Print(LOG_WARNING, "%s: %s left out: its duration %lld ms is not 0 or more (and below 2^31)",
            source.c_str(), label.c_str(), duration);
      continue;
    }
    step.duration = static_cast<int32_t>(duration);
    bool known = true;
    // One unknown child element rejects the whole step, so no step runs with some of its child
    // elements ignored.
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (std::string(child.name()) != "var") {
        Print(LOG_WARNING, "%s: %s left out: unknown element <%s>", source.c_str(), label.c_str(),
              child.name());
        known = false;
        break;
      }
      step.switches[child.attribute("name").as_string()] = child.attribute("value").as_bool();
    }
    if (known) m_steps.push_back(std::move(step));
  }
  m_currentStep = 0;
}

void Tutorial::Start() {
  m_active = true;
  m_currentStep = 0;
  m_elapsed = 0;
}

bool Tutorial::PastLastStep() const {
  return m_currentStep < 0 || static_cast<size_t>(m_currentStep) >= m_steps.size();
}

// The text is queued before the time check, so a step is still shown in the frame that ends it.
// The comparison is strict: with a duration of 1000 and frames of 0.25 s, the clock reads 1000
// after four frames and the step ends in the fifth, at 1250. The surplus is dropped, and so is a
// frame's fraction of a millisecond.
void Tutorial::Update(float seconds) {
  // The clock saturates instead of wrapping after about 24 days inactive.
  const double add = std::isfinite(seconds) ? std::trunc(double(seconds) * 1000.0) : 0.0;
  const double sum = double(m_elapsed) + add;
  m_elapsed = static_cast<int32_t>(std::clamp(sum, double(std::numeric_limits<int32_t>::min()),
                                              double(std::numeric_limits<int32_t>::max())));
  if (!m_active) return;
  // A timed last step leaves the index past the end, and the run is closed here one frame later.
  if (PastLastStep()) {
    m_active = false;
    m_currentStep = 0;
    m_elapsed = 0;
    return;
  }
  const TutorialStep& step = m_steps[static_cast<size_t>(m_currentStep)];
  if (!step.text.empty()) ShowText(step.text);
  if (step.duration != 0 && m_elapsed > step.duration) {
    ++m_currentStep;
    m_elapsed = 0;
  }
}

void Tutorial::ShowText(const std::string& text) {
  // Without the core's renderers (no window) the text has nowhere to go.
  if (!m_core) return;
  LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
  SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
  GeometryRenderer* geometry = m_core->GetGeometryRenderer();
  if (!labels || !world || !geometry) return;
  const glm::ivec2 size(900, 300);
  SB::TexturePtr label = labels->GetLabelTexture(text, glm::vec4(255, 255, 255, 255),
                                                 glm::vec4(0.4f, 0.4f, 0.4f, 0.1f), 3, size, false);
  // One unit in front of the head along the world's negative third axis.
  const glm::mat4 matrix = world->GetWorldMatrix();
  const glm::vec3 position = world->GetTransformedAnchor() - glm::vec3(matrix[2]);
  geometry->AddVertex(position, 0.0012f, glm::ivec3(255, 255, 255));
  geometry->SetBillboardTexture(label, size, glm::ivec2(450, 150));
  geometry->AddTexturedBillboards();
}

// Ends one step at most per call. Finishing the last step closes the run at once, without waiting
// for Update as a timed step does.
void Tutorial::TriggerEvent(const std::string& name) {
  if (!m_active || PastLastStep()) return;
  if (name == m_steps[static_cast<size_t>(m_currentStep)].endEvent) {
    m_elapsed = 0;
    ++m_currentStep;
  }
  if (PastLastStep()) {
    m_elapsed = 0;
    m_active = false;
    m_currentStep = 0;
  }
}

// Uses find because operator[] would insert missing names and cannot be called on a const map.
bool Tutorial::GetStepEventFlag(const std::string& name) const {
  if (!m_active || PastLastStep()) return false;
  const auto& switches = m_steps[static_cast<size_t>(m_currentStep)].switches;
  const auto it = switches.find(name);
  return it != switches.end() && it->second;
}
