/*
 * Captures the current view as a card record, stores records in LevelDB and hands the slow part of
 * a save to worker tasks. SaveCard picks the picture's name at once and returns; its task then
 * encodes the images, queues the file write, puts the record in the database and leaves a
 * completion that fires the saved callback. Database and card files share the binary form of
 * WriteCardRecord and ReadCardRecord. A null m_db means the database could not be opened, and the
 * methods that use it test for that first.
 */
#include "cards/CardManager.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <json/json.h>
#include <leveldb/db.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Projects/BaseProject.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "TaskManager/TaskManager.h"
#include "serialisation/SBSerialisation.h"

namespace {

// The project name goes in unescaped, colons included. Keys can still be split because an id from
// NewCardId holds no colon, so the last "::" is the separator.
std::string CardManagerKey(const std::string& projectName, const std::string& cardId) {
  return projectName + "::" + cardId;
}

std::string CardManagerEncode(const CardRecord& card) {
  auto* memory = new SB::MemoryFileAppenable();
  SB::FileHandle handle(memory, boost::filesystem::path());
  WriteCardRecord(handle, card);
  // The string is built with an explicit size, since the binary form may hold zero bytes, and it
  // is complete before the local handle is destroyed.
  return std::string(memory->GetPointerConst(), memory->GetSize());
}

// The data must stay valid until this returns. The record is returned by value and holds its own
// strings.
CardRecord CardManagerDecode(const char* data, size_t size) {
  SB::FileHandle handle(new SB::MemoryFileNoCopy(data, size), boost::filesystem::path());
  return ReadCardRecord(handle);
}

std::string CardManagerSettingsText(const VoxelProject* project) {
  if (!project || !project->GetRenderSchemes()) return std::string();
  std::ostringstream text;
  text << project->GetRenderSchemes()->Serialize();
  return text.str();
}

// A transformation has a single scale factor while the record keeps one per axis.
glm::vec3 CardManagerUniform(float s) { return glm::vec3(s, s, s); }

// The picture bytes land beside their name and are renamed over it, so a
// failed write leaves nothing that passes for the picture.
bool CardManagerWriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code error;
  // The error is not looked at here: without the folder the stream below cannot open, and the
  // check after the write catches that.
  std::filesystem::create_directories(file.parent_path(), error);
  const std::filesystem::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last buffered bytes, so the stream is tested only afterwards; a full
    // disk may show up no earlier than this. It also ends the writing before the rename.
    out.close();
    if (!out) {
      std::filesystem::remove(partial, error);
      return false;
    }
  }
  std::filesystem::rename(partial, file, error);
  if (error) std::filesystem::remove(partial, error);
  return !error;
}

}  // namespace

// m_self holds a plain pointer to this manager and does not own it. Save tasks keep a weak
// reference to it, which expires when the manager is destroyed.
CardManager::CardManager(Core* core) : m_core(core), m_self(std::make_shared<CardManager*>(this)) {
  const boost::filesystem::path folder =
      SB::FileSystem::GetAbsolutePath("cards", SB::Location::LocalAppData);
  std::error_code error;
  std::filesystem::create_directories(folder.string(), error);
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  const leveldb::Status status =
      leveldb::DB::Open(options, SB::FileSystem::GetNativePathString(folder), &db);
  if (status.ok() && db) {
    m_db.reset(db);
    // From here on is the failure path: m_db stays null, so saves still write pictures but store
    // no card.
    return;
  }
  delete db;
  // A core without a selector (the window-less one) is not bound to a
  // headset either: its user sees the notice too.
  if (core && ConfigManager::GetBoolVariable("childWindow") &&
      !(core->GetVRSelector() && core->GetVRSelector()->GetAutoBindSteamVR()))
    NotificationMessage(
        "Velmora can't seem to access your cards. Card features will be disabled for now, and "
        "pictures taken in Velmora will just be saved in your user pictures directory.");
}

CardManager::~CardManager() = default;

