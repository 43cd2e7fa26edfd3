/*
 * Moves the cards of the notebook database localdb.sqlite, with their pictures, into the card
 * database. Volumes and sliders are read first into maps keyed by volume id; each card row is then
 * joined with its volume and sliders, given its picture and saved through CardManager. Tables are
 * read by column position, so the code depends on their column order. A row that cannot be used is
 * logged and skipped but clears one shared flag, and the notebook's files are deleted only if that
 * flag is still set at the end.
 */
#include "notebook-import/NotebookImport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>
#include <sqlite3.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBJsonText.h"
#include "cards/CardManager.h"

namespace {

struct NotebookAttachment {
  std::string projectName;
  std::string renderer;
  std::string poseText;
  std::string options;
  int frame = 0;
  // False keeps the volume in the map as a marker, so that its cards are skipped instead of being
  // taken for cards without a volume.
  bool readable = true;
};

struct NotebookSlider {
  std::string name;
  float value = 0.0f;
};

// Any code other than "s" and "c", the empty one included, gives the multipurpose renderer.
const char* NotebookRendererName(const std::string& code) {
  if (code == "s") return "Surface";
  if (code == "c") return "Cinematic";
  return "MultipurposeShader";
}

// One prepared statement over a table, read by column position.
class NotebookRows {
 public:
  // The column count is a minimum: a table with more columns is accepted, one with fewer is
  // refused before a row is read. Every failure leaves the statement null, so Next gives no rows
  // and Failed answers true.
  NotebookRows(sqlite3* db, const char* sql, int columns) {
    if (!db || sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
      Print(LOG_WARNING, "Notebook import: %s cannot be read (%s)\n", sql,
            db ? sqlite3_errmsg(db) : "no database");
      m_statement = nullptr;
    } else if (sqlite3_column_count(m_statement) < columns) {
      Print(LOG_WARNING, "Notebook import: %s gives %d columns, not %d\n", sql,
            sqlite3_column_count(m_statement), columns);
      sqlite3_finalize(m_statement);
      // Cleared so that the destructor does not finalize the statement a second time; finalizing
      // null does nothing.
      m_statement = nullptr;
    }
  }
  ~NotebookRows() { sqlite3_finalize(m_statement); }
  // A copy would finalize the same statement twice.
  NotebookRows(const NotebookRows&) = delete;
  NotebookRows& operator=(const NotebookRows&) = delete;

  bool Prepared() const { return m_statement != nullptr; }
  // False at the end, and on an error (which leaves `failed` set).
  bool Next() {
    if (!m_statement) return false;
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW) {
      // Rows count from 1, so the first row is reported as row 1.
      ++m_row;
      return true;
    }
    if (result != SQLITE_DONE) m_failed = true;
    return false;
  }
  // Ask this after Next has answered false: only then is a normal end distinguishable from a read
  // that broke off. A statement that was never prepared counts as failed too.
  bool Failed() const { return m_failed || !m_statement; }
  int Row() const { return m_row; }

