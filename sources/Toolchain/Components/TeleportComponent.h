#pragma once
// The teleport component lives with the movement components.
#include "Toolchain/Components/Teleport/TeleportComponent.h"
