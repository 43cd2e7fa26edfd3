#pragma once
// The menus' key-frame hook: while key frames are being edited and the
// timeline stands at a key-frame time of the world-state track, a change the
// user makes in a menu is recorded there as a world-state key frame, so it
// becomes part of the animation being edited.

class Core;

// True when a key frame was added.
bool AddKeyFrameIfEditing(Core* core);