  // A NULL text reads as empty; numbers are taken as their text.
  std::string Text(int column) const {
    // The text must be fetched before its byte count, since the conversion to text can change the
    // size. SQLite owns the returned memory just until the next step or conversion, hence the
    // copy.
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
                : std::string();
  }
  // False for NULL, a real with a fraction, or a text that is not a number.
  bool Integer(int column, int& value) const {
    // The type is asked first because SQLite leaves it undefined once the column has been
    // converted. When the answer is false, value keeps what it held.
    const int type = sqlite3_column_type(m_statement, column);
    if (type == SQLITE_INTEGER) {
      const sqlite3_int64 v = sqlite3_column_int64(m_statement, column);
      if (v < INT32_MIN || v > INT32_MAX) return false;
      value = static_cast<int>(v);
      return true;
    }
    if (type == SQLITE_TEXT) {
      const std::string text = Text(column);
      char* end = nullptr;
      const long long v = std::strtoll(text.c_str(), &end, 10);
      // "12" gives 12, while "12x" fails because parsing stops at the x. A number too long for
      // strtoll comes back as the largest or smallest long long, which the range test rejects.
      if (text.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
      value = static_cast<int>(v);
      return true;
    }
    return false;
  }
  // Unlike Integer, this refuses numbers stored as text; a stored integer 3 gives 3.0.
  bool Real(int column, float& value) const {
    const int type = sqlite3_column_type(m_statement, column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return false;
    value = static_cast<float>(sqlite3_column_double(m_statement, column));
    return true;
  }

 private:
  sqlite3_stmt* m_statement = nullptr;
  bool m_failed = false;
  int m_row = 0;
};

// Valid JSON is not enough: an array or a bare number is refused.
bool NotebookIsJsonObject(const std::string& text) {
  Json::Value value;
  std::string errors;
  return SB::ParseJsonText(text.data(), text.data() + text.size(), value, errors) &&
         value.isObject();
}

// Builds the shader settings as JSON text: the enabled options and slider values are filed under
// the renderer's name, which is also named as the active one.
std::string NotebookRenderSettings(const NotebookAttachment& attachment,
                                   const std::vector<NotebookSlider>& sliders) {
  std::vector<std::string> pieces;
  // Neighbouring commas count as one separator, so ",a,,b" splits into an empty piece, "a" and
  // "b".
  boost::split(pieces, attachment.options, boost::is_any_of(","), boost::token_compress_on);
  Json::Value options(Json::arrayValue);
  // Starts at 1 because the piece before the first comma is not an option; the example above gives
  // "a" and "b".
  for (size_t i = 1; i < pieces.size(); ++i) options.append(pieces[i]);
  Json::Value values(Json::objectValue);
  std::string red, green, blue;
  for (const NotebookSlider& slider : sliders) {
    // The longest float printed with %f has 39 digits before the point and 6 after, which fits
    // with its sign and terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(slider.value));
    if (slider.name == "intensityR")
      red = text;
    else if (slider.name == "intensityG")
      green = text;
    else if (slider.name == "intensityB")
      blue = text;
    else
      values["u_" + slider.name] = static_cast<double>(slider.value);
  }
  // The three intensities become one text in red, green, blue order whatever order the sliders
  // came in: 1, 0.5 and 0.25 give "1.000000 0.500000 0.250000". A missing channel is left out, not
  // written as zero.
  values["u_intensity_rgb"] =
      (red.empty() ? "" : red + " ") + (green.empty() ? "" : green + " ") + blue;
  Json::Value renderer(Json::objectValue);
  renderer["EnabledOptions"] = options;
  renderer["Sliders"] = values;
  Json::Value root(Json::objectValue);
  root["Renders"][attachment.renderer] = renderer;
  root["ActiveRenderer"] = attachment.renderer;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

// Receives the encoded PNG from stb; context is the std::string to fill, and appending works
// however many pieces arrive.
void NotebookAppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

// The picture as Base64 of its own bytes, and a quarter-size PNG thumbnail.
// False when the bytes do not decode as an image.
bool NotebookPictures(const std::string& bytes, CardRecord& card) {
  int w = 0, h = 0, channels = 0;
  // Four channels are forced whatever the picture has, which the resize and the PNG writer below
  // rely on.
  unsigned char* pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!pixels) return false;
  // At least one pixel stays on each side: a 1000 by 3 picture gives a thumbnail of 250 by 1.
  const int tw = std::max(1, w / 4), th = std::max(1, h / 4);
  std::vector<unsigned char> small(static_cast<size_t>(tw) * static_cast<size_t>(th) * 4);
  const bool resized = stbir_resize_uint8(pixels, w, h, 0, small.data(), tw, th, 0, 4) != 0;
  // Freed before the result is checked, so the failing return below does not leak the pixels.
  stbi_image_free(pixels);
  std::string png;
  if (!resized ||
      !stbi_write_png_to_func(NotebookAppendBytes, &png, tw, th, 4, small.data(), tw * 4))
    return false;
  // The card is written to only after every step has worked, so a false answer leaves it as it
  // was.
  card.m_imageDataFull = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<std::uint32_t>(bytes.size()));
  card.m_imageDataThumbnail = Base64Encode(reinterpret_cast<const unsigned char*>(png.data()),
                                           static_cast<std::uint32_t>(png.size()));
  return true;
}

}  // namespace

