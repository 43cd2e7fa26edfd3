/*
 * Builds a table of the image library's C calls that is either complete or not returned at all. It
 * only looks the calls up and runs none of them, so initialising the library is left to the
 * caller.
 */
#include "platform/VendorLibraries/Idal.h"

namespace Platform {

std::shared_ptr<const IdalLibrary> IdalLibrary::Load(const std::string& path, std::string& why) {
  auto library = SharedLibrary::Load(path, why);
  if (!library) return nullptr;
  auto c = std::make_shared<IdalLibrary>();
  // Held by the table itself, so the function pointers stay usable for as long as someone keeps
  // the table.
  c->library = library;
  // Stops at the first call that cannot be bound.
  const bool bound =
      library->Bind(c->Initialize, "Initialize", why) &&
      library->Bind(c->Terminate, "Terminate", why) &&
      library->Bind(c->GetAccessor, "GetAccessor", why) &&
      library->Bind(c->Connect, "Connect", why) && library->Bind(c->Open, "Open", why) &&
      library->Bind(c->GetNumOfGroups, "GetNumOfGroups", why) &&
      library->Bind(c->GetGroup, "GetGroup", why) &&
      library->Bind(c->GetNumOfLevels, "GetNumOfLevels", why) &&
      library->Bind(c->GetNumOfArea, "GetNumOfArea", why) &&
      library->Bind(c->GetArea, "GetArea", why) &&
      library->Bind(c->GetAreaProperty, "GetAreaProperty", why) &&
      library->Bind(c->GetPropertyValue, "GetPropertyValue", why) &&
      library->Bind(c->ReleaseProperty, "ReleaseProperty", why) &&
      library->Bind(c->GetLUT, "GetLUT", why) && library->Bind(c->GetImage, "GetImage", why) &&
      library->Bind(c->GetImageBody, "GetImageBody", why) &&
      library->Bind(c->ReleaseImage, "ReleaseImage", why) &&
      library->Bind(c->ReleaseArea, "ReleaseArea", why) &&
      library->Bind(c->ReleaseGroup, "ReleaseGroup", why) &&
      library->Bind(c->Close, "Close", why) && library->Bind(c->Disconnect, "Disconnect", why) &&
      library->Bind(c->ReleaseAccessor, "ReleaseAccessor", why);
  // Returning null drops the partly filled table and, with it, its hold on the library.
  return bound ? c : nullptr;
}

}  // namespace Platform
