#pragma once

// The engine's version text ("major.minor.patch").
const char* GetVelmoraVersion();