bool ImportNotebookDatabase() {
  // Tested before the card manager is made, so none is constructed when there is nothing to
  // import; that case counts as success.
  if (!SB::FileSystem::IsFile("localdb.sqlite", SB::Location::LocalAppData)) return true;
  CardManager cards;
  return ImportNotebookDatabase(cards);
}

bool ImportNotebookDatabase(CardManager& cards) {
  const std::string path =
      SB::FileSystem::GetAbsolutePath("localdb.sqlite", SB::Location::LocalAppData).string();
  if (!SB::FileSystem::IsFile("localdb.sqlite", SB::Location::LocalAppData)) return true;
  sqlite3* db = nullptr;
  // Read-only: the import never changes the notebook's file.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Print(LOG_WARNING, "Notebook import: %s cannot be opened (%s); it is kept\n", path.c_str(),
          db ? sqlite3_errmsg(db) : "out of memory");
    // SQLite usually hands out a handle even when opening fails, and it must be closed; closing
    // null does nothing.
    sqlite3_close(db);
    return false;
  }
  // With the card database closed the rows are still walked, but the flag starts false and the
  // notebook's files stay.
  bool complete = cards.HasDatabase();
  if (!complete) Print(LOG_WARNING, "Notebook import: the card database is not open\n");

  std::map<int, NotebookAttachment> attachments;
  std::map<int, std::vector<NotebookSlider>> sliders;
  {
    // The block ends the statement's life before the database is closed; sqlite3_close refuses
    // while a statement is open.
    NotebookRows rows(db, "SELECT * FROM `QuorelNotebookBackend_volumeattachment`;", 6);
    while (rows.Next()) {
      int id = 0;
      NotebookAttachment a;
      if (!rows.Integer(0, id)) {
        Print(LOG_WARNING, "Notebook import: volume row %d has no usable id; skipped\n",
              rows.Row());
        complete = false;
        continue;
      }
      a.projectName = rows.Text(1);
      a.renderer = NotebookRendererName(rows.Text(2));
      a.poseText = rows.Text(3);
      a.options = rows.Text(4);
      if (!rows.Integer(5, a.frame) || !NotebookIsJsonObject(a.poseText)) {
        Print(LOG_WARNING,
              "Notebook import: volume %d has a frame or pose that cannot be read; its cards "
              "are not imported\n",
              id);
        // The flag for the whole import is not cleared here: an unreadable volume that no card
        // uses does not keep the notebook's files.
        a.readable = false;
      }
      // If an id occurs twice, the later row replaces the earlier one.
      attachments[id] = a;
    }
    // A table that is missing or breaks off midway also makes the import incomplete.
    complete = complete && !rows.Failed();
  }
  {
    NotebookRows rows(db, "SELECT * FROM `QuorelNotebookBackend_slidertable`;", 4);
    while (rows.Next()) {
      int attachment = 0;
      NotebookSlider slider;
      slider.name = rows.Text(1);
      if (!rows.Real(2, slider.value) || !rows.Integer(3, attachment)) {
        Print(LOG_WARNING, "Notebook import: slider row %d cannot be read; skipped\n", rows.Row());
        complete = false;
        continue;
      }
      // Row order is kept, so if a name repeats within a volume, the last value ends up in the
      // settings.
      sliders[attachment].push_back(slider);
    }
    complete = complete && !rows.Failed();
  }
  {
    NotebookRows rows(db, "SELECT * FROM `QuorelNotebookBackend_card`;", 13);
    while (rows.Next()) {
      const std::string id = rows.Text(10);
      int attachmentId = 0;
      if (!rows.Integer(12, attachmentId)) {
        Print(LOG_WARNING, "Notebook import: card row %d has no usable volume id; skipped\n",
              rows.Row());
        complete = false;
        continue;
      }
      // These defaults serve a card whose volume id matches no row: it is still imported, with
      // frame 0, an empty pose object and no project name.
      NotebookAttachment attachment;
      attachment.renderer.clear();
      attachment.poseText = "{}";
      if (auto found = attachments.find(attachmentId); found != attachments.end())
        attachment = found->second;
      const std::string pose = rows.Text(7);
      if (!attachment.readable || !NotebookIsJsonObject(pose)) {
        Print(LOG_WARNING, "Notebook import: card \"%s\" (row %d) cannot be read; skipped\n",
              id.c_str(), rows.Row());
        complete = false;
        continue;
      }
      CardRecord card;
      card.m_currentFrame = attachment.frame;
      card.m_hasPose = true;
      card.PoseFromJson(Json::Value(pose));
      card.ScenePoseFromJson(Json::Value(attachment.poseText));
      card.m_projectName = attachment.projectName;
      card.m_title = rows.Text(1);
      card.m_description = rows.Text(3);
      card.m_imageFilename = rows.Text(2);
      const auto slidersOf = sliders.find(attachmentId);
      card.m_shaderSettings = NotebookRenderSettings(attachment, slidersOf == sliders.end()
                                                                     ? std::vector<NotebookSlider>()
                                                                     : slidersOf->second);
      // The picture's name is the notebook's: it must stay inside "media".
      const std::string& name = card.m_imageFilename;
      // A name such as "a/b.png" or ".." opens no file, and the card is stored without a picture.
      const bool safeName = !name.empty() && name.find('/') == std::string::npos &&
                            name.find('\\') == std::string::npos && name != "." && name != "..";
      SB::FileHandle file = safeName
                                ? SB::FileSystem::OpenFile("media/" + name, SB::IFile::FILE_READ,
                                                           SB::Location::LocalAppData)
                                : SB::FileHandle();
      // Neither a missing picture nor one that does not decode clears the flag, so the notebook's
      // files can still be deleted afterwards.
      if (!file.Valid()) {
        Print(LOG_INFO, "Notebook import: card \"%s\" has no picture \"%s\"; stored without\n",
              id.c_str(), name.c_str());
      } else {
        std::string bytes(file.GetSize(), '\0');
        size_t read = 0;
        file.Seek(0);
        if (!bytes.empty()) file.Read(bytes.data(), bytes.size(), &read);
        // Cut to what was really read, so a short read does not pass trailing zero bytes to the
        // decoder or into the stored picture.
        bytes.resize(read);
        if (!NotebookPictures(bytes, card))
          Print(LOG_INFO,
                "Notebook import: the picture \"%s\" of card \"%s\" does not decode; "
                "stored without\n",
                name.c_str(), id.c_str());
      }
      // A failed save does not stop the loop: the remaining cards are still tried, and the
      // notebook is kept.
      if (!cards.SaveCardToDB(card.m_projectName, id, card)) {
        Print(LOG_WARNING, "Notebook import: card \"%s\" could not be stored\n", id.c_str());
        complete = false;
      }
    }
    complete = complete && !rows.Failed();
  }
  // Closed before the deletion below, as some platforms do not delete a file that is still open.
  sqlite3_close(db);
  if (!complete) {
    Print(LOG_WARNING, "Notebook import: not every notebook card was imported; %s is kept\n",
          path.c_str());
    return false;
  }
  // Reached only when nothing cleared the flag; the pictures that decoded are by now held in the
  // cards as Base64.
  SB::FileSystem::Delete("localdb.sqlite", SB::Location::LocalAppData);
  SB::FileSystem::Delete("media", SB::Location::LocalAppData);
  return true;
}
