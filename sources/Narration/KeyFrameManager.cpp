#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
