/*
 * Gives callers the text of VELMORA_VERSION_TEXT through a function.
 */
#include "VelmoraVersion.h"

const char* GetVelmoraVersion() { return VELMORA_VERSION_TEXT; }