CardRecord CardManager::CreateCard() const {
  CardRecord card;
  if (!m_core || !m_core->GetProject()) return card;
  BaseProject* project = m_core->GetProject();
  if (const SB::VRWorldTransform* world = m_core->GetVRWorldTransform()) {
    card.m_user_position = world->GetTransformedAnchor();
    card.m_user_rotation = glm::quat_cast(world->GetWorldMatrix());
    // This flag does more than mark the viewer's pose: WriteCardRecord writes the second project's
    // block only when it is set.
    card.m_hasPose = true;
  }
  if (const ITransformation* t = project->GetTransformation()) {
    card.m_scene_position = t->GetTranslation();
    card.m_scene_rotation = glm::quat_cast(t->GetRotation());
    card.m_scene_scale = CardManagerUniform(t->GetScale());
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char title[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: a tm_year of 100 and a tm_mon
  // of 2 print as 200003. Zero padding keeps the title at 14 digits, so titles sort by time as
  // text.
  std::snprintf(title, sizeof title, "%04u%02u%02u%02u%02u%02u",
                static_cast<unsigned>(local.tm_year + 1900),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                static_cast<unsigned>(local.tm_sec));
  card.m_title = title;
  card.m_description = "No Description";
  card.m_projectName = project->GetProjectName();
  // Frame and render settings exist only for voxel projects; for another kind the record keeps its
  // defaults.
  if (VoxelProject* voxels = project->ToVoxelProject()) {
    card.m_currentFrame = voxels->GetCurrentFrameId();
    card.m_shaderSettings = CardManagerSettingsText(voxels);
  }
  if (VoxelProject* attached = m_core->GetAttachedProject()) {
    // Set as soon as a project is attached, even when it has no transformation; its placement then
    // stays at the record's defaults.
    card.m_has_2 = true;
    if (const ITransformation* t = attached->GetTransformation()) {
      card.m_scale_2 = CardManagerUniform(t->GetScale());
      card.m_position_2 = t->GetTranslation();
      card.m_rotation_2 = glm::quat_cast(t->GetRotation());
    }
    card.m_projectName_2 = attached->GetProjectName();
    card.m_shaderSettings_2 = CardManagerSettingsText(attached);
  }
  return card;
}

std::string CardManager::PicturePath(const std::string& projectName, const std::string& dateTime) {
  // The name becomes one folder: no separators, drive colons or parent steps.
  std::string folder;
  for (size_t i = 0; i < projectName.size(); ++i) {
    const char c = projectName[i];
    // A pair of dots becomes one underscore and both are consumed, so "a/b..c" gives "a_b_c" and
    // "..." gives "_.". A single dot inside a name is kept.
    if (c == '.' && i + 1 < projectName.size() && projectName[i + 1] == '.') {
      folder += '_';
      ++i;
    } else {
      folder += c == '/' || c == '\\' || c == ':' || c == '\0' ? '_' : c;
    }
  }
  // An empty folder would make the path start with "/", and "." would put the picture directly in
  // the pictures folder instead of one of its own.
  if (folder.empty() || folder == ".") folder = "_";
  return folder + "/" + dateTime + ".png";
}

std::string CardManager::SaveCard(const CardRecord& card, const Raster& picture) {
  const std::string second = SB::FileSystem::GenDateTimeSecStr();
  // The set only has to cover the current second, because the second is part of the file name. It
  // is emptied when the text changes, which keeps it small.
  if (second != m_pictureSecond) {
    m_pictureSecond = second;
    m_picturesThisSecond.clear();
  }
  const std::string base = PicturePath(card.m_projectName, second);
  std::string path = base;
  // Tries the plain name, then "_2", "_3" and so on. Looking on disk is not enough, since a
  // picture queued a moment ago may not be written yet; the set covers those.
  for (int n = 2;; ++n) {
    const boost::filesystem::path file =
        SB::FileSystem::GetAbsolutePath(path, SB::Location::UserPictures);
    std::error_code error;
    if (!m_picturesThisSecond.count(path) && !std::filesystem::exists(file.string(), error)) break;
    // Starts again from the base name without its 4-character ".png", so suffixes do not pile up
    // as "_2_3".
    path = base.substr(0, base.size() - 4) + "_" + std::to_string(n) + ".png";
  }
  m_picturesThisSecond.insert(path);
  const std::string file =
      SB::FileSystem::GetAbsolutePath(path, SB::Location::UserPictures).string();
  ++m_saved;
  // The path is recorded when the save is queued; the file may not exist yet, and encoding or
  // writing it may still fail.
  m_lastThumbnail = file;

  // The task shares ownership of the database, so it can finish storing after the manager is gone.
  // The manager itself is held weakly and is not kept alive.
  std::shared_ptr<leveldb::DB> db = m_db;
  std::weak_ptr<CardManager*> self = m_self;
  auto* task = new TaskManager::Task(
      [card = CardRecord(card), picture, file, db, self](std::function<void()>& onDone) mutable {
        const std::string png = Raster2PNG(picture);
        // A failed encoding costs only the images: the card is still stored, with the image data
        // it came with.
        if (png.empty()) {
          Print(LOG_WARNING, "Cards: the picture of a card of \"%s\" could not be encoded\n",
                card.m_projectName.c_str());
        } else {
          // The file is written by a task of its own, so storing the card
          // does not wait for the disk.
          auto* write = new TaskManager::Task(
              [png, file](std::function<void()>&) {
                if (!CardManagerWriteFile(file, png))
                  Print(LOG_WARNING, "Cards: the picture %s could not be written\n", file.c_str());
              },
              "write card picture");
          TaskManager::GetInstance()->AddTaskToFront(write);
          card.m_imageDataFull = Base64Encode(reinterpret_cast<const unsigned char*>(png.data()),
                                              static_cast<std::uint32_t>(png.size()));
          const glm::ivec3 size = picture.GetSize();
          // Integer division can reach 0 for a small picture, so each side is held to at least 1:
          // 1920 x 1080 becomes 240 x 135, and 5 x 40 becomes 1 x 5.
          const Raster thumbnail =
              Resize(picture, glm::ivec2(std::max(1, size.x / 8), std::max(1, size.y / 8)));
          const std::string small = Raster2PNG(thumbnail);
          card.m_imageDataThumbnail =
              Base64Encode(reinterpret_cast<const unsigned char*>(small.data()),
                           static_cast<std::uint32_t>(small.size()));
        }
        bool stored = false;
        if (db) {
          const std::string value = CardManagerEncode(card);
          // The key takes the project name as it is, not the folder-safe form used for the
          // picture. The new id keeps the save from replacing an earlier card.
          stored = db->Put(leveldb::WriteOptions(), CardManagerKey(card.m_projectName, NewCardId()),
                           value)
                       .ok();
        }
        if (!stored)
          Print(LOG_WARNING, "Cards: a card of \"%s\" could not be stored\n",
                card.m_projectName.c_str());
        // The manager may be destroyed between storing and this completion, so the weak reference
        // is locked before the callback is read. Without a stored card nothing is reported.
        onDone = [self, stored] {
          const std::shared_ptr<CardManager*> manager = self.lock();
          if (stored && manager && (*manager)->m_cardSavedCallback)
            (*manager)->m_cardSavedCallback->PerformVoidCallback();
        };
      },
      "save card");
  TaskManager::GetInstance()->AddTaskToFront(task);
  // Relative to the user pictures folder, unlike the absolute path kept in m_lastThumbnail.
  return path;
}

std::string CardManager::NewCardId() {
  // One generator per thread: the save tasks make ids on the workers.
  thread_local boost::uuids::random_generator generator;
  // The text form has 36 characters, 4 of them dashes, which leaves 32 for the id.
  std::string text = boost::uuids::to_string(generator());
  std::string id;
  for (char c : text)
    if (c != '-') id += c;
  return id;
}

bool CardManager::SaveCardToDB(const std::string& projectName, const std::string& cardId,
                               const CardRecord& card) {
  if (!m_db) return false;
  return m_db
      ->Put(leveldb::WriteOptions(), CardManagerKey(projectName, cardId), CardManagerEncode(card))
      .ok();
}

CardRecord CardManager::GetCard(const std::string& projectName, const std::string& cardId) {
  if (!m_db) return CardRecord();
  std::string value;
  // A missing key and a failed read look the same to the caller: both give the default record.
  if (!m_db->Get(leveldb::ReadOptions(), CardManagerKey(projectName, cardId), &value).ok())
    return CardRecord();
  return CardManagerDecode(value.data(), value.size());
}

ProjectCards CardManager::GetProjectCards(const std::string& projectName) {
  ProjectCards cards;
  if (!m_db) return cards;
  const std::string prefix = projectName + "::";
  std::unique_ptr<leveldb::Iterator> it(m_db->NewIterator(leveldb::ReadOptions()));
  // LevelDB keeps keys in byte order, so the keys with this prefix lie together: Seek finds the
  // first, and the loop stops at the first key without it.
  for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) {
    // The project is the text before the last "::": the keys of a project
    // "<name>:" also begin with "<name>::".
    const std::string key = it->key().ToString();
    const size_t split = key.rfind("::");
    // For the project "a", the key "a::b::c" passes the prefix test, but its last "::" is at 4,
    // not 1: it belongs to the project "a::b".
    if (split != projectName.size()) continue;
    const std::string id = key.substr(split + 2);
    // The catch sits inside the loop so one unreadable value does not hide the project's other
    // cards. GetCard has no such catch and lets the error through.
    try {
      // Read in place: the iterator keeps the value until it moves.
      cards[id] = CardManagerDecode(it->value().data(), it->value().size());
    } catch (const std::exception& error) {
      Print(LOG_WARNING, "Cards: the card %s of \"%s\" cannot be read (%s); it is skipped\n",
            id.c_str(), projectName.c_str(), error.what());
    }
  }
  return cards;
}

bool CardManager::DeleteCard(const std::string& projectName, const std::string& cardId) {
  if (!m_db) return false;
  return m_db->Delete(leveldb::WriteOptions(), CardManagerKey(projectName, cardId)).ok();
}

bool CardManager::SaveCardToFile(const CardRecord& card, const boost::filesystem::path& path) {
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
  if (!handle.Valid()) return false;
  WriteCardRecord(handle, card);
  return true;
}

CardRecord CardManager::GetSupplementalCard(const boost::filesystem::path& path) {
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
  if (!handle.Valid()) return CardRecord();
  return ReadCardRecord(handle);
}

void CardManager::RefreshProjectTreeView() {
  // A refresh requested before a callback is set is dropped, not remembered.
  if (m_refreshProjectTreeViewCallback) m_refreshProjectTreeViewCallback->PerformVoidCallback();
}

void CardManager::RefreshPresentationTreeView() {
  if (m_refreshPresentationTreeViewCallback)
    m_refreshPresentationTreeViewCallback->PerformVoidCallback();
}
