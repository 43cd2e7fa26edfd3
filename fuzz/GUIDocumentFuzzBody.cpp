/*
 * Parses the bytes as XML, has the shared loader build a widget from each top-level element, then
 * lays out the widget and its clone.
 */
#include <pugixml.hpp>

#include <memory>

#include "FuzzBodies.h"
#include "SBFramework/SBGUI/GUILoader.h"

namespace VelmoraFuzz {

void GUIDocumentOneInput(const uint8_t* data, size_t size) {
  pugi::xml_document document;
  // The parse result is not checked: pugixml keeps the nodes read before an error, so malformed
  // input can still reach the loader.
  document.load_buffer(data, size);
  GUILoader& loader = GUILoader::GetInstance();
  // Every top-level element, as the loader meets a body or a template entry.
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    std::unique_ptr<GUIWidget> widget(loader.ParseElement(node));
    if (!widget) continue;
    LayoutContext ctx;
    ctx.aspect = 1.5f;
    ctx.widthPixels = 300;
    ctx.heightPixels = 200;
    widget->Layout(ctx, 0.01f, true);
    std::unique_ptr<GUIWidget> copy(widget->Clone());
    copy->Layout(ctx, 0.01f, true);
  }
}

}  // namespace VelmoraFuzz
