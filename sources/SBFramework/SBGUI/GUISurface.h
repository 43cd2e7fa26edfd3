#pragma once
// The drawing surface a view hands to the layout of its document: the
// layout context under the name the display and menu code use for it.

#include "SBFramework/SBGUI/GUIWidget.h"

using GUISurface = LayoutContext;
