/*
 * Adds one key frame to the world-state track only after each check passes; any earlier exit
 * leaves the track untouched.
 */
#include "MenuStates/KeyFrameHook.h"

#include <memory>

#include "Core/Core.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"

bool AddKeyFrameIfEditing(Core* core) {
  // A null core counts as having no manager, so callers may pass one.
  KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  if (!keyFrames || !keyFrames->GetAreKeyFramesActive()) return false;
  const glm::ivec2 time = keyFrames->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
  // The pair (-1, -1) means there is no key-frame time to record at.
  if (time == glm::ivec2(-1, -1)) return false;
  std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack);
  if (!track) return false;
  track->AddKeyFrame(time.x, time.y, 0);
  return true;
}
