#pragma once
// The camera of a 3D viewer as a value record, and its JSON form for the view-frustum query.
// Capturing copies values and computes nothing.
#include <cstdint>

#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"
#include "navindex/KUVViewer.h"

// Thread safety: plain data without a lock: one thread at a time per record, ToJsonString included
// (it writes the record); distinct records on distinct threads are independent.
class ExportedByZUNNavIndexV2Services ZUNNavIndexViewpoint {
public:
  ZUNNavIndexViewpoint();
  ZUNNavIndexViewpoint(const ZUNNavIndexViewpoint& other);
  ZUNNavIndexViewpoint& operator=(const ZUNNavIndexViewpoint& other);
  virtual ~ZUNNavIndexViewpoint();

  // Captures the viewer's main 3D viewpoint and its support. E_FAIL, record unchanged, for null.
  HRESULT Reset(KUV3DViewer* viewer);
  // Captures a viewpoint and a support. E_FAIL, record unchanged, for a null viewpoint.
  HRESULT Reset(KUV3DViewpoint* viewpoint, const KUVSupport& support);

  // Reads the "PixelCulling" setting of "WBXNavigator" (25 without one) into the record, then
  // replaces out with the record's JSON form: every value a string (or an array of strings).
  void ToJsonString(KUVOmxJsonObject& out);

  // Decimal text of an integer.
  KUVUnicodeString getJsonStringForInt(int value);
  // Fixed-point text (14 decimals) of a float widened to double.
  KUVUnicodeString getJsonStringForReal(float value);
  // Array of the fixed-point texts of values[0..2].
  KUVOmxJsonArray getJsonStringForRealx3(float* values);

  // The record, in its declared order. The leading word is carried by copies and read by nobody.
  std::uint32_t header = 0xFFFF0000u;
  float eyePosition[3];
  float sight[3];
  float up[3];
  float extraScalar;
  float nearPlane;
  float farPlane;
  float angle;
  float screenExtent[4];  // 0, width, 0, height (pixels)
  float mmPerSupportUnit;
  float ratioWH;
  std::int32_t pixelCulling;
};
