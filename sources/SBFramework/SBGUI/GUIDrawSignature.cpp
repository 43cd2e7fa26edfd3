/*
 * Walks a widget tree and appends to a byte string the values its drawing reads, so that comparing
 * two strings tells whether the picture may have changed. The walk gives up with false on a widget
 * type it does not know or a shader that uses the time. The string then holds a partial signature
 * that must not be used. Objects are recorded by address, so a signature means something only
 * within the running process.
 */
#include "SBFramework/SBGUI/GUIDrawSignature.h"

#include <typeinfo>
#include <vector>

#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace {

// Copies the raw bytes, so a type with pointers inside is compared by address and not by content.
template <class T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class List>
void PutVector(std::string& out, const List& values) {
  Put(out, static_cast<size_t>(values.size()));
  if (!values.empty())
    out.append(reinterpret_cast<const char*>(values.data()),
               values.size() * sizeof(typename List::value_type));
}

// The length goes first to keep neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise
// give the same bytes.
void PutText(std::string& out, const std::string& text) {
  Put(out, text.size());
  out += text;
}

// Follows GUIWidget::Draw and Label::Draw: what they read, in their order.
bool Append(GUIWidget& widget, std::string& out) {
  // Compares the exact dynamic type, so a derived class such as CheckBox is refused, as its
  // drawing could read more than is recorded here.
  const std::type_info& type = typeid(widget);
  const bool label = type == typeid(Label);
  if (!label && type != typeid(GUIWidget) && type != typeid(Button)) return false;
  const bool drawn = widget.IsVisible() && widget.InsideClip();
  // Written even when false, so hiding a widget changes the signature.
  Put(out, drawn);
  // Neither the widget nor its children draw.
  if (!drawn) return true;
  Put(out, widget.GetCentre());
  Put(out, widget.GetHalfSize());
  Put(out, widget.GetHalfSizePixels());
  Put(out, widget.GetRotation());
  Put(out, widget.HasFocus());
  if (label) {
    auto& text = static_cast<Label&>(widget);
    PutText(out, text.GetText());
    Put(out, text.GetFontStyle());
    Put(out, text.GetColor());
    Put(out, text.GetAlignment());
    Put(out, widget.GetTextOrigin());
    Put(out, widget.GetUnitsPerPixel());
    Put(out, widget.GetPointsPerPixel());
    // A label draws its text only, none of its children.
    return true;
  }
  SB::RenderProxy& proxy = widget.GetRenderProxy();
  const auto& material = proxy.GetMaterial();
  Put(out, proxy.GetMesh().get());
  Put(out, material.get());
  if (proxy.GetMesh() && material) {
    SB::Shader* shader = material->GetShader();
    // A picture that changes with the clock is never the same twice.
    if (shader && shader->GetStandardLocation(SB::Shader::U_TIME) >= 0) return false;
    Put(out, shader);
    PutVector(out, material->GetValueBlock());
    const std::vector<SB::TexturePtr>& textures = material->GetTextures();
    Put(out, textures.size());
    for (const SB::TexturePtr& texture : textures) {
      Put(out, texture.get());
      // Kept beside the address, so a texture object that takes a new name also changes the
      // signature.
      Put(out, texture ? texture->GetName() : 0u);
    }
    Put(out, material->GetInstanceCount());
    PutVector(out, proxy.GetInstanceColors());
    Put(out, proxy.GetRadius());
    Put(out, proxy.GetUVOffset());
    Put(out, proxy.GetUVTiling());
    Put(out, proxy.IsFullyLit());
  }
  const std::vector<GUIWidget*>& children = widget.GetChildren();
  // The count marks where this widget's children end and its next sibling begins; null children
  // are counted but add nothing else.
  Put(out, children.size());
  for (GUIWidget* child : children)
    if (child && !Append(*child, out)) return false;
  return true;
}

}  // namespace

// Appends without clearing, so the caller empties the string first or gathers several roots in it.
bool AppendGUIDrawSignature(GUIWidget& root, std::string& out) { return Append(root, out); }
