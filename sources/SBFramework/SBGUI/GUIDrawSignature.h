#pragma once
// What a widget tree's picture depends on, written out as bytes: a tree
// whose signature is the same as at its last draw would draw the same
// picture into the same target again, so a view can keep the picture its
// frame buffer holds instead of drawing it every frame.
//
// Only widgets whose drawing is fully known here take part: plain widgets,
// buttons and labels. A tree holding any other kind (text boxes with their
// caret, sliders, lists, ...) or a program that reads the time has no
// signature and is drawn every frame. What lies outside the tree (the
// target, its size and clear colour, the cursor) is the caller's to add.

#include <string>

class GUIWidget;

// Appends the signature of the tree at `root` to `out`; false when the tree
// has none (then `out` holds a part and is to be dropped).
bool AppendGUIDrawSignature(GUIWidget& root, std::string& out);
