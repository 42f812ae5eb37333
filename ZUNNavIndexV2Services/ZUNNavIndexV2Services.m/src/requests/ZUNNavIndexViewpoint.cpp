/*
 * Takes a snapshot of a 3D viewer's camera and of the size of its support, and writes part of it
 * as the JSON viewpoint of a request. Reset copies the values into plain fields, so the record no
 * longer needs the viewer afterwards; ToJsonString then reads those fields. The near and far
 * planes, the focus distance, the millimetre scale and the ratio are kept but not written. Numbers
 * go out as strings, not as JSON numbers.
 */
#include "navindex/ZUNNavIndexViewpoint.h"

#include <algorithm>
#include <charconv>

#include "navindex/KUVSettings.h"
#include "requests/ZUNNavIndexV2FixedPointText.h"

namespace {
// What the record sends when the navigator's settings hold no pixel-culling threshold.
constexpr std::int32_t kDefaultPixelCulling = 25;
}  // namespace

ZUNNavIndexViewpoint::ZUNNavIndexViewpoint()
    : eyePosition{0, 0, 0},
      sight{0, 0, 0},
      up{0, 0, 0},
      extraScalar(0),
      nearPlane(0),
      farPlane(0),
      angle(0),
      screenExtent{0, 0, 0, 0},
      mmPerSupportUnit(0),
      ratioWH(0),
      pixelCulling(kDefaultPixelCulling) {}

ZUNNavIndexViewpoint::ZUNNavIndexViewpoint(const ZUNNavIndexViewpoint& other) = default;
ZUNNavIndexViewpoint& ZUNNavIndexViewpoint::operator=(const ZUNNavIndexViewpoint& other) = default;
ZUNNavIndexViewpoint::~ZUNNavIndexViewpoint() = default;

HRESULT ZUNNavIndexViewpoint::Reset(KUV3DViewer* viewer) {
  if (viewer == nullptr) return E_FAIL;
  return Reset(&viewer->GetMain3DViewpoint(), viewer->GetSupport());
}

// The null test comes before any assignment, so a failed Reset leaves the earlier snapshot whole.
HRESULT ZUNNavIndexViewpoint::Reset(KUV3DViewpoint* viewpoint, const KUVSupport& support) {
  if (viewpoint == nullptr) return E_FAIL;
  const KUVMathPointf origin = viewpoint->GetOriginPoint();
  eyePosition[0] = origin.x;
  eyePosition[1] = origin.y;
  eyePosition[2] = origin.z;
  const KUVMathDirectionf direction = viewpoint->GetSightDirection();
  sight[0] = direction.x;
  sight[1] = direction.y;
  sight[2] = direction.z;
  const KUVMathDirectionf upward = viewpoint->GetUpDirection();
  up[0] = upward.x;
  up[1] = upward.y;
  up[2] = upward.z;
  extraScalar = viewpoint->GetFocusDistance();
  nearPlane = viewpoint->GetNearPlane();
  farPlane = viewpoint->GetFarPlane();
  angle = viewpoint->GetViewAngle();

  float width = 0;
  float height = 0;
  support.GetWidthAndHeight(width, height);
  const float mm = support.GetMMInSupportUnit();
  const float ratio = support.GetRatioWH();
  // The extent holds a low and a high bound per axis: a support of 800 by 600 gives {0, 800, 0,
  // 600}. ToJsonString therefore takes the width from index 1 and the height from index 3.
  screenExtent[0] = 0;
  screenExtent[1] = width;
  screenExtent[2] = 0;
  screenExtent[3] = height;
  mmPerSupportUnit = mm;
  ratioWH = ratio;
  pixelCulling = kDefaultPixelCulling;
  return S_OK;
}

// Reads the culling setting anew on each call and overwrites pixelCulling, so a value placed in
// that field beforehand is not sent.
void ZUNNavIndexViewpoint::ToJsonString(KUVOmxJsonObject& out) {
  const KUVSettingRepository* settings = KUVSettingRepository::GetRepository(
      "WBXNavigator", 0, KUVSettingRepository::ReadWrite, nullptr);
  // Starts at the default because the result of ReadSetting is not checked.
  unsigned int value = kDefaultPixelCulling;
  settings->ReadSetting("PixelCulling", &value, 1);
  pixelCulling = static_cast<std::int32_t>(value);

  KUVOmxJsonObject json;
  json.PutString("screen_width_px", getJsonStringForReal(screenExtent[1]))
      .PutString("screen_height_px", getJsonStringForReal(screenExtent[3]))
      .PutJsonArray("eye_position", getJsonStringForRealx3(eyePosition))
      .PutJsonArray("sight", getJsonStringForRealx3(sight))
      .PutJsonArray("up", getJsonStringForRealx3(up))
      .PutString("angle", getJsonStringForReal(angle))
      .PutString("pixel_culling", getJsonStringForInt(pixelCulling));
  // Replaces the caller's object as a whole; members it held before are not merged.
  out = json;
}

KUVUnicodeString ZUNNavIndexViewpoint::getJsonStringForInt(int value) {
  // The longest 32-bit value, -2147483648, takes 11 characters, so 16 are enough. to_chars writes
  // no terminator, which is why the length is passed along.
  char text[16];
  const auto result = std::to_chars(std::begin(text), std::end(text), value);
  return KUVUnicodeString(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

KUVUnicodeString ZUNNavIndexViewpoint::getJsonStringForReal(float value) {
  return zun_navindex::FixedPointText(static_cast<double>(value));
}

// values must point to at least three floats; they go to positions 1 to 3.
KUVOmxJsonArray ZUNNavIndexViewpoint::getJsonStringForRealx3(float* values) {
  KUVOmxJsonArray array;
  for (int i = 0; i < 3; ++i) array.PutString(i + 1, getJsonStringForReal(values[i]));
  return array;
}
