#pragma once
// The cloud-storage handler lives with the other cloud clients.
#include "AWS/S3Handler.h"
