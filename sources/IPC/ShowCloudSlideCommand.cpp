// Fetches a slide that an administrator stored with the cloud service,
// keeps it in the user's slides folder, pads it to the 3:2 shape of the
// room's television and shows it there. The download and the image work run
// on the calling thread; the screen changes on the engine thread.

#include <exception>
#include <filesystem>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/Voxels/Raster.h"
#include "Foundation/Voxels/Readers/PNGReader.h"
#include "IPC/internal/EngineThreadWithin.h"
#include "IPC/internal/IPCCommands.h"
#include "IPC/internal/SlideAnswer.h"
#include "Online/BlockingRequest.h"
#include "Online/UrlConnection.h"
#include "Online/WholeFileReplace.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

using namespace IPCDetail;

namespace {

// Default of the waits for the slide service and for the engine thread.
constexpr int kSlideWaitSecondsDefault = 60;

// A query value: percent-encoded, "+" too, which a query would read as a
// space, so that no value can add or change a parameter.
std::string QueryValue(const std::string& value) {
  // UrlEncode runs first and the loop then replaces any "+" it left, so "a+b" comes out as
  // "a%2Bb". The percent sequences pass through the loop unchanged.
  std::string encoded;
  WebUtils::UrlEncode(value, encoded);
  std::string out;
  for (const char c : encoded)
    if (c == '+')
      out += "%2B";
    else
      out += c;
  return out;
}

std::string SlideServiceUrl() {
  // Trailing slashes are dropped so that the path is joined with exactly one, however the setting
  // was typed. The empty test keeps back() from being called on an empty string.
  std::string base = ConfigManager::GetStringVariable("dashboardServiceAddress");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/getSlide";
}

}  // namespace

std::string CloudSlideQuery(const std::string& adminID, const std::string& fileName) {
  return "adminID=" + QueryValue(adminID) + "&fileName=" + QueryValue(fileName);
}

