/*
 * Copies an area's named properties from the image-access library into plain tables, and fetches
 * the pixels of single library images. Each reader opens a Property, asks how many values an
 * attribute has, fetches them and lets the handle go at the end of the scope; list properties
 * supply the ids with which the per-item info properties are then opened. BuildOirAxisPositions
 * turns the ROIs and axes into positions of the form FrameManager takes to request an image.
 * Absent properties mostly become empty lists or default values rather than errors.
 */
#include "Foundation/Voxels/OlympusHelpers/OirMetadata.h"

#include <cstdio>
#include <new>

#include "SBFramework/SBAssert.h"

namespace {

// One open property of an area, released when it goes.
class Property {
 public:
  // A key and value narrow the property to one item, such as one axisName of AxisInfo; without a
  // key the library gets a null condition. A failed open is kept in m_open, so later queries come
  // back empty instead of using an unset handle.
  Property(const Platform::IdalLibrary& ida, IDA_HANDLE accessor, IDA_HANDLE area,
           const std::u16string& name, const char16_t* key = nullptr,
           const std::u16string* value = nullptr)
      : m_ida(ida), m_accessor(accessor) {
    IDA_CONDITION_PAIR pair{key, value != nullptr ? value->c_str() : nullptr};
    IDA_CONDITION condition{key != nullptr ? 1 : 0, 0, key != nullptr ? &pair : nullptr};
    m_open = ida.GetAreaProperty(accessor, area, name.c_str(), key != nullptr ? &condition : nullptr,
                                 &m_handle) == 0;
  }
  ~Property() {
    if (m_open) m_ida.ReleaseProperty(m_accessor, m_handle);
  }
  // A copy would release the same handle a second time.
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  bool Open() const { return m_open; }

  // The count query's result code, with the count.
  int32_t Count(const char16_t* attribute, int32_t& count) const {
    // Zeroed first so that a closed property reports no values. Its -1 also differs from the code
    // 1 that ReadOirChannels gives a meaning of its own.
    count = 0;
    if (!m_open) return -1;
    return m_ida.GetPropertyValue(m_accessor, m_handle, attribute, nullptr, 0, &count);
  }
  // Every value of the attribute (none when it has none).
  std::vector<IDA_VALUE> Values(const char16_t* attribute) const {
    // Two passes: a null buffer asks for the number, then the second call fills storage of that
    // size. A count above 1 << 20 (1048576) is treated as no values, which bounds the allocation.
    int32_t count = 0;
    if (Count(attribute, count) != 0 || count <= 0 || count > (1 << 20)) return {};
    std::vector<IDA_VALUE> values(static_cast<size_t>(count));
    int32_t filled = count;
    if (m_ida.GetPropertyValue(m_accessor, m_handle, attribute, values.data(), count, &filled) != 0)
      return {};
    // The fill may report fewer values than the count did: 5 counted and 3 filled leaves 3, so
    // zeroed tail entries do not pass for values.
    if (filled >= 0 && filled < count) values.resize(static_cast<size_t>(filled));
    return values;
  }
  std::vector<std::u16string> Strings(const char16_t* attribute) const {
    std::vector<std::u16string> texts;
    for (const IDA_VALUE& v : Values(attribute)) {
      // The text is copied while the property is open, so the strings outlive its handle. A null
      // text becomes an empty string so that later entries keep their positions.
      texts.push_back(v.value.text != nullptr ? std::u16string(v.value.text) : std::u16string());
    }
    return texts;
  }

 private:
  const Platform::IdalLibrary& m_ida;
  IDA_HANDLE m_accessor;
  IDA_HANDLE m_handle = 0;
  bool m_open = false;
};

bool HasType(const std::vector<OirRoi>& rois, const char16_t* type) {
  for (const OirRoi& roi : rois) {
    if (roi.type == type) return true;
  }
  return false;
}

}  // namespace

OirAxis OirAxisTable::Get(const std::u16string& name) const {
  const auto found = axes.find(name);
  return found == axes.end() ? OirAxis{} : found->second;
}

