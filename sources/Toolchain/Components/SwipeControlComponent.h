#pragma once
// The swipe control lives with the movement components.
#include "Toolchain/Components/SwipeControl/SwipeControlComponent.h"
