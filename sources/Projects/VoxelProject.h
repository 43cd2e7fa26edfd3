#pragma once
#include "Projects/VoxelProject/VoxelProject.h"
