#include "Projects/BaseProject.h"

#include "Projects/VoxelProject.h"