// `enabled` is a position in enabledIds, not a channel id. An unknown key or a position past the
// end gives an empty string.
std::u16string OirChannelTable::GetImageChannelId(int enabled, size_t position) const {
  const auto found = imageChannelIds.find(enabled);
  if (found == imageChannelIds.end() || position >= found->second.size()) return {};
  return found->second[position];
}

size_t OirChannelTable::GetImageChannelCount(int enabled) const {
  const auto found = imageChannelIds.find(enabled);
  return found == imageChannelIds.end() ? 0 : found->second.size();
}

bool ReadOirImageSize(const Platform::IdalLibrary& ida, IDA_HANDLE accessor, IDA_HANDLE area,
                      int32_t& width, int32_t& height) {
  const Property property(ida, accessor, area, u"ImageSize");
  // The first value carries both dimensions as a pair. Without one, width and height keep what the
  // caller put there.
  const std::vector<IDA_VALUE> values = property.Values(u"size");
  if (values.empty()) return false;
  width = values[0].value.pair.x;
  height = values[0].value.pair.y;
  return true;
}

OirAxisTable ReadOirAxes(const Platform::IdalLibrary& ida, IDA_HANDLE accessor, IDA_HANDLE area) {
  OirAxisTable table;
  const Property axes(ida, accessor, area, u"Axes");
  for (const std::u16string& name : axes.Strings(u"axisName")) {
    const Property info(ida, accessor, area, u"AxisInfo", u"axisName", &name);
    // An axis whose info does not open stays out of the table, so Has is false for it; one that
    // opens without maxSize is present with size 0. BuildOirAxisPositions tells these cases apart.
    if (!info.Open()) continue;
    OirAxis axis;
    std::vector<IDA_VALUE> v;
    if (!(v = info.Values(u"start")).empty()) axis.start = v[0].value.real;
    if (!(v = info.Values(u"end")).empty()) axis.end = v[0].value.real;
    if (!(v = info.Values(u"step")).empty()) axis.step = v[0].value.real;
    if (!(v = info.Values(u"maxSize")).empty()) axis.maxSize = v[0].value.integer;
    table.axes[name] = axis;
  }
  return table;
}

OirChannelTable ReadOirChannels(const Platform::IdalLibrary& ida, IDA_HANDLE accessor,
                                IDA_HANDLE area) {
  OirChannelTable table;
  const Property enabled(ida, accessor, area, u"EnabledChannelIdList");
  table.enabledIds = enabled.Strings(u"id");
  for (size_t i = 0; i < table.enabledIds.size(); ++i) {
    const std::u16string& id = table.enabledIds[i];
    const Property list(ida, accessor, area, u"ImageChannelIdList", u"channelId", &id);
    int32_t count = 0;
    // The entry is made even when no ids follow. Map nodes do not move, so the reference stays
    // good while the loop below reads through it.
    std::vector<std::u16string>& ids = table.imageChannelIds[static_cast<int>(i)];
    // The result code is compared with 1 here, not the count. Other codes go on to Strings, which
    // gives an empty list if its own query fails.
    if (list.Count(u"id", count) == 1) {
      ids.push_back(id);  // the enabled channel is its own only image channel
    } else {
      ids = list.Strings(u"id");
    }
    for (const std::u16string& channel : ids) {
      const Property info(ida, accessor, area, u"ChannelInfo", u"channelId", &channel);
      if (!info.Open()) continue;
      auto appendText = [&](const char16_t* attribute, std::vector<std::u16string>& target) {
        const std::vector<std::u16string> texts = info.Strings(attribute);
        if (!texts.empty()) target.push_back(texts[0]);
      };
      appendText(u"name", table.name);
      appendText(u"deviceName", table.deviceName);
      std::vector<IDA_VALUE> v = info.Values(u"depth");
      // Pushed even when absent, as 0, so depth has one entry per channel whose info opened,
      // running on across the enabled channels. With two image channels under the first enabled
      // channel and one under the second, all opened, index 2 is the second's.
      table.depth.push_back(v.empty() ? 0 : v[0].value.integer);
      v = info.Values(u"bitCount");
      table.bitCount.push_back(v.empty() ? 0 : v[0].value.integer);
      appendText(u"format", table.format);
      appendText(u"compression", table.compression);
      appendText(u"colorSpace", table.colorSpace);
      appendText(u"imageType", table.imageType);
      v = info.Values(u"parent");
      if (!v.empty()) table.parent.push_back(v[0].value.wide);
      int32_t entries = 0;
      // The null arrays ask for the table length first. The three tables are added together after
      // a successful read, so lut1, lut2 and lut3 stay equally long.
      if (ida.GetLUT(accessor, area, channel.c_str(), nullptr, nullptr, nullptr, 0, &entries) == 0 &&
          entries > 0 && entries <= (1 << 20)) {
        std::vector<int32_t> a(entries), b(entries), c(entries);
        if (ida.GetLUT(accessor, area, channel.c_str(), a.data(), b.data(), c.data(), entries,
                       &entries) == 0) {
          table.lut1.push_back(a);
          table.lut2.push_back(b);
          table.lut3.push_back(c);
        }
      }
    }
  }
  return table;
}

