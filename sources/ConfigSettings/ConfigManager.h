#pragma once
// The user's settings: typed variables looked up by name, kept in
// "config.xml" in the user's LocalAppData folder, with the default of every
// variable in the read-only resource "DefaultVarConfig.xml" and the constants
// in "ConstantsConfig.xml" (file format: VariableConfigurations.h).
//
// Every setter rewrites "config.xml" at once. The file is always replaced
// whole: the new content goes to a temporary "config.tmp.<process>.<n>",
// which is then renamed over "config.xml" in one step, so a crash or a full
// disk at any moment leaves either the old or the new file, never a truncated
// one, and programs started at the same moment never meet in one temporary. Every write of the
// settings files (saves, resets, the temporary snapshot) holds one file mutex.
//
// A variable missing from the settings is reset from the defaults on its
// first read (with a warning); one that the defaults lack as well reads as
// zero, with a second warning.
//
// Threads: every operation may be called from any thread. Lock order: the
// file mutex before the settings' own mutex. The change listener runs on the
// setter's thread after the file was written, with no lock held.

#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "ConfigSettings/VariableConfigurations.h"

class ConfigManager {
 public:
  // Removes the change listener. Called first at application start.
  static void Init();
  // Loads "config.xml" (or, when there is none, makes it from the defaults)
  // and the constants. Called once the file system is set up. A config.xml
  // that is not well-formed is kept as "config.xml.malformed" (a warning says
  // so) and its variables are reset from the defaults as they are read. A
  // config.xml that exists but cannot be read (rights, I/O error) is left
  // untouched: the run uses the defaults in memory and saves nothing over it
  // until the next LoadConfig (a warning says so, once).
  static void LoadConfig();
  // Writes the settings to "config.xml" through a temporary. False (with an
  // error logged, config.xml untouched) when the file could not be written;
  // false without writing when this run could not read config.xml.
  static bool SaveConfig();
  // Whether the last write of the settings file (by SaveConfig, a setter or
  // a reset) reached config.xml; true before the first one. A menu that
  // commits through a setter asks this to tell the user the change was not
  // kept.
  static bool GetLastSaveSucceeded();
  // Every variable named by the defaults gets its default (others keep their
  // values); then the settings are saved.
  static void ResetConfig();
  // The one variable gets its default, then the settings are saved.
  static void ResetVariable(const char* name);
  // Copies "config.xml" to "temp_config.xml" and returns the copy's absolute
  // path (empty when there is none).
  static boost::filesystem::path CreateTempConfig();
  // Puts "temp_config.xml" in place of "config.xml" (the file only; the
  // values in memory stay until the next LoadConfig or set).
  static void CopyTempToConfig();
  // Replaces the listener called after every setter (empty removes it).
  static void SetVariableChangedCallback(const std::function<void()>& callback);

  static bool GetBoolVariable(const char* name);
  static int GetIntVariable(const char* name);
  static float GetFloatVariable(const char* name);
  static std::string GetStringVariable(const char* name);
  static glm::vec2 GetVec2Variable(const char* name);
  static glm::vec3 GetVec3Variable(const char* name);

  static void SetBoolVariable(const char* name, bool value);
  static void SetIntVariable(const char* name, int value);
  static void SetFloatVariable(const char* name, float value);
  static void SetStringVariable(const char* name, const std::string& value);
  static void SetVec2Variable(const char* name, const glm::vec2& value);
  static void SetVec3Variable(const char* name, const glm::vec3& value);
  // A temporary value for this run: GetIntVariable answers it until it is
  // cleared, while the stored value stays what config.xml gets, whatever
  // saves happen meanwhile. Both call the change listener; neither writes.
  static void SetIntVariableOverride(const char* name, int value);
  static void ClearIntVariableOverride(const char* name);

 private:
  template <typename T, typename Getter>
  static T GetVariable(const char* name, Getter get);
  static void AfterSet();
  // The bodies of the operations, for callers that hold the file mutex.
  static bool SaveLocked();
  static bool WriteLocked();
  static void ResetConfigLocked();

  static VariableConfigurations m_variables;
  static VariableConfigurations m_constants;
  static std::function<void()> m_variableChangedCallback;  // guarded by the callback mutex
};