// Each early exit pushes one message, calls Finish and returns. On the last path the engine
// callbacks do both, so nothing may be pushed or finished after RunOnEngineThreadWithin; the slide
// may still be on its way to the screen when Execute returns.
void ShowCloudSlideCommand::Execute(const void* data, size_t size) {
  const std::string reference = SplitFields(PayloadText(data, size), '\t')[0];
  // The first two parts are used and further ones ignored: "a/b.png/c" asks for b.png of a, while
  // "b.png" has one part and is refused.
  const std::vector<std::string> parts = SplitFields(reference, '/');
  if (reference == " " || parts.size() < 2) {
    PushMessage("Invalid argument for setting TV slide.");
    Finish();
    return;
  }
  // These tests stand before the request is built, so a refused address never gets as far as the
  // secret being read from the settings. The peer gets a general message; the reason goes to the
  // log.
  const std::string url = SlideServiceUrl();
  WebUtils::Service& service = WebUtils::Service::GetInstance();
  // The client secret travels only where no one can read it on the way.
  if (!WebUtils::IsCredentialSafeUrl(url) || service.GetConnectionCount() == 0 ||
      WebUtils::Service::IsConnectionThread()) {
    Print(LOG_WARNING, "Cloud slide: not asked: %s is not an https address or no HTTP service runs",
          WebUtils::BaseAddressForLog(url).c_str());
    PushMessage("Could not open file.");
    Finish();
    return;
  }
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.SetUrl(url);
  request.SetData(CloudSlideQuery(parts[0], parts[1]));
  request.AddHeader("vlg-client-secret", ConfigManager::GetStringVariable("dashboardClientSecret"));
  request.AddHeader("Content-Type", "application/json");
  // Base64 spends four characters on three bytes, so a body at the 96 MiB cap carries a file of
  // less than 72 MiB.
  request.SetMaxBodySize(kSlideAnswerMaxBytes);
  // The same limit bounds the request and later the wait for the engine. With the default, a
  // command can therefore wait about 60 seconds twice, with the image work in between.
  const auto limit = WaitLimit("ipcSlideWaitSeconds", kSlideWaitSecondsDefault);
  const WebUtils::UrlResponsePtr response = service.SendAndWait(request, SB::FileHandle(), limit);
  if (!response) {
    PushMessage("The slide service did not answer within " + std::to_string(limit.count() / 1000) +
                " seconds.");
    Finish();
    return;
  }
  // An unfinished response is passed on as status 0, which the check refuses as NoAnswer, so a
  // body cut short is not used.
  const SlideAnswer answer = CheckSlideAnswer(
      response->IsFinished() ? response->GetStatusCode() : 0, response->GetResponseJson());
  // These two refusals mean that a file arrived but cannot be used, hence "read"; the others below
  // mean that no usable file was delivered.
  if (answer.refusal == SlideRefusal::NotPNG || answer.refusal == SlideRefusal::TooLarge) {
    PushMessage("Could not read file.");
    Finish();
    return;
  }
  if (answer.refusal != SlideRefusal::None) {
    PushMessage("Could not open file.");
    Finish();
    return;
  }

  // The path stays empty if the folder is unknown, the write fails or an exception is thrown, so
  // the single test after the block covers all three.
  std::string file;
  try {
    const SB::FileSystem::path folder =
        SB::FileSystem::GetAbsolutePath("VelmoraSlides", SB::Location::UserPictures);
    // The pictures folder itself may not exist yet: every missing parent too.
    if (!folder.empty() && !SB::FileSystem::IsDirectory(folder, SB::Location::WorkingDir))
      std::filesystem::create_directories(folder.string());
    // The checked file name holds no slash or backslash, so joining it adds no further folder. A
    // slide stored earlier under the same name is replaced.
    std::string error;
    if (!folder.empty() &&
        WebUtils::ReplaceFileWhole((folder / answer.fileName).string(), answer.bytes, 0644, error))
      file = (folder / answer.fileName).string();
    else
      Print(LOG_WARNING, "Cloud slide: %s was not stored: %s", answer.fileName.c_str(),
            error.c_str());
  } catch (const std::exception& e) {
    Print(LOG_WARNING, "Cloud slide: the slides folder cannot be used: %s", e.what());
  }
  if (file.empty()) {
    PushMessage("Could not open file.");
    Finish();
    return;
  }

  // Declared outside the block because the engine callback needs it later. The pixels come from
  // the file just stored, not from the answer's bytes, and that file stays in the folder even when
  // decoding fails.
  Raster canvas;
  try {
    PNGReader reader;
    reader.OpenFiles({file});
    const glm::ivec3 stack = reader.GetSize();
    // One file was opened, so exactly one plane is expected. The exceptions thrown here are caught
    // below and share one reply.
    if (stack.x <= 0 || stack.y <= 0 || stack.z != 1) throw std::runtime_error("no single plane");
    const Raster image = reader.ReadBlock(glm::ivec3(0), stack, 0).MirrorY();
    if (!image.Valid()) throw std::runtime_error("no image");
    const glm::ivec4 frame = SlideCanvas(image.GetSize().x, image.GetSize().y);
    // The canvas takes the image's own data type, and the last two values of the frame are the
    // offset at which the slide is placed.
    canvas = Raster::ConstructEmpty(image.GetDataType(),
                                    glm::ivec3(frame.x, frame.y, image.GetSize().z));
    if (!canvas.Valid() || !canvas.Place(image, glm::ivec3(frame.z, frame.w, 0)))
      throw std::runtime_error("no canvas");
  } catch (const std::exception& e) {
    Print(LOG_WARNING, "Cloud slide: %s cannot be shown: %s", answer.fileName.c_str(), e.what());
    PushMessage("Could not read file.");
    Finish();
    return;
  }

  const auto engineLimit = limit;
  // The canvas is captured by value because the function can outlast this call's locals, and the
  // shared pointer keeps the command alive for it.
  RunOnEngineThreadWithin(
      shared_from_this(),
      [canvas](IPCCommand& command) {
        // A missing core or room gets the same reply as a raster the screen refuses.
        RoomManager* room = command.GetCore() ? command.GetCore()->GetRoom() : nullptr;
        if (room && room->DisplayRaster(canvas, true))
          command.PushMessage("Set TV slide.");
        else
          command.PushMessage(
              "Could not show the slide: the screen takes grey, RGB and RGBA "
              "images of 8 bits.");
        command.Finish();
      },
      engineLimit,
      [engineLimit](IPCCommand& command) {
        command.PushMessage("The slide was not shown: the engine did not answer within " +
                            std::to_string(engineLimit.count() / 1000) + " seconds.");
        command.Finish();
      });
}
