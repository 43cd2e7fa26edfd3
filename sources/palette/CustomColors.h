#pragma once
// The user's custom colours, kept by the front end in its application-
// configuration file ("bin/Velmora.exe.config", else
// "build/Debug/VelmoraUIShell.exe.config", at the installation folder) as
// `add` elements with key "CustomColor" under configuration/appSettings, so
// that the in-world colour choices and the host share one list.
//
// The file belongs to the front end and may be edited by hand: nothing here
// throws on its content, a file that does not parse is never written, and a
// save touches only the "CustomColor" entries.
//
// Any thread; the file is read and written whole on each call.

#include <vector>

// The stored colours in document order (an `add` counts when its first
// attribute is key="CustomColor"; its next attribute's value is read like
// std::stoi), then 16777215 (white) until there are 16. A value that is not
// a number or is out of range is skipped with a warning naming it. No
// readable file: 16 white entries (warning).
std::vector<int> GetCustomColorsFromConfig();

// Replaces the "CustomColor" entries of appSettings with the list, in order
// (other entries stay as they are; appSettings is made when missing), and
// writes the file back through a temporary file renamed over it. Nothing is
// written, with a warning, when no file can be read, it does not parse or it
// has no `configuration` element.
void SaveCustomColorsToConfig(std::vector<int> colours);