std::vector<OirRoi> ReadOirRois(const Platform::IdalLibrary& ida, IDA_HANDLE accessor,
                                IDA_HANDLE area, const std::u16string& listProperty,
                                const std::u16string& infoProperty) {
  std::vector<OirRoi> rois;
  const Property list(ida, accessor, area, listProperty);
  for (const std::u16string& id : list.Strings(u"id")) {
    // Not checked for being open: a ROI without info is still listed, with its id and default
    // values, so the result matches the id list in length and order.
    const Property info(ida, accessor, area, infoProperty, u"roiId", &id);
    OirRoi roi;
    roi.roiId = id;
    std::vector<std::u16string> texts = info.Strings(u"name");
    if (!texts.empty()) roi.name = texts[0];
    if (!(texts = info.Strings(u"type")).empty()) roi.type = texts[0];
    if (!(texts = info.Strings(u"shape")).empty()) roi.shape = texts[0];
    std::vector<IDA_VALUE> v = info.Values(u"rotation");
    if (!v.empty()) roi.rotation = v[0].value.real;
    for (const IDA_VALUE& point : info.Values(u"data")) {
      roi.data.emplace_back(point.value.pair.x, point.value.pair.y);
    }
    if (roi.type == u"MULTI_POINT") {
      if (!(v = info.Values(u"panX")).empty()) roi.panX = v[0].value.real;
      if (!(v = info.Values(u"panY")).empty()) roi.panY = v[0].value.real;
      if (!(v = info.Values(u"zoom")).empty()) roi.zoom = v[0].value.real;
      if (!(v = info.Values(u"zPosition")).empty()) roi.zPosition = v[0].value.real;
    }
    rois.push_back(roi);
  }
  return rois;
}

bool HasLineRoi(const std::vector<OirRoi>& rois) {
  return HasType(rois, u"LineROI") || HasType(rois, u"FreeLineROI");
}
bool HasMappingRoi(const std::vector<OirRoi>& rois) { return HasType(rois, u"MappingROI"); }
bool HasMultiPointRoi(const std::vector<OirRoi>& rois) { return HasType(rois, u"MultiPointROI"); }
bool HasPointRoi(const std::vector<OirRoi>& rois) { return HasType(rois, u"PointROI"); }

