#pragma once
// The user-geometry text: what one participant draws for the others to see.
// While a tool draws into the core's geometry renderer it mirrors each
// primitive into this participant's text, which Send hands to the session
// once per frame; Receive parses the other participants' texts back into the
// core's renderer, where they are drawn like local geometry for one frame.
//
// The text is ASCII, a run of groups: vertex records
// "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;" (x, y, z, size, red, green, blue, alpha)
// closed by one marker "l:" (glow line strip), "p:" (glow points), "c:"
// (glowing tubes) or "s:" (lit spheres). Numbers are written and read in the
// C locale whatever the process locale says. A group without vertices closed
// by "pointer:" says that this participant's pointer is on: readers that do
// not know the marker drop the group, as they drop every unknown one, so the
// text stays readable for every peer.
//
// Texts come from other machines: parsing never throws and never stalls; a
// text is read up to kMaxParsedBytes and kMaxParsedVertices.
//
// Engine thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GeometryRenderer;

// What the exchange uses of the application core, the session client, the
// narration player and the shared world state.
class IUserGeometryCore {
 public:
  // The core's geometry renderer (the one the writer reads and the parser fills).
  virtual GeometryRenderer* GetGeometryRenderer() = 0;
  // Session client: its state, whether that state sends (2 or 3), this
  // participant's slot (0-31), the occupied slots (bit i = slot i), and the
  // hand-over of this participant's text.
  virtual int GetMultiplayerState() = 0;
  virtual bool IsMultiplayerActiveState() = 0;
  virtual int GetUserId() = 0;
  virtual uint32_t GetClientSlots() = 0;
  virtual void UpdateUserGeometry(const std::string& text) = 0;
  // Narration player state.
  virtual int GetNarrationState() = 0;
  // The world state's user-geometry list (state list 6): one string per
  // participant slot; left unchanged while the list is empty.
  virtual void ReadUserGeometryList(std::vector<std::string>& texts) = 0;

 protected:
  ~IUserGeometryCore() = default;
};

class UserGeometrySync {
 public:
  static constexpr size_t kMaxParsedBytes = 1 << 20;
  static constexpr size_t kMaxParsedVertices = 65536;

  // A null core writes markers only and parses into nothing.
  explicit UserGeometrySync(IUserGeometryCore* core = nullptr) : m_core(core) {}

  // The pending vertices of the core's renderer (not consumed), then the marker.
  void AddLineStrip();
  void AddPoints();
  void AddCylinderStrip();
  void AddSpheres();
  // Says in this frame's text that this participant's pointer is on (once
  // per text, however many tools say it).
  void AddPointerOn();

  // Hands the text to the session while the client sends; empties it always.
  void Send();
  // Parses the texts of the other participants (and slot 0 while a narration
  // plays) into the core's renderer.
  void Receive();
  // Parses one text into the core's renderer.
  void Parse(const std::string& text);
  // The session's pointers-on flag: another participant's text of the
  // shared list says its pointer is on (only while connected).
  bool GetSessionPointersOn() const;
  static bool CarriesPointerOn(const std::string& text);

  const std::string& GetText() const { return m_text; }

 private:
  void Write(const char* marker);

  IUserGeometryCore* m_core;
  std::string m_text;
};