void BuildOirAxisPositions(int k, int z, int t, const std::vector<OirRoi>& rois,
                           const OirAxisTable& axes, OirAxisPosition positions[3], int& count) {
  // Mapping and line ROIs go by an axis being present, the plain case below by its maxSize being
  // non-zero.
  const bool hasL = axes.Has(u"LAMBDA");
  const bool hasZ = axes.Has(u"ZSTACK");
  const bool hasT = axes.Has(u"TIMELAPSE");
  const int nL = axes.Get(u"LAMBDA").maxSize;
  const int nZ = axes.Get(u"ZSTACK").maxSize;
  const int nT = axes.Get(u"TIMELAPSE").maxSize;
  int n = 0;
  auto put = [&](Oir::AxisKind axis, int index) {
    positions[n++] = OirAxisPosition{axis, 0, index};
  };
  // The order of the tests decides when an area has several kinds of ROI: point kinds win over
  // mapping, mapping over line. Time is put here even without a TIMELAPSE axis.
  if (HasPointRoi(rois) || HasMultiPointRoi(rois)) {
    put(Oir::TIMELAPSE, t);
  } else if (HasMappingRoi(rois)) {
    if (hasZ) put(Oir::ZSTACK, z);
    put(Oir::TIMELAPSE, t);
  } else if (HasLineRoi(rois)) {
    // `count` is assigned only at the end, so the caller must initialise it before the call to
    // recognise this return.
    if (hasL) return;
    if (hasZ) put(Oir::ZSTACK, z);
    if (hasT) put(Oir::TIMELAPSE, t);
    if (n == 0) return;
  } else {
    if (nL != 0) put(Oir::LAMBDA, k);
    if (nZ != 0) put(Oir::ZSTACK, z);
    // Time also stands in when no axis has a size, so this branch yields at least one position.
    // Sizes L 0, Z 5, T 0 with z = 3 give the single position ZSTACK 3; all three sizes non-zero
    // fill the array.
    if (nT != 0 || (nL == 0 && nZ == 0)) put(Oir::TIMELAPSE, t);
  }
  count = n;
}

FrameManager::FrameManager(const Platform::IdalLibrary& ida, IDA_HANDLE accessor, IDA_HANDLE area,
                           const std::u16string& channelId, const OirAxisPosition* positions,
                           int count)
    : m_ida(ida), m_accessor(accessor), m_area(area), m_channelId(channelId),
      m_positions(positions, positions + count) {
  // The result code is not kept: m_hImage stays 0 unless the library sets it, and HasImage tests
  // that. The accessor must stay open until the destructor has released the image.
  ida.GetImage(accessor, area, m_channelId.c_str(), m_positions.data(),
               static_cast<int32_t>(m_positions.size()), &m_hImage);
}

FrameManager::~FrameManager() {
  if (m_hImage != 0) m_ida.ReleaseImage(m_accessor, m_hImage);
}

void FrameManager::FreeBuffer() {
  // clear alone keeps the capacity; shrink_to_fit asks for the memory back. The image handle
  // remains, so the pixels can be read again.
  m_buffer.clear();
  m_buffer.shrink_to_fit();
}

// Asks for the byte count, then reads into m_buffer. The returned pointer belongs to this object
// and lasts until the next read, FreeBuffer or destruction. Failure shows in the null pointer;
// `size` may be non-zero then.
const uint8_t* FrameManager::ReadImageBody(const IDA_RECT& rect, uint64_t& size) {
  m_rect = rect;
  size = 0;
  if (m_hImage == 0) {
    VLASSERT(false, "m_hImage != NULL");
    return nullptr;
  }
  int32_t result = m_ida.GetImageBody(m_accessor, m_hImage, &m_rect, nullptr, 0, &size);
  if (result != 0) {
    Print(LOG_ERROR, "Error:GetImageBody: error code: %d", result);
    return nullptr;
  }
  if (size == 0) return m_buffer.empty() ? nullptr : m_buffer.data();
  try {
    // The size comes from the library, so a failed allocation is reported as a failed read instead
    // of leaving as an exception.
    m_buffer.assign(size, 0);
  } catch (const std::bad_alloc& e) {
    Print(LOG_ERROR, "exception %s", e.what());
    size = 0;
    return nullptr;
  }
  result = m_ida.GetImageBody(m_accessor, m_hImage, &m_rect, m_buffer.data(), size, &size);
  if (result != 0) {
    Print(LOG_ERROR, "Error:GetImageBody: error code: %d", result);
    return nullptr;
  }
  // The second call writes `size` again; the clamp keeps callers from reading past the buffer.
  if (size > m_buffer.size()) size = m_buffer.size();
  return m_buffer.data();
}
